/*
 * Forks a child joined to this process by a pipe or socket pair, runs the job in it and collects
 * the reply. Each side closes the other's end straight after the fork; while the parent still held
 * the child's end, its reads would never see the channel end. Waiting closes the channel first and
 * then collects the status, which is kept for later calls.
 */
#include "synth/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace fmres::synth {
namespace {

constexpr int kWaitingPollMs = 50;

// The two ends of a new channel: [0] this process's, [1] the child's.
bool make_channel(ChildProcess::Channel channel, int (&fds)[2]) {
  // pipe2 puts the read end in fds[0] and the write end in fds[1], which matches the parent and
  // child order.
  if (channel == ChildProcess::Channel::kPipe) return ::pipe2(fds, O_CLOEXEC) == 0;
  return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
}

// The highest descriptor a loop must try: the process's limit, bounded so that an unlimited one
// does not make the loop endless.
unsigned highest_descriptor() {
  constexpr rlim_t kMostDescriptors = rlim_t{1} << 20;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > kMostDescriptors) {
    return static_cast<unsigned>(kMostDescriptors) - 1;
  }
  // The limit is a count, so the highest number is one less: 1024 gives 1023.
  return limit.rlim_cur == 0 ? 0 : static_cast<unsigned>(limit.rlim_cur) - 1;
}

// Closes descriptors `first` to `last`: close_range where the kernel has it, else one by one, so
// that the child never keeps the host's files open.
void close_descriptors(unsigned first, unsigned last) {
  if (first > last) return;
  if (::close_range(first, last, 0) == 0) return;
  const unsigned highest = std::min(last, highest_descriptor());
  for (unsigned fd = first; fd <= highest; ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

bool write_all(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    // A write may take only part of the data, so the loop moves on by what was accepted and
    // repeats an interrupted call.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void keep_only_channel(int fd, std::initializer_list<int> blocked_signals) {
  // For fd 7 this closes 3 to 6 and the next call closes 8 upwards; 0 to 2 stay open.
  if (fd > 3) close_descriptors(3, static_cast<unsigned>(fd) - 1);
  close_descriptors(static_cast<unsigned>(fd) + 1, ~0u);
  if (blocked_signals.size() == 0) return;
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : blocked_signals) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

ChildProcess::ChildProcess(Channel channel, std::string_view what,
                           const std::function<void(int fd)>& job) {
  int fds[2];
  if (!make_channel(channel, fds)) {
    throw std::runtime_error("cannot start " + std::string(what) + ": " + std::strerror(errno));
  }
  pid_ = ::fork();
  if (pid_ < 0) {
    // Saved first because the close calls may change errno before the message is built.
    const int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::runtime_error("cannot start " + std::string(what) + ": " + std::strerror(error));
  }
  if (pid_ == 0) {
    ::close(fds[0]);
    job(fds[1]);
    ::_exit(1);
  }
  ::close(fds[1]);
  fd_ = fds[0];
}

ChildProcess::~ChildProcess() {
  wait();
}

std::string ChildProcess::read_reply(const std::function<bool(const std::string&)>& complete,
                                     const std::function<void()>& while_waiting) {
  std::string reply;
  char buffer[4096];
  // The predicate runs before each read, so it also sees the empty reply; without one, reading
  // goes on to the channel's end.
  while (!(complete && complete(reply))) {
    if (while_waiting) {
      while_waiting();
      pollfd ready_to_read{.fd = fd_, .events = POLLIN, .revents = 0};
      const int ready = ::poll(&ready_to_read, 1, kWaitingPollMs);
      // A timeout or a signal goes round again, so the callback runs before the next poll;
      // otherwise read reports data, end or error.
      if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    }
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End and error both stop the loop, and the caller gets whatever arrived, possibly cut short.
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  return reply;
}

int ChildProcess::wait() {
  // A second call must not close the descriptor number again, as it may by then belong to another
  // file.
  if (waited_) return status_;
  waited_ = true;
  ::close(fd_);
  while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  return status_;
}

}  // namespace fmres::synth
