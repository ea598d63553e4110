#include "synth/process_backend.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

#include "synth/child_process.h"

namespace fmres::synth {

namespace {

// Messages, parent to child: a request of (u32 writes, u32 frames) followed by `writes` pairs of
// register and value; the child applies the writes in order, then answers with `frames` frames.
// The child's first message, once its backend is made, is its channel count (u32).
struct Request {
  // Sent as raw memory, which works because both ends are the same program on the same machine.
  uint32_t writes;
  uint32_t frames;
};

// write_all for a socket: a parent that has gone must not kill the child with SIGPIPE.
bool send_all(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Returns only when the full size has arrived, since a stream socket may deliver a message in
// pieces. False means the other end closed or the read failed.
bool read_all(int fd, void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The child's whole life: it leaves through _exit and never returns into the code it was forked
// from.
[[noreturn]] void serve(int fd, std::string_view name, int rate) {
  // Signals are the parent's to handle: the child ends when the parent closes its socket.
  keep_only_channel(fd, {SIGINT, SIGTERM, SIGHUP});
  int status = 1;
  try {
    const std::unique_ptr<SynthBackend> backend = make_synth_backend(name, rate);
    const auto channels = static_cast<uint32_t>(backend->channels());
    std::vector<uint8_t> writes(2 * ProcessBackend::kMaxPendingWrites);
    std::vector<int16_t> samples(4096 * channels);
    // Sent only once the backend exists, so the parent's wait for this number also tells it
    // whether construction worked.
    if (send_all(fd, &channels, sizeof channels)) {
      Request request{};
      // A closed socket ends this loop; that is the normal way out.
      while (read_all(fd, &request, sizeof request)) {
        // The count is checked before the read because writes has room for kMaxPendingWrites pairs
        // and no more.
        if (request.writes > ProcessBackend::kMaxPendingWrites ||
            !read_all(fd, writes.data(), 2 * size_t{request.writes})) {
          break;
        }
        for (uint32_t i = 0; i < request.writes; ++i)
          backend->write(writes[2 * i], writes[2 * i + 1]);
        bool sent = true;
        // Rendered in pieces that fit samples: 10,000 frames go out as 4,096, 4,096 and 1,808. A
        // request for 0 frames gets no answer at all.
        for (uint32_t left = request.frames; left > 0 && sent;) {
          const uint32_t block = std::min<uint32_t>(left, 4096);
          backend->render(samples.data(), block);
          sent = send_all(fd, samples.data(), size_t{block} * channels * sizeof(int16_t));
          left -= block;
        }
        if (!sent) break;
      }
      status = 0;
    }
  } catch (...) {
    status = 1;
  }
  ::_exit(status);
}

}  // namespace

ProcessBackend::ProcessBackend(std::string_view name, int rate) : name_(name), rate_(rate) {
  check_synth_backend(name, rate);
  child_.emplace(ChildProcess::Channel::kSocketPair, "the synthesis process",
                 [&](int fd) { serve(fd, name, rate); });
  socket_ = child_->fd();
  uint32_t channels = 0;
  if (!read_all(socket_, &channels, sizeof channels) || (channels != 1 && channels != 2)) {
    child_->wait();
    throw std::runtime_error("the synthesis process for \"" + name_ + "\" did not start");
  }
  channels_ = static_cast<int>(channels);
}

// The child reads the end of its requests when its socket closes, and leaves.
ProcessBackend::~ProcessBackend() = default;

void ProcessBackend::write(uint8_t reg, uint8_t value) {
  // A full buffer is sent with a request for 0 frames, so the child applies the writes in order
  // and the parent has nothing to read.
  if (pending_writes_ == kMaxPendingWrites) send_pending(0);
  pending_[2 * pending_writes_] = reg;
  pending_[2 * pending_writes_ + 1] = value;
  ++pending_writes_;
}

// Sends the header, then the pairs it announces. The caller must read exactly the number of frames
// requested here.
void ProcessBackend::send_pending(uint32_t frames) {
  const Request request{static_cast<uint32_t>(pending_writes_), frames};
  if (!send_all(socket_, &request, sizeof request) ||
      !send_all(socket_, pending_.data(), 2 * pending_writes_)) {
    throw std::runtime_error("the synthesis process for \"" + name_ + "\" has gone");
  }
  // Cleared only after both sends succeed, so that the next request does not repeat these writes.
  pending_writes_ = 0;
}

void ProcessBackend::render(int16_t* out, size_t frames) {
  while (frames > 0) {
    // Limits one request to 1,048,576 frames, which fits the 32-bit field. The first request
    // carries all the pending writes, so they take effect before the first frame; later ones carry
    // none.
    const auto block = static_cast<uint32_t>(std::min<size_t>(frames, 1u << 20));
    send_pending(block);
    if (!read_all(socket_, out, size_t{block} * static_cast<size_t>(channels_) * sizeof(int16_t))) {
      throw std::runtime_error("the synthesis process for \"" + name_ + "\" has gone");
    }
    out += size_t{block} * static_cast<size_t>(channels_);
    frames -= block;
  }
}

std::unique_ptr<SynthBackend> make_isolated_synth_backend(std::string_view name, int rate) {
  // Only backends with process-wide state pay for a child and its socket traffic; the others run
  // directly in this process.
  if (!synth_backend_keeps_process_state(name)) return make_synth_backend(name, rate);
  return std::make_unique<ProcessBackend>(name, rate);
}

}  // namespace fmres::synth
