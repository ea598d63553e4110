// Channel 0 of the programmable interval timer (8253/8254), the source of IRQ0.
//
// Programming: control word 0x36 on port 0x43 (channel 0, low byte then high byte), then the low
// and the high byte of the divisor on port 0x40. The high-byte write (re)starts the period: the
// next request comes `divisor` PIT clocks after that write (divisor 0 = 65536), then one every
// `divisor` clocks. The control word and the low byte leave the running period alone. At power-on
// the channel runs at 65536 from clock 0.
//
// Requests are computed from the clock when the machine brings the timer up to date, with no
// work per tick. Other channels, counter read-back and the counting modes are not emulated:
// control words for other channels or access modes are ignored and port 0x40 reads 0xFF.
#pragma once

#include <cstdint>

#include "platform/devices/clock.h"
#include "platform/devices/io_bus.h"
#include "platform/devices/machine_observer.h"
#include "platform/devices/pic.h"

namespace fmres::platform {

class Pit final : public IoDevice {
 public:
  static constexpr uint16_t kChannel0Port = 0x40;
  static constexpr uint16_t kControlPort = 0x43;

  Pit(Pic& pic, MachineObserver& observer);

  uint8_t read(uint16_t port, Ticks at) override;
  void write(uint16_t port, uint8_t value, Ticks at) override;

  // Raises IRQ0 if one or more requests fell due at or before `now` (several merge into one at
  // the controller, as they would while the CPU cannot take them).
  void update(Ticks now);
  // The clock of the next request not yet raised.
  Ticks next_request() const { return next_request_; }
  // The divisor now loaded, 0 standing for 65536.
  uint16_t divisor() const { return divisor_; }
  Ticks period() const { return period_; }

 private:
  static Ticks period_of(uint16_t divisor) { return pit_clocks(divisor == 0 ? 0x10000 : divisor); }

  Pic& pic_;
  MachineObserver& observer_;
  uint16_t divisor_ = 0;
  Ticks period_ = period_of(0);
  Ticks next_request_ = period_of(0);
  uint8_t low_byte_ = 0;
  bool expect_high_byte_ = false;
};

}  // namespace fmres::platform
