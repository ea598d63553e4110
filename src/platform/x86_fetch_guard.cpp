#include "platform/x86_fetch_guard.h"

#include <algorithm>
#include <optional>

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

// The string instructions: the index registers they step, and whether REPE/REPNE also end on
// their comparison.
struct StringOp {
  bool byte;         // else word, or dword with 66h
  bool source;       // DS:ESI
  bool destination;  // ES:EDI
  bool compares;     // CMPS, SCAS
};

std::optional<StringOp> string_op(uint8_t opcode) {
  switch (opcode) {
    case 0x6C:
      return StringOp{true, false, true, false};  // INSB
    case 0x6D:
      return StringOp{false, false, true, false};  // INSW
    case 0x6E:
      return StringOp{true, true, false, false};  // OUTSB
    case 0x6F:
      return StringOp{false, true, false, false};  // OUTSW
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
                          const Prefixes& prefixes, const FetchRegisters& r) {
  const std::optional<StringOp> op = string_op(memory[start.offset_by(offset).linear()]);
  // Without 67h the offsets are 16-bit and wrap inside the segment, as on any x86.
  if (!op || prefixes.repeat == 0 || !prefixes.address32) return {};
  const uint32_t size = op->byte ? 1 : prefixes.operand32 ? 4 : 2;
  uint32_t steps = ~uint32_t{0};
  if (op->source) steps = std::min(steps, steps_within_segment(r.esi, size, r.direction_down));
  if (op->destination) {
    steps = std::min(steps, steps_within_segment(r.edi, size, r.direction_down));
  }
  if (r.ecx <= steps) return {};
  FetchVerdict verdict;
  verdict.action = FetchVerdict::Action::kCutRepeat;
  verdict.steps = steps;
  verdict.compares = op->compares;
  verdict.ends_on_zero = op->compares && prefixes.repeat == kRepne;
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
                           const FetchRegisters& registers) {
  if (offset + bytes > kMaxInstructionBytes) return {FetchVerdict::Action::kTooLong};
  if (bytes != 1) return {};
  // A guarded byte is the opcode only when everything before it is prefixes; otherwise it is an
  // operand that happens to have its value.
  if (writes_cr0(memory, start, offset)) return {FetchVerdict::Action::kCheckProtectedMode};
  const std::optional<Prefixes> prefixes = prefixes_before(memory, start, offset);
  if (!prefixes) return {};
  if (divide_error(memory, start, offset, *prefixes, registers)) {
    return {FetchVerdict::Action::kDivideError};
  }
  return check_repeat(memory, start, offset, *prefixes, registers);
}

}  // namespace fmres::platform
