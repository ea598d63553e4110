// PUSH and POP of one word on the running code's stack (SS:SP), as driver routines that stand in
// for x86 code save and restore registers. Only the offset moves, as on the real CPU.
#pragma once

#include <cstdint>

#include "platform/interface/dos_platform.h"

namespace fmres::platform {

inline void push_word(DosPlatform& pc, uint16_t value) {
  Registers& r = pc.registers();
  r.sp = static_cast<uint16_t>(r.sp - 2);
  const FarPtr top{r.ss, r.sp};
  pc.poke(top, static_cast<uint8_t>(value & 0xFF));
  pc.poke(top.offset_by(1), static_cast<uint8_t>(value >> 8));
}

inline uint16_t pop_word(DosPlatform& pc) {
  Registers& r = pc.registers();
  const FarPtr top{r.ss, r.sp};
  const auto value = static_cast<uint16_t>(pc.peek(top) | (pc.peek(top.offset_by(1)) << 8));
  r.sp = static_cast<uint16_t>(r.sp + 2);
  return value;
}

}  // namespace fmres::platform
