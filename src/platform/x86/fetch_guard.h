// What the x86 core would get wrong, caught as it fetches an instruction's bytes. libx86emu
// decodes in C with no limit on an instruction's length, no segment limits, and divides with the
// host's own instructions; a guest could crash fmres or keep it busy for minutes through each.
// The guard looks at the bytes fetched so far and the registers, and says what the CPU must do
// instead; the core (x86/core.cpp) carries it out. Pure: no state, no library types.
#pragma once

#include <array>
#include <cstdint>

#include "platform/interface/far_ptr.h"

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
    // A REP string instruction with more than one step to go (`count`). A 386 takes
    // interrupts between its steps and each step costs time, but the core runs the whole count
    // as one instruction. When it may take `steps` < `count` steps before the core's next event
    // (INS and OUTS one at a time, so that every port access has its own clock; with 32-bit
    // addressing no further than the segment's end), it runs with its count cut to `steps`;
    // afterwards the rest is added back, and an instruction with steps left that did not end on
    // its comparison either starts again (`at_segment_end` false), as an interrupted REP does,
    // or faults at its first byte: a 386 stops at offset FFFFh. Either way the core bills every
    // step that ran.
    kRepeat,
    // MOV CR0 or LMSW: once it has run, the core looks whether it set PE. Programs run here in
    // real mode: there is no DPMI, VCPI or XMS and no memory above 1 MiB, and the guards above
    // assume real mode.
    kCheckProtectedMode,
    // PUSHF: the core keeps FLAGS bits 12-14 (IOPL, NT) that POPF and IRET load but pushes them
    // as 0, like a 286; a 386 in real mode pushes them as loaded, and programs tell the two
    // apart by it. The core fixes the pushed word. (Bit 15 reads 0 on a 386, and the 486's AC
    // bit is never kept, so the usual tests find a 386.)
    kPushFlags,
    // An x87 instruction (ESC, D8-DF) of `length` bytes in all. There is no coprocessor: the
    // probes that programs use to look for one (`probe`: FNINIT, FNCLEX, FNSTSW, FNSTCW) do
    // nothing, as they do on a PC with an empty socket, and the core skips them; anything else
    // ends the program, naming `mnemonic`.
    kCoprocessor,
    // An instruction a 386 does not have (BSWAP, CMPXCHG, XADD, INVD, WBINVD, INVLPG, CPUID,
    // RDTSC and the model-specific registers, CMOVcc), which the core would run: programs tell a
    // 386 from a 486 by its invalid-opcode fault. The core gets UD2's second byte instead, and so
    // raises that fault.
    kNotOnA386,
  };
  Action action = Action::kNone;
  // kRepeat:
  uint32_t count = 0;           // the steps asked for: CX, or ECX with 32-bit addressing
  uint32_t steps = 0;           // the steps it may take now
  bool address32 = false;       // the count is ECX, else CX
  bool at_segment_end = false;  // `steps` reach the segment's end before the count runs out
  bool compares = false;        // REPE/REPNE CMPS or SCAS, which may end on the comparison
  bool ends_on_zero = false;    // with compares: REPNE ends when ZF is set, REPE when clear
  // kPushFlags: 4 bytes pushed (PUSHFD), else 2.
  bool operand32 = false;
  // kCoprocessor:
  uint16_t length = 0;
  bool probe = false;
  const char* mnemonic = "";
};

inline constexpr unsigned kMaxInstructionBytes = 15;

// The opcodes the guards look at: AAM, group 3 (IDIV), the string instructions, PUSHF and the
// x87 escapes anywhere, and the instructions newer than a 386 and
// after a 0Fh (so never first) the two that write CR0: MOV CR0, r32 and LMSW.
inline constexpr uint8_t kGuardedAnywhere = 1;
inline constexpr uint8_t kGuardedAfterEscape = 2;
inline constexpr auto kGuardedOpcodes = [] {
  std::array<uint8_t, 256> guarded{};
  for (const int opcode :
       {0xD4, 0xF7, 0x6C, 0x6D, 0x6E, 0x6F, 0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB, 0xAC,
        0xAD, 0xAE, 0xAF, 0x9C, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF}) {
    guarded[opcode] = kGuardedAnywhere;
  }
  guarded[0x01] = kGuardedAfterEscape;  // 0F 01 /6: LMSW (and /7: INVLPG, a 486's)
  guarded[0x22] = kGuardedAfterEscape;  // 0F 22 /0: MOV CR0, r32
  // After 0Fh, what a 386 does not have: INVD, WBINVD, WRMSR, RDTSC, RDMSR, RDPMC, CMOVcc,
  // CPUID, CMPXCHG, XADD and BSWAP.
  for (const int opcode : {0x08, 0x09, 0x30, 0x31, 0x32, 0x33, 0xA2, 0xB0, 0xB1, 0xC0, 0xC1}) {
    guarded[opcode] = kGuardedAfterEscape;
  }
  for (int opcode = 0x40; opcode <= 0x4F; ++opcode) guarded[opcode] = kGuardedAfterEscape;
  for (int opcode = 0xC8; opcode <= 0xCF; ++opcode) guarded[opcode] = kGuardedAfterEscape;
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
// `memory` is the machine's megabyte; `steps_allowed` (at least 1) is how many steps a REP may
// take before the core's next event.
FetchVerdict inspect_fetch(const uint8_t* memory, FarPtr start, uint16_t offset, unsigned bytes,
                           const FetchRegisters& registers, uint32_t steps_allowed);

}  // namespace fmres::platform
