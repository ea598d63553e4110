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

TimerService::TimerService(platform::DosPlatform& pc, std::function<uint16_t()> callback,
                           uint16_t timer_stack_end)
    : pc_(pc), callback_(std::move(callback)), timer_stack_end_(timer_stack_end) {}

void TimerService::define_routines(platform::FarPtr handler_at) {
  handler_at_ = handler_at;
  pc_.define_routine(handler_at, [this] { handle_timer_interrupt(); });
}

void TimerService::program_channel0(uint16_t divisor) {
  pc_.outp(kPitCommandPort, kPitChannel0Mode3);
  pc_.outp(kPitChannel0Port, static_cast<uint8_t>(divisor & 0xFF));
  pc_.outp(kPitChannel0Port, static_cast<uint8_t>(divisor >> 8));
}

void TimerService::set_rate(uint16_t divisor_pit_clocks) {
  // The handler must never see a divisor without its matching standard_rate, nor take an interrupt
  // between the three port writes.
  const uint16_t flags = pc_.save_flags_and_disable();
  divisor_pit_clocks_ = divisor_pit_clocks;
  standard_rate_ = divisor_pit_clocks == 0 ? 1 : 0;
  program_channel0(divisor_pit_clocks);
  pc_.restore_flags(flags);
}

void TimerService::install() {
  program_channel0(0);
  standard_rate_ = 1;
  divisor_pit_clocks_ = 0;
  accumulated_pit_clocks_ = 0;
  in_callback_ = 0;
  callback_data_segment_ = pc_.registers().ds;
  previous_handler_ = pc_.get_vector(kTimerVector);
  // The vector goes last, once the timer and every word are ready for the first interrupt.
  pc_.set_vector(kTimerVector, handler_at_);
}

void TimerService::uninstall() {
  program_channel0(0);
  pc_.set_vector(kTimerVector, previous_handler_);
}

void TimerService::start_countdown(uint16_t interrupts) {
  const uint16_t flags = pc_.save_flags_and_disable();
  countdown_interrupts_ = interrupts;
  pc_.restore_flags(flags);
}

void TimerService::set_interrupts_enabled(int16_t enabled) {
  if (enabled == 0) {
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

void TimerService::handle_timer_interrupt() {
  platform::Registers& r = pc_.registers();
  push(r.ax);

  // The previous handler keeps the time of day: it gets every tick at the standard rate, and at
  // other rates the ticks on which the running sum of divisors passes a multiple of 65536.
  const uint32_t sum = uint32_t{accumulated_pit_clocks_} + divisor_pit_clocks_;
  accumulated_pit_clocks_ = static_cast<uint16_t>(sum);
  const bool carried = sum > 0xFFFF;
  if (standard_rate_ != 0 || carried) {
    pc_.call_as_interrupt(previous_handler_);  // it acknowledges the interrupt controller itself
  } else {
    pc_.outp(kPicCommandPort, kPicEndOfInterrupt);
  }

  countdown_interrupts_ = static_cast<uint16_t>(countdown_interrupts_ - 1);
  if (countdown_interrupts_ != 0 || in_callback_ != 0) {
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
  saved_ss_ = r.ss;
  saved_sp_ = r.sp;
  r.ds = callback_data_segment_;
  r.es = callback_data_segment_;
  r.ss = callback_data_segment_;
  r.sp = timer_stack_end_;

  run_callback();

  platform::Registers& back = pc_.registers();
  back.ss = saved_ss_;
  back.sp = saved_sp_;
  pc_.enable_interrupts();
  // A tick taken here finds in_callback 0 and the private stack free, and may call back afresh.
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

void TimerService::run_callback() {
  for (;;) {
    ++in_callback_;
    pc_.enable_interrupts();
    const uint16_t next = callback_();
    pc_.disable_interrupts();
    --in_callback_;

    // The count was 0 when the callback started, so it now holds minus the ticks that arrived
    // meanwhile. A call that is already due runs at once and the overdue ticks are dropped.
    const auto late = static_cast<uint16_t>(0 - countdown_interrupts_);
    if (late < next) {
      countdown_interrupts_ = static_cast<uint16_t>(countdown_interrupts_ + next);
      return;
    }
    countdown_interrupts_ = 0;
  }
}

}  // namespace fmres::timer
