// What the x86 core would get wrong, caught as it fetches an instruction's bytes. libx86emu
// decodes in C with no limit on an instruction's length, no segment limits, and divides with the
// host's own instructions; a guest could crash fmres or keep it busy for minutes through each.
// The guard looks at the bytes fetched so far and the registers, and says what the CPU must do
// instead; the core (x86_core.cpp) carries it out. Pure: no state, no library types.
#pragma once

#include <array>
#include <cstdint>

#include "platform/far_ptr.h"

namespace fmres::platform {

// Instruction prefixes: segment overrides, operand and address size, LOCK, REPNE, REP.
bool is_instruction_prefix(uint8_t byte);

// The registers the guards read, as they are before the instruction runs.
struct FetchRegisters {
  uint32_t eax, ecx, edx, esi, edi;
  bool direction_down;  // DF
};

struct FetchVerdict {
  enum class Action : uint8_t {
    kNone,
    // Longer than a 386 takes (15 bytes): the core gets NOPs, which end its decoding, and the
    // instruction faults at its first byte. (The core keeps the bytes in a 32-byte buffer that a
    // longer run of prefixes would overrun.)
    kTooLong,
    // AAM 0, or IDIV of the most negative dividend (DX:AX = 8000:0000, EDX:EAX with 66h), which
    // no divisor of its width divides without overflow: the core gets a NOP for the opcode, and
    // once it has run, the divide error is raised at the instruction.
    kDivideError,
    // A REP string instruction with 32-bit addressing whose ECX would take an offset past FFFFh,
    // where a 386 faults: it runs with ECX = `steps` (what stays inside the segment); afterwards
    // the rest is added back, and unless it ended on its comparison it faults at the instruction.
    kCutRepeat,
    // MOV CR0 or LMSW: once it has run, the core looks whether it set PE. Programs run here in
    // real mode: there is no DPMI, VCPI or XMS and no memory above 1 MiB, and the guards above
    // assume real mode.
    kCheckProtectedMode,
  };
  Action action = Action::kNone;
  uint32_t steps = 0;     // kCutRepeat
  bool compares = false;  // kCutRepeat: REPE/REPNE CMPS or SCAS, which may end on the comparison
  bool ends_on_zero =
      false;  // kCutRepeat with compares: REPNE ends when ZF is set, REPE when clear
};

inline constexpr unsigned kMaxInstructionBytes = 15;

// The opcodes the guards look at: AAM, group 3 (IDIV) and the string instructions anywhere, and
// after a 0Fh (so never first) the two that write CR0: MOV CR0, r32 and LMSW.
inline constexpr uint8_t kGuardedAnywhere = 1;
inline constexpr uint8_t kGuardedAfterEscape = 2;
inline constexpr auto kGuardedOpcodes = [] {
  std::array<uint8_t, 256> guarded{};
  for (const int opcode : {0xD4, 0xF7, 0x6C, 0x6D, 0x6E, 0x6F, 0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB,
                           0xAC, 0xAD, 0xAE, 0xAF}) {
    guarded[opcode] = kGuardedAnywhere;
  }
  guarded[0x01] = kGuardedAfterEscape;  // 0F 01 /6: LMSW
  guarded[0x22] = kGuardedAfterEscape;  // 0F 22 /0: MOV CR0, r32
  return guarded;
}();

inline constexpr uint8_t kEscapeOpcode = 0x0F;  // the first byte of the two-byte opcodes

// Whether inspect_fetch can have anything to say about a fetch of `bytes` bytes at `offset` past
// the start of the instruction at `start` (`memory` is the machine's megabyte). Inline, as every
// fetch asks it: most fetch no guarded opcode and stay short. The two guarded after 0Fh are also
// common operand bytes (an immediate 1), so the byte before them is looked at here too.
inline bool fetch_needs_inspection(const uint8_t* memory, FarPtr start, uint16_t offset,
                                   unsigned bytes) {
  if (offset + bytes > kMaxInstructionBytes) return true;
  if (bytes != 1) return false;
  const uint8_t guarded = kGuardedOpcodes[memory[start.offset_by(offset).linear()]];
  if (guarded == kGuardedAnywhere) return true;
  return guarded == kGuardedAfterEscape && offset != 0 &&
         memory[start.offset_by(offset - 1).linear()] == kEscapeOpcode;
}

// A fetch of `bytes` bytes at `offset` bytes past the start of the instruction at `start`.
// `memory` is the machine's megabyte.
FetchVerdict inspect_fetch(const uint8_t* memory, FarPtr start, uint16_t offset, unsigned bytes,
                           const FetchRegisters& registers);

}  // namespace fmres::platform
