/*
 * Turns timed port accesses into address latch, register and timer state. Each write is first
 * checked against the settling rules; unless strict mode drops it, it either latches an address or
 * stores data, which then goes to the observer. Timer flags are worked out from the clock on
 * demand, so update_timers() must run before flags are read or timer settings change.
 */
#include "platform/devices/opl2.h"

namespace fmres::platform {

const char* describe(SettlingRule rule) {
  switch (rule) {
    case SettlingRule::kAddressToData:
      return "data write less than 12 OPL clocks after the address write";
    case SettlingRule::kDataToNextWrite:
      return "write less than 84 OPL clocks after the previous data write";
  }
  return "unknown settling rule";
}

Opl2::Opl2(MachineObserver& observer, bool strict, uint16_t base)
    : observer_(observer), strict_(strict), base_(base) {
  timers_[0].step = kTicksPerTimer1Step;
  timers_[1].step = kTicksPerTimer2Step;
}

uint8_t Opl2::read(uint16_t port, Ticks at) {
  return port == base_ + opl2::kAddressPort ? status(at) : IoBus::kOpenBus;
}

uint8_t Opl2::status(Ticks at) {
  update_timers(at);
  const Timer& t1 = timers_[0];
  const Timer& t2 = timers_[1];
  uint8_t status = 0;
  if (t1.flag) status |= opl2::kStatusTimer1;
  if (t2.flag) status |= opl2::kStatusTimer2;
  if ((t1.flag && !t1.masked) || (t2.flag && !t2.masked)) status |= opl2::kStatusIrq;
  return status;
}

void Opl2::update_timers(Ticks now) {
  if (now <= timers_updated_at_) return;
  for (Timer& timer : timers_) {
    // Comparing overflow counts at both times finds any overflow in between: started at 0 with
    // period 1152, going from 1000 to 2400 compares 2 with 0. Testing `running` first also avoids
    // dividing by the zero period of a timer not yet started.
    if (timer.running && !timer.masked &&
        timer.overflows_by(now) > timer.overflows_by(timers_updated_at_)) {
      timer.flag = true;
    }
  }
  timers_updated_at_ = now;
}

std::optional<SettlingRule> Opl2::broken_rule(bool data_port, Ticks at) const {
  // Tested first, so a write that breaks both rules is reported as kDataToNextWrite.
  if (last_data_write_ && at - *last_data_write_ < kDataToNextWriteTicks) {
    return SettlingRule::kDataToNextWrite;
  }
  if (data_port && last_address_write_ && at - *last_address_write_ < kAddressToDataTicks) {
    return SettlingRule::kAddressToData;
  }
  return std::nullopt;
}

void Opl2::record_violation(SettlingRule rule, uint16_t port, Ticks at) {
  ++violations_;
  if (!first_violation_) first_violation_ = SettlingViolation{at, rule, port};
}

void Opl2::write(uint16_t port, uint8_t value, Ticks at) {
  const bool data_port = port != base_ + opl2::kAddressPort;
  if (const std::optional<SettlingRule> rule = broken_rule(data_port, at)) {
    record_violation(*rule, port, at);
    if (strict_) return;
  }
  if (!data_port) {
    address_ = value;
    last_address_write_ = at;
    return;
  }
  last_data_write_ = at;
  if (address_ == opl2::kTimerControl) write_timer_control(value, at);
  registers_[address_] = value;
  ++accepted_writes_;
  observer_.on_opl_write(at, address_, value);
}

void Opl2::write_timer_control(uint8_t value, Ticks at) {
  // Settles the flags under the old masks and running states before this write changes them.
  update_timers(at);
  if ((value & opl2::kTimerResetFlags) != 0) {
    for (Timer& timer : timers_) timer.flag = false;
    return;
  }
  const std::array<uint8_t, 2> mask_bits{opl2::kTimer1Mask, opl2::kTimer2Mask};
  const std::array<uint8_t, 2> start_bits{opl2::kTimer1Start, opl2::kTimer2Start};
  const std::array<uint8_t, 2> preset_registers{opl2::kTimer1Preset, opl2::kTimer2Preset};
  for (std::size_t i = 0; i < timers_.size(); ++i) {
    Timer& timer = timers_[i];
    timer.masked = (value & mask_bits[i]) != 0;
    const bool start = (value & start_bits[i]) != 0;
    if (start && !timer.running) {
      // Preset 0xFE on timer 1 gives 2 * 1152 = 2304 master ticks. The preset is at most 255, so
      // the period is at least one step.
      timer.period = (256 - Ticks{registers_[preset_registers[i]]}) * timer.step;
      timer.started_at = at;
    }
    timer.running = start;
  }
}

}  // namespace fmres::platform
