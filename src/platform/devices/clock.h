// The one master clock of the emulated PC and the exact ratios every component derives from it.
#pragma once

#include <cstdint>

namespace fmres::platform {

// Master ticks since power-on. 2^64 ticks are about 40,000 years of emulated time.
using Ticks = uint64_t;

inline constexpr Ticks kMasterHz = 14'318'180;    // the PC's crystal
inline constexpr Ticks kTicksPerPitClock = 12;    // PIT input clock = master / 12 (~1.193182 MHz)
inline constexpr Ticks kTicksPerOplClock = 4;     // OPL2 clock = master / 4 (3,579,545 Hz)
inline constexpr Ticks kTicksPerOplSample = 288;  // one OPL2 output sample (~49,716 Hz)
inline constexpr Ticks kTicksPerTimer1Step = 4 * kTicksPerOplSample;   // ~80.5 us
inline constexpr Ticks kTicksPerTimer2Step = 16 * kTicksPerOplSample;  // ~321.8 us

inline constexpr Ticks pit_clocks(Ticks n) {
  return n * kTicksPerPitClock;
}
// Whole PIT clocks since power-on, as the text register log prints them.
inline constexpr Ticks to_pit_clocks(Ticks t) {
  return t / kTicksPerPitClock;
}
// Seconds given by a user become PIT clocks by truncation: 1 ms = 1193, 1.5 s = 1,789,772.
inline constexpr Ticks pit_clocks_from_microseconds(uint64_t us) {
  return us * kMasterHz / kTicksPerPitClock / 1'000'000;
}

}  // namespace fmres::platform
