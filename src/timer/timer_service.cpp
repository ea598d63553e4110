#include "timer/timer_service.h"

#include <utility>

#include "platform/interface/stack.h"

namespace fmres::timer {

namespace {

constexpr uint16_t kPitCommandPort = 0x43;
constexpr uint16_t kPitChannel0Port = 0x40;
// Channel 0, low byte then high byte, mode 3 (square wave), binary counting.
constexpr uint8_t kPitChannel0Mode3 = 0x36;
constexpr uint16_t kPicCommandPort = 0x20;
constexpr uint8_t kPicEndOfInterrupt = 0x20;
constexpr uint8_t kTimerVector = 8;

}  // namespace

TimerService::TimerService(platform::DosPlatform& pc, std::function<uint16_t()> timeout,
                           uint16_t timer_stack_end)
    : pc_(pc), timeout_(std::move(timeout)), timer_stack_end_(timer_stack_end) {}

void TimerService::define_routines(platform::FarPtr clk_int_at) {
  clk_int_at_ = clk_int_at;
  pc_.define_routine(clk_int_at, [this] { CLK_INT(); });
}

void TimerService::SETTIMER(uint16_t divisor) {
  pc_.outp(kPitCommandPort, kPitChannel0Mode3);
  pc_.outp(kPitChannel0Port, static_cast<uint8_t>(divisor & 0xFF));
  pc_.outp(kPitChannel0Port, static_cast<uint8_t>(divisor >> 8));
}

void TimerService::SETCLKRATE(uint16_t count) {
  // The handler must never see a divisor without its matching CLK_STDRATE, nor take an interrupt
  // between the three port writes.
  const uint16_t flags = pc_.save_flags_and_disable();
  clk_divisor_ = count;
  clk_stdrate_ = count == 0 ? 1 : 0;
  SETTIMER(count);
  pc_.restore_flags(flags);
}

void TimerService::CLK_INSTALL() {
  SETTIMER(0);
  clk_stdrate_ = 1;
  clk_divisor_ = 0;
  clk_accum_ = 0;
  in_timeout_ = 0;
  user_ds_ = pc_.cpu().ds;
  old_int8_ = pc_.get_vector(kTimerVector);
  // The vector goes last, once the timer and every word are ready for the first interrupt.
  pc_.set_vector(kTimerVector, clk_int_at_);
}

void TimerService::CLK_UNINSTALL() {
  SETTIMER(0);
  pc_.set_vector(kTimerVector, old_int8_);
}

void TimerService::STARTTIMEOUT(uint16_t n) {
  const uint16_t flags = pc_.save_flags_and_disable();
  timeout_count_ = n;
  pc_.restore_flags(flags);
}

void TimerService::SETINT(int16_t flag) {
  if (flag == 0) {
    pc_.disable_interrupts();
  } else {
    pc_.enable_interrupts();
  }
}

void TimerService::push(uint16_t value) {
  platform::push_word(pc_, value);
}

uint16_t TimerService::pop() {
  return platform::pop_word(pc_);
}

void TimerService::CLK_INT() {
  platform::Registers& r = pc_.cpu();
  push(r.ax);

  // The previous handler keeps the time of day: it gets every tick at the standard rate, and at
  // other rates the ticks on which the running sum of divisors passes a multiple of 65536.
  const uint32_t sum = uint32_t{clk_accum_} + clk_divisor_;
  clk_accum_ = static_cast<uint16_t>(sum);
  const bool carried = sum > 0xFFFF;
  if (clk_stdrate_ != 0 || carried) {
    pc_.call_as_interrupt(old_int8_);  // it acknowledges the interrupt controller itself
  } else {
    pc_.outp(kPicCommandPort, kPicEndOfInterrupt);
  }

  timeout_count_ = static_cast<uint16_t>(timeout_count_ - 1);
  if (timeout_count_ != 0 || in_timeout_ != 0) {
    r.ax = pop();
    return;
  }

  // The callback runs on the private stack so that its depth never burdens the interrupted
  // program's stack.
  push(r.bx);
  push(r.cx);
  push(r.dx);
  push(r.ds);
  push(r.es);
  push(r.si);
  push(r.di);
  push(r.bp);
  save_ss_ = r.ss;
  save_sp_ = r.sp;
  r.ds = user_ds_;
  r.es = user_ds_;
  r.ss = user_ds_;
  r.sp = timer_stack_end_;

  GO_USER();

  platform::Registers& back = pc_.cpu();
  back.ss = save_ss_;
  back.sp = save_sp_;
  pc_.enable_interrupts();
  // A tick taken here finds IN_TIMEOUT 0 and the private stack free, and may call back afresh.
  back.bp = pop();
  back.di = pop();
  back.si = pop();
  back.es = pop();
  back.ds = pop();
  back.dx = pop();
  back.cx = pop();
  back.bx = pop();
  back.ax = pop();
}

void TimerService::GO_USER() {
  for (;;) {
    ++in_timeout_;
    pc_.enable_interrupts();
    const uint16_t next = timeout_();
    pc_.disable_interrupts();
    --in_timeout_;

    // The count was 0 when the callback started, so it now holds minus the ticks that arrived
    // meanwhile. A call that is already due runs at once and the overdue ticks are dropped.
    const auto late = static_cast<uint16_t>(0 - timeout_count_);
    if (late < next) {
      timeout_count_ = static_cast<uint16_t>(timeout_count_ + next);
      return;
    }
    timeout_count_ = 0;
  }
}

}  // namespace fmres::timer
