// The OPL2 (YM3812) chip of the FM card as the CPU sees it through its two ports: the address
// latch, the register file, the status byte with the two timers, and the chip's settling rules.
// Sound is not made here: every accepted data write goes, with its clock, to the observers (the
// synthesis backend and the register logs).
//
// Ports: base (write: address latch, read: status) and base + 1 (write: data; reads 0xFF).
// Status: bit 7 IRQ (a timer flag is set and that timer is not masked), bit 6 timer 1 flag,
// bit 5 timer 2 flag, bits 4-0 read 0.
// Register 0x04: with bit 7 set the write only resets the flags; otherwise bits 6/5 mask timers
// 1/2 and bits 0/1 start (1) or stop (0) them. A timer starts, latching its preset from register
// 0x02/0x03, only when its start bit goes from 0 to 1; started at t with preset p it overflows at
// t + (256 - p) steps and every (256 - p) steps after. A masked timer never sets its flag. Timer
// state is computed from the clock when the status is read or register 0x04 is written.
//
// Settling: a data write must come at least 12 OPL clocks after the address write before it, and
// any write at least 84 OPL clocks after the previous data write. Status reads never count.
// A violation is counted (the first one is kept for the report); in strict mode the violating
// write is lost, as on the real chip, and leaves no trace in the chip's state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/devices/clock.h"
#include "platform/devices/io_bus.h"
#include "platform/devices/machine_observer.h"
#include "platform/interface/opl2_register_map.h"

namespace fmres::platform {

enum class SettlingRule : uint8_t {
  kAddressToData,    // a data write too soon after the address write
  kDataToNextWrite,  // any write too soon after a data write
};
const char* describe(SettlingRule rule);

struct SettlingViolation {
  Ticks at = 0;  // clock of the offending write
  SettlingRule rule = SettlingRule::kAddressToData;
  uint16_t port = 0;
};

class Opl2 final : public IoDevice {
 public:
  static constexpr Ticks kAddressToDataTicks = 12 * kTicksPerOplClock;    // 48 master ticks
  static constexpr Ticks kDataToNextWriteTicks = 84 * kTicksPerOplClock;  // 336 master ticks

  Opl2(MachineObserver& observer, bool strict, uint16_t base = opl2::kDefaultBase);

  uint8_t read(uint16_t port, Ticks at) override;
  void write(uint16_t port, uint8_t value, Ticks at) override;

  uint16_t base() const { return base_; }
  bool strict() const { return strict_; }
  // The status byte as a read at `at` would return it.
  uint8_t status(Ticks at);
  uint8_t register_value(uint8_t reg) const { return registers_[reg]; }
  uint8_t address_latch() const { return address_; }

  uint64_t accepted_writes() const { return accepted_writes_; }
  uint64_t settling_violations() const { return violations_; }
  const std::optional<SettlingViolation>& first_violation() const { return first_violation_; }

 private:
  struct Timer {
    Ticks step = 0;    // master ticks per count
    Ticks period = 0;  // (256 - latched preset) steps
    Ticks started_at = 0;
    bool running = false;
    bool masked = false;
    bool flag = false;

    // Overflows from the start up to and including clock t.
    Ticks overflows_by(Ticks t) const { return t < started_at ? 0 : (t - started_at) / period; }
  };

  // Brings the timer flags up to `now`; masks and running states are those since the last call.
  void update_timers(Ticks now);
  void write_timer_control(uint8_t value, Ticks at);
  // The rule a write at `at` to `port` breaks, if any.
  std::optional<SettlingRule> broken_rule(bool data_port, Ticks at) const;
  void record_violation(SettlingRule rule, uint16_t port, Ticks at);

  MachineObserver& observer_;
  bool strict_;
  uint16_t base_;
  uint8_t address_ = 0;
  std::array<uint8_t, opl2::kRegisters> registers_{};
  std::array<Timer, 2> timers_;
  Ticks timers_updated_at_ = 0;
  std::optional<Ticks> last_address_write_;
  std::optional<Ticks> last_data_write_;
  uint64_t accepted_writes_ = 0;
  uint64_t violations_ = 0;
  std::optional<SettlingViolation> first_violation_;
};

}  // namespace fmres::platform
