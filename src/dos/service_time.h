// What DOS and BIOS services cost in emulated time.
//
// Guests run as on an AT-class PC (an 8 MHz 80286, platform/x86/core.h) with a hard disk, and a
// service takes the time such a machine spends in it: without it a program could read, write or
// list files without end while no time passed, and every service would be free for programs that
// time themselves by it. The figures are round numbers for that class of machine, in master clock
// ticks (14,318,180 Hz):
//   - a DOS call (INT 20h, 21h, 27h, and INT 0's message): 20 us, DOS's dispatcher, its checks
//     and its return, some 160 clocks of the CPU;
//   - a BIOS call (INT 10h-17h, 1Ah), and INT 23h, 24h, 29h, 2Fh and 33h, which answer at once:
//     5 us;
//   - each byte moved between a file, the console or a device and the program (INT 21h 09h, 3Fh,
//     40h): 0.5 us, a hard disk's transfer through DOS's buffers at about 2 MB/s;
//   - each directory entry a lookup or a search reads: 10 us.
// A service whose work takes time calls the x86 core's charge(), which never moves the clock past
// the run's cap; on a machine without an x86 core (tests that call services directly) services
// take no time.
#pragma once

#include "platform/devices/clock.h"

namespace fmres::dos {

// Master ticks in `nanoseconds`, rounded to the nearest tick.
constexpr platform::Ticks ticks_from_ns(platform::Ticks nanoseconds) {
  return (nanoseconds * platform::kMasterHz + 500'000'000) / 1'000'000'000;
}

inline constexpr platform::Ticks kDosCallTime = ticks_from_ns(20'000);         // 286 ticks
inline constexpr platform::Ticks kBiosCallTime = ticks_from_ns(5'000);         // 72 ticks
inline constexpr platform::Ticks kByteTime = ticks_from_ns(500);               // 7 ticks
inline constexpr platform::Ticks kDirectoryEntryTime = ticks_from_ns(10'000);  // 143 ticks

static_assert(kDosCallTime == 286 && kBiosCallTime == 72 && kByteTime == 7 &&
              kDirectoryEntryTime == 143);

}  // namespace fmres::dos
