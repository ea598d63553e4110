// The program segment prefix: the 256 bytes DOS puts before every program it loads, where the
// program finds its memory, its command line and its handles. Both DOSes of the machine build
// one: the boot-time DOS for the resident driver and host clients, which read only its start,
// and the guest DOS (src/dos) for the programs it loads, which fills in the rest as DOS does.
#pragma once

#include <cstdint>

#include "platform/devices/memory.h"

namespace fmres::platform {

inline constexpr uint16_t kPspBytes = 0x100;
inline constexpr uint16_t kPspParagraphs = kPspBytes / 16;

// Where its fields sit (offsets in the PSP's segment).
inline constexpr uint16_t kPspTerminateCall = 0x00;         // INT 20h
inline constexpr uint16_t kPspMemoryEnd = 0x02;             // segment past the program's memory
inline constexpr uint16_t kPspTerminateAddress = 0x0A;      // INT 22h as the program started
inline constexpr uint16_t kPspCtrlBreakAddress = 0x0E;      // INT 23h as the program started
inline constexpr uint16_t kPspCriticalErrorAddress = 0x12;  // INT 24h as the program started
inline constexpr uint16_t kPspParent = 0x16;                // the parent's PSP
inline constexpr uint16_t kPspHandleTable = 0x18;           // 20 bytes, one per handle
inline constexpr uint16_t kPspEnvironment = 0x2C;           // segment of the environment block
inline constexpr uint16_t kPspCallerStack = 0x2E;           // SS:SP while it calls DOS
inline constexpr uint16_t kPspHandleCount = 0x32;
inline constexpr uint16_t kPspHandleTablePointer = 0x34;
inline constexpr uint16_t kPspDosCall = 0x50;   // INT 21h; RETF
inline constexpr uint16_t kPspFirstFcb = 0x5C;  // the first two parameters as FCBs
inline constexpr uint16_t kPspSecondFcb = 0x6C;
inline constexpr uint16_t kPspCommandTail = 0x80;  // and the default disk transfer area
inline constexpr uint16_t kPspCommandTailBytes = 0x80;

// The vectors whose handlers a PSP keeps for its program's end.
inline constexpr uint8_t kTerminateAddressVector = 0x22;
inline constexpr uint8_t kCtrlBreakVector = 0x23;
inline constexpr uint8_t kCriticalErrorVector = 0x24;

// Clears the PSP at `segment` and writes what every DOS puts there first: the INT 20h at its
// start, which a program's RET or jump to offset 0 ends it with, and the end of its memory.
void write_psp_start(Memory& memory, uint16_t segment, uint16_t memory_end);

}  // namespace fmres::platform
