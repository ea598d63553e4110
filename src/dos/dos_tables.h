// DOS's own tables in low memory, which programs read directly rather than through a call: the
// list of lists (INT 21h 52h) with the device chain, the file table, the drive's parameter block
// and its current directory structure; the country's tables (38h, 65h) with the case map routine;
// the empty double-byte character table (63h); the InDOS flag (34h); and the memory control block
// of the resident driver, the first of the chain the list of lists leads to. They live in the DOS
// area below the arena (segment 0080h), as DOS's data does.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "dos/drive_quota.h"
#include "platform/devices/memory.h"
#include "platform/interface/far_ptr.h"

namespace fmres::dos::tables {

inline constexpr uint16_t kSegment = 0x0080;
inline constexpr platform::FarPtr kInDos{kSegment, 0x0001};  // the critical error flag before it
inline constexpr platform::FarPtr kCaseMapRoutine{kSegment, 0x0004};  // FAR: AL upper-cased
inline constexpr platform::FarPtr kListOfLists{kSegment, 0x0026};
inline constexpr platform::FarPtr kUpperCaseTable{kSegment, 0x0360};  // word 128, 128 bytes
inline constexpr platform::FarPtr kFileNameTerminators{kSegment, 0x03F0};
inline constexpr platform::FarPtr kCollatingTable{kSegment, 0x0410};  // word 256, 256 bytes
inline constexpr platform::FarPtr kDbcsTable{kSegment, 0x0520};       // word 0, then 0, 0
// Code page 437, the United States.
inline constexpr uint16_t kCountry = 1;
inline constexpr uint16_t kCodePage = 437;
// The country information INT 21h 38h copies (and 65h 01h after its header).
inline constexpr uint16_t kCountryInfoBytes = 34;

struct Facts {
  uint16_t driver_psp = 0;      // the resident driver's block: from its PSP...
  uint16_t arena_start = 0;     // ...up to the arena's first control block (none when equal)
  DriveQuota::FreeSpace space;  // the drive's shape for its parameter block
};

// Writes every table.
void write(platform::Memory& memory, const Facts& facts);
// The current directory of C: in its structure, "C:\SONGS" ("C:\" for the root).
void set_current_directory(platform::Memory& memory, std::string_view path);
// The country information.
std::array<uint8_t, kCountryInfoBytes> country_info();
// The country's upper case of `c` (code page 437: accented letters too).
uint8_t upper_case(uint8_t c);

}  // namespace fmres::dos::tables
