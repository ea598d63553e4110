#include "platform/x86/fetch_guard.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace fmres::platform {

namespace {

constexpr uint8_t kAam = 0xD4;
constexpr uint8_t kGroup3Word = 0xF7;  // TEST/NOT/NEG/MUL/IMUL/DIV/IDIV r/m16 (r/m32 with 66h)
constexpr uint8_t kIdivReg = 7;
constexpr uint8_t kOperandSize = 0x66;
constexpr uint8_t kAddressSize = 0x67;
constexpr uint8_t kRepne = 0xF2;
constexpr uint8_t kRep = 0xF3;
constexpr uint32_t kSegmentSize = 0x10000;
constexpr uint8_t kPushFlags = 0x9C;
constexpr uint8_t kFirstEscape = 0xD8;  // the x87 instructions: D8-DF
constexpr uint8_t kLastEscape = 0xDF;

// The string instructions: the index registers they step, and whether REPE/REPNE also end on
// their comparison.
struct StringOp {
  bool byte;          // else word, or dword with 66h
  bool source;        // DS:ESI
  bool destination;   // ES:EDI
  bool compares;      // CMPS, SCAS
  bool port = false;  // INS, OUTS
};

std::optional<StringOp> string_op(uint8_t opcode) {
  switch (opcode) {
    case 0x6C:
      return StringOp{true, false, true, false, true};  // INSB
    case 0x6D:
      return StringOp{false, false, true, false, true};  // INSW
    case 0x6E:
      return StringOp{true, true, false, false, true};  // OUTSB
    case 0x6F:
      return StringOp{false, true, false, false, true};  // OUTSW
    case 0xA4:
      return StringOp{true, true, true, false};  // MOVSB
    case 0xA5:
      return StringOp{false, true, true, false};  // MOVSW
    case 0xA6:
      return StringOp{true, true, true, true};  // CMPSB
    case 0xA7:
      return StringOp{false, true, true, true};  // CMPSW
    case 0xAA:
      return StringOp{true, false, true, false};  // STOSB
    case 0xAB:
      return StringOp{false, false, true, false};  // STOSW
    case 0xAC:
      return StringOp{true, true, false, false};  // LODSB
    case 0xAD:
      return StringOp{false, true, false, false};  // LODSW
    case 0xAE:
      return StringOp{true, false, true, true};  // SCASB
    case 0xAF:
      return StringOp{false, false, true, true};  // SCASW
    default:
      return std::nullopt;
  }
}

// How many steps of `size` bytes from `offset` stay inside a 64 KiB segment, upwards or down.
uint32_t steps_within_segment(uint32_t offset, uint32_t size, bool down) {
  if (offset > kSegmentSize - size) return 0;
  return down ? offset / size + 1 : (kSegmentSize - size - offset) / size + 1;
}

// The instruction's bytes before the one fetched, when they are all prefixes.
struct Prefixes {
  bool operand32 = false;
  bool address32 = false;
  uint8_t repeat = 0;  // REP or REPNE, the last one
};

std::optional<Prefixes> prefixes_before(const uint8_t* memory, FarPtr start, uint16_t count) {
  Prefixes p;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t byte = memory[start.offset_by(i).linear()];
    if (!is_instruction_prefix(byte)) return std::nullopt;
    p.operand32 = p.operand32 || byte == kOperandSize;
    p.address32 = p.address32 || byte == kAddressSize;
    if (byte == kRep || byte == kRepne) p.repeat = byte;
  }
  return p;
}

// The opcode at `offset`, after `prefixes`, is AAM or group 3; its next byte is the base or the
// ModR/M byte.
bool divide_error(const uint8_t* memory, FarPtr start, uint16_t offset, const Prefixes& prefixes,
                  const FetchRegisters& r) {
  const uint8_t opcode = memory[start.offset_by(offset).linear()];
  const uint8_t operand = memory[start.offset_by(offset + 1).linear()];
  if (opcode == kAam) return operand == 0;
  if (opcode != kGroup3Word || ((operand >> 3) & 7) != kIdivReg) return false;
  return prefixes.operand32 ? r.edx == 0x80000000u && r.eax == 0
                            : (r.edx & 0xFFFF) == 0x8000 && (r.eax & 0xFFFF) == 0;
}

