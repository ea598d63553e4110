#include "live/session.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include "live/raw_terminal.h"

namespace fmres::live {

namespace {

constexpr int kRefreshMs = 50;  // ~20 views a second

}  // namespace

QuitSignals::QuitSignals() {
  sigemptyset(&blocked_);
  sigaddset(&blocked_, SIGINT);
  sigaddset(&blocked_, SIGTERM);
  sigaddset(&blocked_, SIGHUP);
  if (const int err = pthread_sigmask(SIG_BLOCK, &blocked_, &previous_); err != 0) {
    throw std::system_error(err, std::generic_category(), "blocking the quit signals");
  }
  fd_ = signalfd(-1, &blocked_, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd_ < 0) {
    const int err = errno;
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    throw std::system_error(err, std::generic_category(), "reading the quit signals");
  }
}

QuitSignals::~QuitSignals() {
  close(fd_);
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int QuitSignals::take() {
  signalfd_siginfo info{};
  const ssize_t n = read(fd_, &info, sizeof info);
  return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

bool is_terminal(int input_fd, int output_fd) {
  return isatty(input_fd) == 1 && isatty(output_fd) == 1;
}

int run_live_session(LiveEngine& engine, QuitSignals& signals, const SessionOptions& options) {
  std::optional<RawTerminal> terminal;
  if (options.interactive) terminal.emplace(options.input_fd, options.output_fd);

  std::string view, frame;
  auto draw = [&] {
    render_view(engine.snapshot(), options.header, view);
    frame_for_terminal(view, frame);
    write_all(options.output_fd, frame.data(), frame.size());
  };
  int quit_signal = 0;
  bool keys_open = options.interactive;
  auto next_draw = std::chrono::steady_clock::now();
  while (!engine.done()) {
    std::array<pollfd, 2> fds{{{signals.fd(), POLLIN, 0}, {options.input_fd, POLLIN, 0}}};
    const nfds_t count = keys_open ? 2 : 1;
    const int ready = poll(fds.data(), count, kRefreshMs / 2);
    if (ready < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "waiting for keys");
    }
    if (fds[0].revents & POLLIN) {
      if (const int sig = signals.take(); sig != 0 && quit_signal == 0) {
        quit_signal = sig;
        engine.post(LiveCommand::kQuit);
      }
    }
    if (keys_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      std::array<char, 64> keys{};
      const ssize_t n = read(options.input_fd, keys.data(), keys.size());
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        // The terminal went away: nobody is left to listen.
        keys_open = false;
        engine.post(LiveCommand::kQuit);
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (const auto command = command_for_key(keys[static_cast<size_t>(i)])) {
          engine.post(*command);
        }
      }
    }
    if (options.interactive && std::chrono::steady_clock::now() >= next_draw) {
      draw();
      next_draw = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRefreshMs);
    }
  }
  if (options.interactive) draw();  // the final state, before the screen goes back
  return quit_signal;
}

}  // namespace fmres::live
