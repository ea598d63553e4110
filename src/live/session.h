// The foreground of live playback: while the producer thread plays, this keeps the screen up to
// date (at most 10 times a second, and only what changed) and turns keys into commands when
// there is a screen that reads them, and turns SIGINT, SIGTERM and SIGHUP into an orderly quit in
// every case. It returns once the producer is done.
#pragma once

#include <signal.h>

#include <string_view>

#include "live/engine.h"
#include "live/live_screen.h"
#include "live/terminal_view.h"

namespace fmres::live {

// The signals that end a session, blocked for the calling thread and every thread it starts
// afterwards, and read from a descriptor instead: a quit by signal then takes the same path as a
// quit by key. Make it before starting any thread (the audio device's or the producer's).
// With `with_resize`, SIGWINCH comes through the same descriptor, for a screen to follow the
// terminal's size.
class QuitSignals {
 public:
  explicit QuitSignals(bool with_resize = false);  // throws std::system_error when the
                                                   // descriptor cannot be made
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
  LiveScreen* screen = nullptr;  // the view and the keys; none: only the signals end a session
  ViewHeader header;
};

// How a session ended.
enum class SessionEnd : uint8_t {
  kFinished,      // the run ended by itself
  kNextSong,      // n
  kPreviousSong,  // p
  kQuit,          // q, Ctrl-C, a quit signal, or the terminal went away
};

struct SessionResult {
  SessionEnd end = SessionEnd::kFinished;
  // The signal the quit stands for, or 0: Ctrl-C typed as a key counts as SIGINT and a terminal
  // that went away as SIGHUP, as they would have without the raw keys.
  int signal = 0;
};

// Runs the foreground until the engine is done.
SessionResult run_live_session(LiveEngine& engine, QuitSignals& signals,
                               const SessionOptions& options);

}  // namespace fmres::live
