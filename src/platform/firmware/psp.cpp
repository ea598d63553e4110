/*
 * Builds the start of a PSP directly in guest memory, at the segment the caller chose.
 */
#include "platform/firmware/psp.h"

namespace fmres::platform {

namespace {
constexpr uint8_t kIntOpcode = 0xCD;
constexpr uint8_t kTerminateVector = 0x20;
}  // namespace

void write_psp_start(Memory& memory, uint16_t segment, uint16_t memory_end) {
  const FarPtr at{segment, 0};
  // Clearing must come first, since it covers the fields written below.
  memory.fill(at, kPspBytes, 0);
  memory.write(at.offset_by(kPspTerminateCall), kIntOpcode);
  memory.write(at.offset_by(kPspTerminateCall + 1), kTerminateVector);
  memory.write_word(at.offset_by(kPspMemoryEnd), memory_end);
}

}  // namespace fmres::platform