// The opcode at `offset`, after `prefixes`, may be a string instruction.
FetchVerdict check_repeat(const uint8_t* memory, FarPtr start, uint16_t offset,
                          const Prefixes& prefixes, const FetchRegisters& r,
                          uint32_t steps_allowed) {
  const std::optional<StringOp> op = string_op(memory[start.offset_by(offset).linear()]);
  if (!op || prefixes.repeat == 0) return {};
  // Without 67h the count is CX and the offsets are 16-bit, wrapping inside the segment as on
  // any x86.
  const uint32_t count = prefixes.address32 ? r.ecx : r.ecx & 0xFFFF;
  if (count <= 1) return {};  // one step costs what one instruction costs
  uint32_t steps = op->port ? 1 : std::max(steps_allowed, uint32_t{1});
  bool at_segment_end = false;
  if (prefixes.address32) {
    const uint32_t size = op->byte ? 1 : prefixes.operand32 ? 4 : 2;
    uint32_t in_segment = ~uint32_t{0};
    if (op->source) {
      in_segment = std::min(in_segment, steps_within_segment(r.esi, size, r.direction_down));
    }
    if (op->destination) {
      in_segment = std::min(in_segment, steps_within_segment(r.edi, size, r.direction_down));
    }
    at_segment_end = in_segment < count && in_segment <= steps;
    steps = std::min(steps, in_segment);
  }
  FetchVerdict verdict;
  verdict.action = FetchVerdict::Action::kRepeat;
  verdict.count = count;
  verdict.steps = std::min(steps, count);
  verdict.address32 = prefixes.address32;
  verdict.at_segment_end = at_segment_end;
  verdict.compares = op->compares;
  verdict.ends_on_zero = op->compares && prefixes.repeat == kRepne;
  return verdict;
}

// How many bytes a ModR/M byte at `at` and what follows it take (ModR/M, SIB, displacement).
uint16_t modrm_length(const uint8_t* memory, FarPtr at, bool address32) {
  const uint8_t modrm = memory[at.linear()];
  const unsigned mod = modrm >> 6, rm = modrm & 7;
  if (mod == 3) return 1;
  if (!address32) {
    if (mod == 0) return rm == 6 ? 3 : 1;
    return mod == 1 ? 2 : 3;
  }
  uint16_t length = 1;
  if (rm == 4) {  // a SIB byte; base 5 with mod 0 means a 32-bit displacement
    ++length;
    if (mod == 0 && (memory[at.offset_by(1).linear()] & 7) == 5) length += 4;
  } else if (mod == 0 && rm == 5) {
    length += 4;
  }
  if (mod == 1) length += 1;
  if (mod == 2) length += 4;
  return length;
}

// The x87 instruction whose escape opcode is at `offset`: its length and whether it is one of
// the probes that do nothing without a coprocessor.
FetchVerdict coprocessor(const uint8_t* memory, FarPtr start, uint16_t offset,
                         const Prefixes& prefixes) {
  const uint8_t opcode = memory[start.offset_by(offset).linear()];
  const FarPtr modrm_at = start.offset_by(offset + 1);
  const uint8_t modrm = memory[modrm_at.linear()];
  const unsigned reg = (modrm >> 3) & 7;
  const bool memory_operand = (modrm >> 6) != 3;
  FetchVerdict verdict;
  verdict.action = FetchVerdict::Action::kCoprocessor;
  verdict.length =
      static_cast<uint16_t>(offset + 1 + modrm_length(memory, modrm_at, prefixes.address32));
  verdict.mnemonic = "an x87 instruction";
  if (opcode == 0xDB && modrm == 0xE3) verdict.mnemonic = "FNINIT";
  if (opcode == 0xDB && modrm == 0xE2) verdict.mnemonic = "FNCLEX";
  if (opcode == 0xDF && modrm == 0xE0) verdict.mnemonic = "FNSTSW AX";
  if (opcode == 0xDD && memory_operand && reg == 7) verdict.mnemonic = "FNSTSW";
  if (opcode == 0xD9 && memory_operand && reg == 7) verdict.mnemonic = "FNSTCW";
  verdict.probe = std::string_view(verdict.mnemonic) != "an x87 instruction";
  if (!verdict.probe) {
    if (opcode == 0xD9 && modrm == 0xE8) verdict.mnemonic = "FLD1";
    if (opcode == 0xD9 && memory_operand && reg == 0) verdict.mnemonic = "FLD";
    if (opcode == 0xDD && memory_operand && reg == 0) verdict.mnemonic = "FLD";
    if (opcode == 0xD9 && memory_operand && reg == 5) verdict.mnemonic = "FLDCW";
    if (opcode == 0xDD && memory_operand && reg == 6) verdict.mnemonic = "FNSAVE";
    if (opcode == 0xDD && memory_operand && reg == 4) verdict.mnemonic = "FRSTOR";
  }
  return verdict;
}

