#include "host/interrupt_watch.h"

#include <pthread.h>

#include <ctime>

namespace fmres::host {

InterruptWatch::InterruptWatch() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals_, &previous_mask_);
  watcher_ = std::thread([this] { watch(); });
}

InterruptWatch::~InterruptWatch() {
  stopping_ = true;
  watcher_.join();
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

void InterruptWatch::stop_as(int signal) {
  // The first to claim the stop names its signal; it is set before the flag, so that whoever
  // sees the flag reads the right status.
  bool unclaimed = false;
  if (claimed_.compare_exchange_strong(unclaimed, true)) {
    signal_ = signal;
    interrupted_ = true;
  }
}

void InterruptWatch::watch() {
  // Wakes up ten times a second to see whether the watch is over; every signal that comes until
  // then only sets the flag.
  const timespec poll{.tv_sec = 0, .tv_nsec = 100'000'000};
  while (!stopping_.load()) {
    const int signal = sigtimedwait(&signals_, nullptr, &poll);
    if (signal > 0) stop_as(signal);
  }
}

}  // namespace fmres::host
