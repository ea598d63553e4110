// The ROM (F0000-FFFFF) once the machine has booted: host code writes to it as the CPU does, and
// the writes are dropped; only firmware's own path places bytes there.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/pc.h"

namespace fmres::platform {
namespace {

constexpr FarPtr kStub{0xF000, 0xE82E};

std::vector<uint8_t> bytes_at(const Pc& pc, FarPtr at, std::size_t n) {
  std::vector<uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = pc.memory().read(at.offset_by(static_cast<int32_t>(i)));
  return out;
}

TEST(RomTest, HostWritesIntoTheRomAreDroppedAndRamBelowItIsWritten) {
  Pc pc;
  const std::array<uint8_t, 3> stub{0x0F, 0x0B, 0xCF};
  pc.memory().load_rom(kStub, stub);
  ASSERT_EQ(bytes_at(pc, kStub, 3), (std::vector<uint8_t>{0x0F, 0x0B, 0xCF}));

  pc.poke(kStub, 0xAA);
  pc.memory().write(kStub.linear() + 1, 0xBB);
  pc.memory().write_word(kStub, 0x1234);
  pc.memory().write_dword(kStub, 0x12345678);
  pc.memory().write_far_ptr(kStub, {0x1111, 0x2222});
  const std::array<uint8_t, 3> code{0xB8, 0x42, 0x4C};
  pc.memory().write_bytes(kStub, code);
  pc.memory().fill(kStub, 3, 0x90);
  pc.poke({0x2000, 0}, 0xCC);
  pc.copy(kStub, {0x2000, 0}, 1);
  EXPECT_EQ(bytes_at(pc, kStub, 3), (std::vector<uint8_t>{0x0F, 0x0B, 0xCF}));

  // A block that runs from RAM into the ROM keeps its RAM part.
  pc.memory().write_bytes({0xEFFF, 0x000E}, code);
  EXPECT_EQ(pc.memory().read(0xEFFFEu), 0xB8);
  EXPECT_EQ(pc.memory().read(0xEFFFFu), 0x42);
  EXPECT_EQ(pc.memory().read(0xF0000u), 0x00);
  // A word at FFFF:000F wraps to 0000:0000 and keeps its RAM byte.
  pc.memory().write_word({0xFFFF, 0x000F}, 0x5566);
  EXPECT_EQ(pc.memory().read(0xFFFFFu), 0x00);
}

TEST(RomTest, FirmwarePlacesStubsThroughItsOwnPath) {
  Pc pc;
  const std::array<uint8_t, 2> bytes{0x12, 0x34};
  pc.memory().load_rom({0xFFFF, 0x000F}, bytes);  // the last ROM byte, then wraps into RAM
  EXPECT_EQ(pc.memory().read(0xFFFFFu), 0x12);
  EXPECT_EQ(pc.memory().read(0x00000u), 0x34);
}

}  // namespace
}  // namespace fmres::platform
