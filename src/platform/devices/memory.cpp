/*
 * Builds wider accesses from the single-byte read() and write(), so address wrapping and ROM write
 * protection apply to them too; only load_rom() stores into the array directly. Words, dwords and
 * far pointers step the offset with offset_by(), while blocks step a linear address.
 */
#include "platform/devices/memory.h"

namespace fmres::platform {

Memory::Memory() : bytes_(kAddressSpace, 0) {}

uint16_t Memory::read_word(FarPtr at) const {
  return static_cast<uint16_t>(read(at) | (read(at.offset_by(1)) << 8));
}

void Memory::write_word(FarPtr at, uint16_t value) {
  write(at, static_cast<uint8_t>(value));
  write(at.offset_by(1), static_cast<uint8_t>(value >> 8));
}

uint32_t Memory::read_dword(FarPtr at) const {
  return read_word(at) | (uint32_t{read_word(at.offset_by(2))} << 16);
}

void Memory::write_dword(FarPtr at, uint32_t value) {
  write_word(at, static_cast<uint16_t>(value));
  write_word(at.offset_by(2), static_cast<uint16_t>(value >> 16));
}

FarPtr Memory::read_far_ptr(FarPtr at) const {
  // Bytes 34 12 00 F0 in memory give F000:1234.
  return FarPtr{read_word(at.offset_by(2)), read_word(at)};
}

void Memory::write_far_ptr(FarPtr at, FarPtr value) {
  write_word(at, value.off);
  write_word(at.offset_by(2), value.seg);
}

void Memory::write_bytes(FarPtr at, std::span<const uint8_t> data) {
  uint32_t linear = at.linear();
  for (uint8_t byte : data) write(linear++, byte);
}

void Memory::load_rom(FarPtr at, std::span<const uint8_t> data) {
  uint32_t linear = at.linear();
  // Bypasses write(), which would drop bytes from rom_start_ on, so the address mask has to be
  // applied here.
  for (uint8_t byte : data) bytes_[linear++ & kAddressMask] = byte;
}

void Memory::read_bytes(FarPtr at, std::span<uint8_t> out) const {
  uint32_t linear = at.linear();
  for (uint8_t& byte : out) byte = read(linear++);
}

void Memory::fill(FarPtr at, uint32_t count, uint8_t value) {
  uint32_t linear = at.linear();
  for (uint32_t i = 0; i < count; ++i) write(linear++, value);
}

}  // namespace fmres::platform
