// Turns Ctrl-C (SIGINT) and SIGTERM into a flag that long-running work checks, so that a render
// can stop cleanly and remove its temporary files instead of being killed half-way. The signals
// are blocked in the thread that creates the watch (and in every thread it starts afterwards) and
// collected by a helper thread with sigtimedwait, so no signal handler and no global state is
// involved.
#pragma once

#include <atomic>
#include <csignal>
#include <thread>

namespace fmres::host {

class InterruptWatch {
 public:
  // Create before starting worker threads: they inherit the blocked signals.
  InterruptWatch();
  // Stops the helper thread and unblocks the signals again.
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  const std::atomic<bool>& flag() const { return interrupted_; }
  // Ends the work as if `signal` had come, unless one already did: a reader of an output that has
  // gone (formats::BrokenPipe) stops a render as SIGPIPE would.
  void stop_as(int signal);
  bool interrupted() const { return interrupted_.load(); }
  // The status to exit with once interrupted, as shells report a death by the first signal that
  // came: 130 for SIGINT, 143 for SIGTERM, 141 for SIGPIPE.
  int exit_status() const { return 128 + signal_.load(); }

 private:
  void watch();

  sigset_t signals_{};
  sigset_t previous_mask_{};
  std::atomic<bool> claimed_{false};  // a stop has been claimed (its signal set or on its way)
  std::atomic<bool> interrupted_{false};
  std::atomic<int> signal_{SIGINT};
  std::atomic<bool> stopping_{false};
  std::thread watcher_;
};

}  // namespace fmres::host
