/*
 * Runs a piece of work in a forked child and brings its bytes back over a pipe. The child sends
 * one message, a tag byte followed by either the result or an error text, and then exits. The
 * parent reads to the end of the pipe, reaps the child, and only then decides whether to copy the
 * result out or throw.
 */
#include "synth/fresh_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace fmres::synth {
namespace {

// First byte of the child's reply: after kResult come exactly the bytes asked for, after kError
// the text of the exception.
constexpr char kResult = 'R';
constexpr char kError = 'E';

[[noreturn]] void run_child(int fd, const std::function<void(std::span<std::byte>)>& work,
                            size_t size) {
  keep_only_channel(fd);
  // One byte longer than the result, so the work fills its bytes in place behind the tag.
  std::string reply(1 + size, '\0');
  try {
    reply[0] = kResult;
    work(std::as_writable_bytes(std::span(reply.data() + 1, size)));
  } catch (const std::exception& e) {
    // Replaces the whole reply, so a half-filled result is never sent.
    reply = std::string(1, kError) + e.what();
  } catch (...) {
    reply = std::string(1, kError) + "unknown error";
  }
  write_all(fd, reply.data(), reply.size());
  ::_exit(0);  // no exit handlers: they belong to the parent
}

}  // namespace

void keep_only_channel(int fd, std::initializer_list<int> blocked_signals) {
  // With fd 7 this closes 3 to 6 and the next call closes 8 upwards. With fd 3 the first range
  // would be 3 to 2, which the kernel rejects, so it is skipped.
  if (fd > 3) ::close_range(3, static_cast<unsigned>(fd) - 1, 0);
  ::close_range(static_cast<unsigned>(fd) + 1, ~0u, 0);
  if (blocked_signals.size() == 0) return;
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : blocked_signals) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

bool write_all(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // A pipe may take only part of the data, so the loop moves on by what was accepted.
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void run_in_fresh_process(const std::function<void(std::span<std::byte>)>& work,
                          std::span<std::byte> result) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("cannot start an emulator process: ") +
                             std::strerror(errno));
  }
  const pid_t child = ::fork();
  if (child < 0) {
    // Saved first, because the calls to close may change errno.
    const int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::runtime_error(std::string("cannot start an emulator process: ") +
                             std::strerror(error));
  }
  if (child == 0) {
    ::close(fds[0]);
    run_child(fds[1], work, result.size());
  }
  ::close(fds[1]);
  // The parent's own copy of the write end must be closed by now, or the loop below would never
  // see the end of the pipe. Reading comes before waitpid because a child with a reply larger than
  // the pipe's buffer cannot exit until it is read.
  std::string reply;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!reply.empty() && reply[0] == kError) throw std::runtime_error(reply.substr(1));
  // The length must match exactly: for a 4-byte result the reply is 5 bytes, and a cut-off one is
  // not copied.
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
