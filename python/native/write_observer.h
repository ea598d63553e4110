// What the module does with the chip's register writes: keeps them (for a register log written
// without a Python call per write, with the reloads of the system timer when asked, so that the
// log is the one `fmres render --log` writes) and/or hands each to a Python callable.
#pragma once

#include <fmres.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

namespace fmres::python {

// A register write, or (with `timer` set) a reload of the system timer with `divisor`.
struct RegisterWrite {
  uint64_t clock;  // whole PIT clocks since power-on
  uint8_t reg;
  uint8_t value;
  uint8_t timer;     // 1: a timer reload, reg and value 0
  uint32_t divisor;  // of a timer reload: 0 stands for 65536
};

class WriteObserver {
 public:
  // The trampoline the library calls; `user` is the observer.
  static void on_write(void* user, uint64_t pit_clock, uint8_t reg, uint8_t value);
  static void on_timer(void* user, uint64_t pit_clock, uint32_t divisor);

  bool active() const { return recording_ || !callback_.is_none(); }

  void set_callback(pybind11::object callback) { callback_ = std::move(callback); }
  const pybind11::object& callback() const { return callback_; }
  // `timer`: the timer's reloads are kept too, in order among the writes.
  void set_recording(bool on, bool timer);
  bool recording() const { return recording_; }
  bool recording_timer() const { return recording_ && recording_timer_; }
  // The writes kept since the last take, oldest first.
  std::vector<RegisterWrite> take();

  // Re-raises (in the calling Python thread) an exception the callback raised during the last
  // run of the machine; later writes of that run were not passed to it.
  void rethrow_callback_error();
  // Forgets such an exception (the run failed and raises an error of its own).
  void discard_callback_error() { callback_error_ = nullptr; }

 private:
  pybind11::object callback_ = pybind11::none();
  bool recording_ = false;
  bool recording_timer_ = false;
  std::mutex kept_mutex_;  // the machine may run on one Python thread while another takes
  std::vector<RegisterWrite> kept_;
  std::exception_ptr callback_error_;
};

}  // namespace fmres::python
