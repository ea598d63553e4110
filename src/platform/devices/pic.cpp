#include "platform/devices/pic.h"

namespace fmres::platform {

namespace {
// Command words on port 0x20, told apart by bits 4 and 3.
constexpr uint8_t kIcw1Bit = 0x10;
constexpr uint8_t kOcw3Bit = 0x08;
constexpr uint8_t kNonSpecificEoi = 0x20;    // OCW2 001xxxxx
constexpr uint8_t kSpecificEoiIr0 = 0x60;    // OCW2 011 00 000
constexpr uint8_t kOcw3ReadRegister = 0x02;  // with bit 0 choosing ISR (1) or IRR (0)
}  // namespace

uint8_t Pic::read(uint16_t port, Ticks /*at*/) {
  if (port == kMaskPort) return mask_;
  return read_in_service_ ? static_cast<uint8_t>(in_service_) : static_cast<uint8_t>(requested_);
}

void Pic::write(uint16_t port, uint8_t value, Ticks /*at*/) {
  if (port == kMaskPort) {
    mask_ = value;
    return;
  }
  if ((value & kIcw1Bit) != 0) return;  // re-initialisation is not emulated: the BIOS set-up stays
  if ((value & kOcw3Bit) != 0) {
    if ((value & kOcw3ReadRegister) != 0) read_in_service_ = (value & 1) != 0;
    return;
  }
  if ((value & 0xE0) == kNonSpecificEoi || value == kSpecificEoiIr0) in_service_ = false;
}

void Pic::request_irq0(uint64_t count) {
  if (count == 0) return;
  requests_ += count;
  merged_ += requested_ ? count : count - 1;
  requested_ = true;
}

void Pic::acknowledge_irq0() {
  requested_ = false;
  in_service_ = true;
}

}  // namespace fmres::platform
