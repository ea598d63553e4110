// The timer service: runs channel 0 of the system timer at any divisor while the BIOS time of day
// keeps its pace, counts timer interrupts down and, when the count runs out, calls the
// sequencer's tick routine on a private stack with interrupts enabled.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/interface/dos_platform.h"
#include "platform/interface/far_ptr.h"

namespace fmres::timer {

class TimerService {
 public:
  // callback: the sequencer's tick routine, which returns the interrupts until its next call.
  // timer_stack_end: offset in the driver's data segment just past the timer stack's last byte, so
  // that callback_data_segment:timer_stack_end is the private stack's top.
  TimerService(platform::DosPlatform& pc, std::function<uint16_t()> callback,
               uint16_t timer_stack_end);
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;

  // Makes handle_timer_interrupt the routine found at handler_at, so that the INT 8 vector can name
  // it.
  void define_routines(platform::FarPtr handler_at);
  platform::FarPtr handler_address() const { return handler_at_; }

  // Loads `divisor_pit_clocks` into channel 0 (0 = 65536, the standard rate);
  // accumulated_pit_clocks carries over.
  void set_rate(uint16_t divisor_pit_clocks);
  // Hooks INT 8 at the standard rate; the caller's DS becomes the callback's data segment.
  // Callers run it with interrupts disabled and only while not installed.
  void install();
  // Back to the standard rate and the INT 8 vector found at installation.
  void uninstall();
  // The callback runs on the `interrupts`-th interrupt from now (0 = the 65536th).
  void start_countdown(uint16_t interrupts);
  // 0 disables hardware interrupts, anything else enables them.
  void set_interrupts_enabled(int16_t enabled);

  uint16_t standard_rate() const { return standard_rate_; }
  uint16_t divisor_pit_clocks() const { return divisor_pit_clocks_; }
  uint16_t accumulated_pit_clocks() const { return accumulated_pit_clocks_; }
  platform::FarPtr previous_handler() const { return previous_handler_; }
  uint16_t callback_data_segment() const { return callback_data_segment_; }
  uint16_t saved_ss() const { return saved_ss_; }
  uint16_t saved_sp() const { return saved_sp_; }
  uint16_t countdown_interrupts() const { return countdown_interrupts_; }
  uint8_t in_callback() const { return in_callback_; }

 private:
  void program_channel0(uint16_t divisor);
  // The INT 8 handler, entered by the machine with interrupts disabled.
  void handle_timer_interrupt();
  // Runs the callback until its next call lies in the future.
  void run_callback();

  void push(uint16_t value);
  uint16_t pop();

  platform::DosPlatform& pc_;
  std::function<uint16_t()> callback_;
  uint16_t timer_stack_end_;
  platform::FarPtr handler_at_{};

  // The service's words, kept together beside its code as the resident image lays them out.
  uint16_t standard_rate_ = 0;
  uint16_t divisor_pit_clocks_ = 0;
  uint16_t accumulated_pit_clocks_ = 0;
  platform::FarPtr previous_handler_{};
  uint16_t callback_data_segment_ = 0;
  uint16_t saved_ss_ = 0;
  uint16_t saved_sp_ = 0;
  uint16_t countdown_interrupts_ = 0;
  uint8_t in_callback_ = 0;
};

}  // namespace fmres::timer
