// The CPU state that the emulated PC keeps: the 8086's registers and FLAGS. Host routines that
// stand in for x86 code read and write it as that code would.
#pragma once

#include <cstdint>

namespace fmres::platform {

inline constexpr uint16_t kFlagCarry = 0x0001;
inline constexpr uint16_t kFlagZero = 0x0040;
inline constexpr uint16_t kFlagTrap = 0x0100;
inline constexpr uint16_t kFlagInterrupt = 0x0200;
// Bits 12-15 read as 1 and bit 1 as 1 on an 8086; FLAGS as pushed always has them.
inline constexpr uint16_t kFlagsFixed = 0xF002;

struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  uint16_t si = 0, di = 0, bp = 0, sp = 0;
  uint16_t ds = 0, es = 0, ss = 0, cs = 0;
  uint16_t ip = 0;
  uint16_t flags = kFlagsFixed;

  constexpr uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  constexpr uint8_t al() const { return static_cast<uint8_t>(ax); }
  constexpr void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
  constexpr void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
  constexpr bool interrupts_enabled() const { return (flags & kFlagInterrupt) != 0; }

  friend constexpr bool operator==(const Registers&, const Registers&) = default;
};

}  // namespace fmres::platform
