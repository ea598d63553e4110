// What the emulated PC reports to the host as it runs: every chip register write that the OPL2
// accepted, and every reload of the system timer's divisor. Register-log writers, exporters and
// synthesis backends are observers; they see events in clock order.
#pragma once

#include <cstdint>

#include "platform/devices/clock.h"

namespace fmres::platform {

class MachineObserver {
 public:
  virtual ~MachineObserver() = default;
  // A data-port write that the chip accepted, at the clock of that write.
  virtual void on_opl_write(Ticks at, uint8_t reg, uint8_t value) = 0;
  // A write of PIT channel 0's count high byte, which (re)starts its period. 0 stands for 65536.
  virtual void on_pit_divisor(Ticks /*at*/, uint16_t /*divisor*/) {}
  // The host has run the machine up to `at` and will not run it further (end of a render).
  virtual void on_finish(Ticks /*at*/) {}
};

}  // namespace fmres::platform
