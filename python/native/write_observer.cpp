/*
 * Receives the library's callbacks during a run, storing entries under kept_mutex_ and calling the
 * Python callable. An exception is parked in callback_error_ rather than thrown through the C
 * library, and raised after the library call returns.
 */
#include "write_observer.h"

namespace fmres::python {
namespace py = pybind11;

void WriteObserver::on_write(void* user, uint64_t pit_clock, uint8_t reg, uint8_t value) {
  auto& self = *static_cast<WriteObserver*>(user);
  if (self.recording_) {
    const std::lock_guard lock(self.kept_mutex_);
    self.kept_.push_back({pit_clock, reg, value, 0, 0});
  }
  // After one failure the callable is skipped until the error is rethrown or discarded; recording
  // goes on.
  if (self.callback_error_ || self.callback_.is_none()) return;
  // The machine runs with the GIL released; the callback needs it back.
  const py::gil_scoped_acquire gil;
  try {
    self.callback_(pit_clock, reg, value);
  } catch (...) {
    self.callback_error_ = std::current_exception();
  }
}

void WriteObserver::on_timer(void* user, uint64_t pit_clock, uint32_t divisor) {
  auto& self = *static_cast<WriteObserver*>(user);
  const std::lock_guard lock(self.kept_mutex_);
  self.kept_.push_back({pit_clock, 0, 0, 1, divisor});
}

void WriteObserver::set_recording(bool on, bool timer) {
  recording_ = on;
  recording_timer_ = on && timer;
  // Switching off drops entries not yet taken.
  if (!on) {
    const std::lock_guard lock(kept_mutex_);
    kept_.clear();
  }
}

std::vector<RegisterWrite> WriteObserver::take() {
  const std::lock_guard lock(kept_mutex_);
  std::vector<RegisterWrite> taken;
  taken.swap(kept_);
  return taken;
}

void WriteObserver::rethrow_callback_error() {
  if (!callback_error_) return;
  std::exception_ptr error;
  // Emptied before throwing, so the next run calls the callable again.
  std::swap(error, callback_error_);
  std::rethrow_exception(error);
}

}  // namespace fmres::python
