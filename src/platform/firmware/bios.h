// The parts of the PC BIOS that the machine needs: the timer interrupt handler (INT 8) that keeps
// the time of day, and the default user-tick routine (INT 1Ch) that only returns.
//
// INT 8 adds one to the dword at 0040:006C; when it reaches 0x1800B0 (24 hours of ticks) it
// becomes 0 and the midnight flag at 0040:0070 is set. Then it raises INT 1Ch and ends the
// interrupt at the controller, its only port access. It never sets the interrupt flag.
#pragma once

#include <cstdint>

#include "platform/cpu/cpu.h"
#include "platform/devices/io_bus.h"
#include "platform/devices/memory.h"
#include "platform/interface/far_ptr.h"

namespace fmres::platform {

class Bios {
 public:
  static constexpr FarPtr kTimerHandler{kRomSegment, 0xFEA5};
  static constexpr FarPtr kUserTickHandler{kRomSegment, 0xFF53};
  static constexpr uint8_t kTimerVector = 0x08;
  static constexpr uint8_t kUserTickVector = 0x1C;
  static constexpr uint32_t kTicksPerDay = 0x1800B0;

  Bios(Memory& memory, Cpu& cpu, IoBus& bus);
  Bios(const Bios&) = delete;
  Bios& operator=(const Bios&) = delete;

  // Defines the two routines and points vectors 8 and 1Ch at them.
  void install();

 private:
  void timer_interrupt();

  Memory& memory_;
  Cpu& cpu_;
  IoBus& bus_;
};

}  // namespace fmres::platform
