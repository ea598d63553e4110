/*
 * Runs the work in a forked child and brings its result bytes back over a pipe, behind one byte
 * that marks a result or an error message. The parent reads to the end before it waits, since a
 * child with a reply larger than the pipe's buffer could not finish otherwise.
 */
#include "synth/fresh_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "synth/child_process.h"

namespace fmres::synth {
namespace {

constexpr char kResult = 'R';
constexpr char kError = 'E';

[[noreturn]] void run_child(int fd, const std::function<void(std::span<std::byte>)>& work,
                            size_t size) {
  keep_only_channel(fd);
  // For a 4-byte result the reply is 5 bytes, and the work fills the last 4, which start as zeros.
  std::string reply(1 + size, '\0');
  try {
    reply[0] = kResult;
    work(std::as_writable_bytes(std::span(reply.data() + 1, size)));
  } catch (const std::exception& e) {
    // The exception's type is lost; only its text crosses to the parent.
    reply = std::string(1, kError) + e.what();
  } catch (...) {
    reply = std::string(1, kError) + "unknown error";
  }
  write_all(fd, reply.data(), reply.size());
  ::_exit(0);  // no exit handlers: they belong to the parent
}

}  // namespace

void run_in_fresh_process(const std::function<void(std::span<std::byte>)>& work,
                          std::span<std::byte> result) {
  ChildProcess child(ChildProcess::Channel::kPipe, "an emulator process",
                     [&](int fd) { run_child(fd, work, result.size()); });
  const std::string reply = child.read_reply();
  const int status = child.wait();
  if (!reply.empty() && reply[0] == kError) throw std::runtime_error(reply.substr(1));
  // The exact length is required, so a reply cut short leaves the caller's buffer untouched.
  if (reply.size() == 1 + result.size() && reply[0] == kResult) {
    std::memcpy(result.data(), reply.data() + 1, result.size());
    return;
  }
  if (WIFSIGNALED(status)) {
    throw std::runtime_error(std::string("the emulator process died of ") +
                             ::strsignal(WTERMSIG(status)));
  }
  throw std::runtime_error("the emulator process ended without a result");
}

}  // namespace fmres::synth
