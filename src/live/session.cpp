/*
 * Waits on the signal descriptor and the terminal's keys in one loop and posts what they ask for
 * to the engine. A quit takes one path whatever caused it: the first reason is recorded, kQuit is
 * posted once, and the loop keeps reading and drawing until the engine says it is done.
 * QuitSignals comes before other threads because a thread inherits the signal mask of the one that
 * starts it.
 */
#include "live/session.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <system_error>

namespace fmres::live {

namespace {

constexpr int kRefreshMs = 100;  // at most 10 views a second
constexpr int kPollMs = 25;      // keys and signals are answered within this
constexpr char kCtrlC = 0x03;

}  // namespace

QuitSignals::QuitSignals(bool with_resize) {
  sigemptyset(&blocked_);
  sigaddset(&blocked_, SIGINT);
  sigaddset(&blocked_, SIGTERM);
  sigaddset(&blocked_, SIGHUP);
  if (with_resize) sigaddset(&blocked_, SIGWINCH);
  if (const int err = pthread_sigmask(SIG_BLOCK, &blocked_, &previous_); err != 0) {
    throw std::system_error(err, std::generic_category(), "blocking the quit signals");
  }
  fd_ = signalfd(-1, &blocked_, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd_ < 0) {
    // Saved first because the next call may change errno. The mask goes back by hand: a
    // constructor that throws gets no destructor call.
    const int err = errno;
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    throw std::system_error(err, std::generic_category(), "reading the quit signals");
  }
}

QuitSignals::~QuitSignals() {
  close(fd_);
  // A blocked signal that nobody read is still pending and takes its ordinary action here.
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int QuitSignals::take() {
  signalfd_siginfo info{};
  // The descriptor does not block: with nothing pending the read fails and the result is 0, which
  // ends the caller's draining loop.
  const ssize_t n = read(fd_, &info, sizeof info);
  return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

SessionResult run_live_session(LiveEngine& engine, QuitSignals& signals,
                               const SessionOptions& options) {
  LiveScreen* screen = options.screen;
  SessionResult result;
  bool quitting = false;
  auto quit = [&](SessionEnd end, int signal) {
    if (quitting) return;  // the first reason stands
    quitting = true;
    result = {end, signal};
    engine.post(LiveCommand::kQuit);
  };
  int key_fd = screen ? screen->key_fd() : -1;
  auto next_draw = std::chrono::steady_clock::now();
  while (!engine.done()) {
    std::array<pollfd, 2> fds{{{signals.fd(), POLLIN, 0}, {key_fd, POLLIN, 0}}};
    const nfds_t count = key_fd >= 0 ? 2 : 1;
    const int ready = poll(fds.data(), count, kPollMs);
    if (ready < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "waiting for keys");
    }
    if (fds[0].revents & POLLIN) {
      while (const int sig = signals.take()) {
        if (sig == SIGWINCH) {
          if (screen) screen->resized();
        } else {
          quit(SessionEnd::kQuit, sig);
        }
      }
    }
    if (key_fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      std::array<char, 64> keys{};
      const ssize_t n = read(key_fd, keys.data(), keys.size());
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        // The terminal went away: nobody is left to listen, as after a hang-up.
        key_fd = -1;
        quit(SessionEnd::kQuit, SIGHUP);
      }
      // A failed read leaves n at -1 and skips the loop. The first key that quits ends it too: of
      // "nq" only the n counts. Keys typed later are still read, so they do not keep waking
      // poll(), but they are dropped.
      for (ssize_t i = 0; i < n && !quitting; ++i) {
        const char key = keys[static_cast<size_t>(i)];
        if (key == kCtrlC) {
          quit(SessionEnd::kQuit, SIGINT);
        } else if (const auto step = song_step_for_key(key)) {
          quit(*step == SongStep::kNext ? SessionEnd::kNextSong : SessionEnd::kPreviousSong, 0);
        } else if (const auto command = command_for_key(key)) {
          if (*command == LiveCommand::kQuit) {
            // Through quit() rather than post(), so that the result says kQuit and not kFinished.
            quit(SessionEnd::kQuit, 0);
          } else {
            engine.post(*command);
          }
        }
      }
    }
    if (screen && std::chrono::steady_clock::now() >= next_draw) {
      screen->show(engine.snapshot(), options.header);
      next_draw = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRefreshMs);
    }
  }
  if (screen) screen->show(engine.snapshot(), options.header);  // the final state
  return result;
}

}  // namespace fmres::live
