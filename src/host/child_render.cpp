#include "host/child_render.h"

#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "formats/output_target.h"
#include "synth/backend.h"
#include "synth/child_process.h"

namespace fmres::host {

namespace {

// The summary crosses the pipe as raw bytes and is rebuilt with memcpy, so it cannot hold a member
// such as std::string that owns memory.
static_assert(std::is_trivially_copyable_v<RenderSummary>);
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the atomics shared with the child must work across processes");

// Shared by parent and child (an anonymous shared mapping made before the fork).
struct SharedState {
  std::atomic<platform::Ticks> progress{0};
  std::atomic<bool> cancel{false};
};

// What the child sends: one tag byte, the length of what follows (4 bytes), then the summary or
// the error message. The length lets the parent stop reading at the end of the reply: the pipe's
// write end may live on in a child forked meanwhile by another thread.
constexpr char kSummary = 'S', kError = 'E', kBrokenPipe = 'P';
constexpr size_t kHeader = 1 + sizeof(uint32_t);

// The length goes out in native byte order, which suffices between two processes of one program.
// An error text of 9 bytes makes a reply of 1 + 4 + 9 = 14 bytes.
std::string reply_of(char tag, std::string_view payload) {
  const auto length = static_cast<uint32_t>(payload.size());
  std::string reply(1, tag);
  reply.append(reinterpret_cast<const char*>(&length), sizeof length);
  reply.append(payload);
  return reply;
}

bool reply_complete(const std::string& reply) {
  if (reply.size() < kHeader) return false;
  uint32_t length = 0;
  // The length starts at offset 1, where a direct uint32_t read could be misaligned.
  std::memcpy(&length, reply.data() + 1, sizeof length);
  return reply.size() >= kHeader + length;
}

[[noreturn]] void run_child(int fd, std::span<const uint8_t> song, const RenderJobOptions& options,
                            SharedState& shared) {
  // The parent decides when to stop (its cancel flag); a Ctrl-C at the terminal reaches the whole
  // process group, and must not kill the child before it has removed its temporary files.
  synth::keep_only_channel(fd, {SIGINT, SIGTERM});
  std::string reply;
  try {
    const RenderSummary summary = render_song(song, options, &shared.cancel, &shared.progress);
    reply = reply_of(kSummary,
                     std::string_view(reinterpret_cast<const char*>(&summary), sizeof summary));
  } catch (const formats::BrokenPipe& e) {
    reply = reply_of(kBrokenPipe, e.what());
  } catch (const std::exception& e) {
    reply = reply_of(kError, e.what());
  } catch (...) {
    reply = reply_of(kError, "the render failed");
  }
  // If the write fails, the parent gets no whole reply and reports exit status 1 instead.
  const bool sent = synth::write_all(fd, reply.data(), reply.size());
  // _exit: the parent's atexit handlers and static objects are the parent's business.
  ::_exit(sent ? 0 : 1);
}

class SharedMapping {
 public:
  SharedMapping() {
    void* memory = ::mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
      throw std::runtime_error(
          fmt::format("cannot share memory with a render process: {}", std::strerror(errno)));
    }
    // The mapping is raw memory, so the atomics are constructed in place; they need no destructor
    // call before the unmapping.
    state_ = new (memory) SharedState;
  }
  ~SharedMapping() { ::munmap(state_, sizeof(SharedState)); }
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;
  SharedState& state() { return *state_; }

 private:
  SharedState* state_;
};

}  // namespace

bool needs_own_process(const RenderJobOptions& options) {
  return options.outputs.audio.has_value() &&
         synth::synth_backend_keeps_process_state(options.outputs.emulator);
}

RenderSummary render_song_in_child(std::span<const uint8_t> song, const RenderJobOptions& options,
                                   const std::atomic<bool>* cancel, RenderProgress* progress) {
  SharedMapping shared;
  synth::ChildProcess child(synth::ChildProcess::Channel::kPipe, "a render process",
                            [&](int fd) { run_child(fd, song, options, shared.state()); });
  const auto pass_on = [&] {
    if (progress) {
      progress->store(shared.state().progress.load(std::memory_order_relaxed),
                      std::memory_order_relaxed);
    }
  };
  const std::string reply = child.read_reply(reply_complete, [&] {
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      shared.state().cancel.store(true, std::memory_order_relaxed);
    }
    pass_on();
  });
  const int status = child.wait();
  pass_on();

  if (reply_complete(reply) && reply[0] == kError) throw std::runtime_error(reply.substr(kHeader));
  if (reply_complete(reply) && reply[0] == kBrokenPipe) {
    throw formats::BrokenPipe(reply.substr(kHeader));
  }
  if (reply.size() == kHeader + sizeof(RenderSummary) && reply[0] == kSummary) {
    RenderSummary summary;
    std::memcpy(&summary, reply.data() + kHeader, sizeof summary);
    return summary;
  }
  if (WIFSIGNALED(status)) {
    throw std::runtime_error(fmt::format("the render process died of signal {} ({})",
                                         WTERMSIG(status), ::strsignal(WTERMSIG(status))));
  }
  throw std::runtime_error(fmt::format("the render process ended without a result (status {})",
                                       WIFEXITED(status) ? WEXITSTATUS(status) : -1));
}

RenderSummary render_song_isolated(std::span<const uint8_t> song, const RenderJobOptions& options,
                                   const std::atomic<bool>* cancel, RenderProgress* progress) {
  return needs_own_process(options) ? render_song_in_child(song, options, cancel, progress)
                                    : render_song(song, options, cancel, progress);
}

}  // namespace fmres::host