// The byte at `offset` follows a 0Fh that follows only prefixes, and with its ModR/M byte makes
// MOV CR0, r32 (0F 22 /0) or LMSW (0F 01 /6).
bool writes_cr0(const uint8_t* memory, FarPtr start, uint16_t offset) {
  if (offset == 0 || memory[start.offset_by(offset - 1).linear()] != kEscapeOpcode) return false;
  const uint8_t opcode = memory[start.offset_by(offset).linear()];
  const uint8_t reg = (memory[start.offset_by(offset + 1).linear()] >> 3) & 7;
  if (!((opcode == 0x22 && reg == 0) || (opcode == 0x01 && reg == 6))) return false;
  return prefixes_before(memory, start, static_cast<uint16_t>(offset - 1)).has_value();
}

// The byte at `offset` follows a 0Fh that follows only prefixes, and makes an instruction that
// came after the 386.
bool newer_than_386(const uint8_t* memory, FarPtr start, uint16_t offset) {
  if (offset == 0 || memory[start.offset_by(offset - 1).linear()] != kEscapeOpcode) return false;
  const uint8_t opcode = memory[start.offset_by(offset).linear()];
  if (kGuardedOpcodes[opcode] != kGuardedAfterEscape || opcode == 0x22) return false;
  if (opcode == 0x01 && ((memory[start.offset_by(offset + 1).linear()] >> 3) & 7) != 7) {
    return false;  // group 7 is the 386's own but for INVLPG
  }
  return prefixes_before(memory, start, static_cast<uint16_t>(offset - 1)).has_value();
}

}  // namespace

bool is_instruction_prefix(uint8_t byte) {
  switch (byte) {
    case 0x26:
    case 0x2E:
    case 0x36:
    case 0x3E:
    case 0x64:
    case 0x65:  // segment overrides
    case kOperandSize:
    case kAddressSize:
    case 0xF0:  // LOCK
    case kRepne:
    case kRep:
      return true;
    default:
      return false;
  }
}

FetchVerdict inspect_fetch(const uint8_t* memory, FarPtr start, uint16_t offset, unsigned bytes,
                           const FetchRegisters& registers, uint32_t steps_allowed) {
  if (offset + bytes > kMaxInstructionBytes) return {FetchVerdict::Action::kTooLong};
  if (bytes != 1) return {};
  // A guarded byte is the opcode only when everything before it is prefixes; otherwise it is an
  // operand that happens to have its value.
  if (writes_cr0(memory, start, offset)) return {FetchVerdict::Action::kCheckProtectedMode};
  if (newer_than_386(memory, start, offset)) return {FetchVerdict::Action::kNotOnA386};
  const std::optional<Prefixes> prefixes = prefixes_before(memory, start, offset);
  if (!prefixes) return {};
  if (divide_error(memory, start, offset, *prefixes, registers)) {
    return {FetchVerdict::Action::kDivideError};
  }
  const uint8_t opcode = memory[start.offset_by(offset).linear()];
  if (opcode == kPushFlags) {
    FetchVerdict verdict;
    verdict.action = FetchVerdict::Action::kPushFlags;
    verdict.operand32 = prefixes->operand32;
    return verdict;
  }
  if (opcode >= kFirstEscape && opcode <= kLastEscape) {
    return coprocessor(memory, start, offset, *prefixes);
  }
  return check_repeat(memory, start, offset, *prefixes, registers, steps_allowed);
}

}  // namespace fmres::platform
