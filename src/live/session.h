// The foreground of live playback: while the producer thread plays, this shows the view (about 20
// times a second) and turns keys into commands when standard input and output are a terminal,
// and turns SIGINT, SIGTERM and SIGHUP into an orderly quit in every case. It returns once the
// producer is done, with the terminal as it found it.
#pragma once

#include <signal.h>

#include <string_view>

#include "live/engine.h"
#include "live/terminal_view.h"

namespace fmres::live {

// The signals that end a session, blocked for the calling thread and every thread it starts
// afterwards, and read from a descriptor instead: a quit by signal then takes the same path as a
// quit by key. Make it before starting any thread (the audio device's or the producer's).
class QuitSignals {
 public:
  QuitSignals();  // throws std::system_error when the descriptor cannot be made
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  int fd() const { return fd_; }
  // The number of a signal that arrived (consuming it), or 0 when none is pending.
  int take();

 private:
  sigset_t blocked_{};
  sigset_t previous_{};
  int fd_ = -1;
};

struct SessionOptions {
  bool interactive = false;  // show the view and read keys
  ViewHeader header;
  int input_fd = 0;
  int output_fd = 1;
};

// True when both descriptors are terminals: the session can be interactive.
bool is_terminal(int input_fd, int output_fd);

// Runs the foreground until the engine is done. Returns the signal that asked to quit, or 0.
int run_live_session(LiveEngine& engine, QuitSignals& signals, const SessionOptions& options);

}  // namespace fmres::live
