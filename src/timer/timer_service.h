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
  // timeout: the callback (TIMEOUT), which returns the interrupts until its next call.
  // timer_stack_end: offset in the driver's data segment just past TIMER_STACK's last byte, so
  // that USER_DS:timer_stack_end is the private stack's top.
  TimerService(platform::DosPlatform& pc, std::function<uint16_t()> timeout,
               uint16_t timer_stack_end);
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;

  // Makes CLK_INT the routine found at clk_int_at, so that the INT 8 vector can name it.
  void define_routines(platform::FarPtr clk_int_at);
  platform::FarPtr clk_int_address() const { return clk_int_at_; }

  // Loads `count` into channel 0 (0 = 65536, the standard rate); CLK_ACCUM carries over.
  void SETCLKRATE(uint16_t count);
  // Hooks INT 8 at the standard rate; the caller's DS becomes the callback's data segment.
  // Callers run it with interrupts disabled and only while not installed.
  void CLK_INSTALL();
  // Back to the standard rate and the INT 8 vector found at installation.
  void CLK_UNINSTALL();
  // The callback runs on the n-th interrupt from now (0 = the 65536th).
  void STARTTIMEOUT(uint16_t n);
  // 0 disables hardware interrupts, anything else enables them.
  void SETINT(int16_t flag);

  uint16_t CLK_STDRATE() const { return clk_stdrate_; }
  uint16_t CLK_DIVISOR() const { return clk_divisor_; }
  uint16_t CLK_ACCUM() const { return clk_accum_; }
  platform::FarPtr OLD_INT8() const { return old_int8_; }
  uint16_t USER_DS() const { return user_ds_; }
  uint16_t SAVE_SS() const { return save_ss_; }
  uint16_t SAVE_SP() const { return save_sp_; }
  uint16_t TIMEOUT_COUNT() const { return timeout_count_; }
  uint8_t IN_TIMEOUT() const { return in_timeout_; }

 private:
  void SETTIMER(uint16_t divisor);
  // The INT 8 handler, entered by the machine with interrupts disabled.
  void CLK_INT();
  // Runs the callback until the next call lies in the future (steps 6-8 of the handler).
  void GO_USER();

  void push(uint16_t value);
  uint16_t pop();

  platform::DosPlatform& pc_;
  std::function<uint16_t()> timeout_;
  uint16_t timer_stack_end_;
  platform::FarPtr clk_int_at_{};

  // The service's words, kept together beside its code as the resident image lays them out.
  uint16_t clk_stdrate_ = 0;
  uint16_t clk_divisor_ = 0;
  uint16_t clk_accum_ = 0;
  platform::FarPtr old_int8_{};
  uint16_t user_ds_ = 0;
  uint16_t save_ss_ = 0;
  uint16_t save_sp_ = 0;
  uint16_t timeout_count_ = 0;
  uint8_t in_timeout_ = 0;
};

}  // namespace fmres::timer
