// The drive's limit on new data: writes that would make files grow past it are cut short as on a
// full disk (fewer bytes, no error), gaps left by writes past a file's end count, rewriting what
// is there costs nothing, no file grows past 4 GiB - 1, and INT 21h 36h reports what is left.
#include <gtest/gtest.h>

#include "guest_fixture.h"

namespace fmres::dos {
namespace {

using namespace fmres::testing;

class DriveLimitTest : public GuestDosTest {
 protected:
  static constexpr uint16_t kBuffer = 0x0000;  // a 64 KiB buffer: the segment after the PSP's

  // Writes `count` bytes to `handle`; the bytes written (AX), -error on failure.
  int write(int handle, uint16_t count) {
    regs().bx = static_cast<uint16_t>(handle);
    regs().cx = count;
    regs().ds = static_cast<uint16_t>(psp_ + 0x1000);
    regs().dx = kBuffer;
    int21(0x4000);
    return carry() ? -static_cast<int>(regs().ax) : regs().ax;
  }
  void seek(int handle, uint32_t position) {
    regs().bx = static_cast<uint16_t>(handle);
    regs().cx = static_cast<uint16_t>(position >> 16);
    regs().dx = static_cast<uint16_t>(position);
    int21(0x4200);
    ASSERT_FALSE(carry()) << position;
  }
  // INT 21h 36h for drive C: as AX, BX, CX, DX.
  std::array<uint16_t, 4> free_space(uint8_t drive = 3) {
    regs().dx = drive;
    int21(0x3600);
    return {regs().ax, regs().bx, regs().cx, regs().dx};
  }
};

TEST_F(DriveLimitTest, WritesPastTheLimitAreCutShortAsOnAFullDisk) {
  drive_limit_ = 100'000;
  start();
  EXPECT_EQ(free_space(), (std::array<uint16_t, 4>{1, 195, 512, 195}));
  const int handle = create("BIG.DAT");
  ASSERT_GE(handle, 5);
  EXPECT_EQ(write(handle, 65535), 65535);
  EXPECT_EQ(write(handle, 65535), 100'000 - 65535);
  EXPECT_FALSE(carry()) << "a full disk is no error: AX says what was written";
  EXPECT_EQ(write(handle, 1), 0);
  EXPECT_FALSE(carry());
  EXPECT_EQ(free_space()[1], 0) << "no cluster left";
  // Rewriting bytes the file holds adds nothing.
  seek(handle, 1000);
  EXPECT_EQ(write(handle, 65535), 65535);
  // What shrinks a file gives nothing back: the limit is on new data.
  seek(handle, 0);
  EXPECT_EQ(write(handle, 0), 0);
  EXPECT_EQ(write(handle, 10), 0);
  regs().bx = static_cast<uint16_t>(handle);
  int21(0x3E00);
  EXPECT_EQ(fs::file_size(drive_ / "BIG.DAT"), 0u);

  const int other = create("OTHER.DAT");
  ASSERT_GE(other, 5);
  EXPECT_EQ(write(other, 1), 0) << "the limit holds for the whole drive";
}

TEST_F(DriveLimitTest, GapsLeftByWritesPastTheEndCount) {
  drive_limit_ = 100'000;
  start();
  const int handle = create("SPARSE.DAT");
  ASSERT_GE(handle, 5);
  seek(handle, 200'000);
  EXPECT_EQ(write(handle, 10), 0);
  EXPECT_EQ(write(handle, 0), 0) << "nor may a zero-byte write move the end out there";
  EXPECT_EQ(fs::file_size(drive_ / "SPARSE.DAT"), 0u);
  seek(handle, 99'990);
  EXPECT_EQ(write(handle, 20), 10);
  EXPECT_EQ(fs::file_size(drive_ / "SPARSE.DAT"), 100'000u);
}

TEST_F(DriveLimitTest, NoFileGrowsPastFourGibibytesLessOne) {
  drive_limit_ = uint64_t{8} << 30;
  start();
  const int handle = create("EDGE.DAT");
  ASSERT_GE(handle, 5);
  seek(handle, 0xFFFFFFF0);
  EXPECT_EQ(write(handle, 32), 15);
  EXPECT_FALSE(carry());
  EXPECT_EQ(write(handle, 1), 0);
  regs().bx = static_cast<uint16_t>(handle);
  int21(0x3E00);
  EXPECT_EQ(fs::file_size(drive_ / "EDGE.DAT"), 0xFFFFFFFFu);
}

struct FreeSpaceCase {
  uint64_t limit;
  std::array<uint16_t, 4> reply;  // AX sectors per cluster, BX free clusters, CX, DX clusters
};

class FreeSpaceTest : public DriveLimitTest, public ::testing::WithParamInterface<FreeSpaceCase> {};

TEST_P(FreeSpaceTest, ReportsTheLimitAsClustersOfADosDisk) {
  drive_limit_ = GetParam().limit;
  start();
  EXPECT_EQ(free_space(), GetParam().reply);
  EXPECT_EQ(free_space(0), GetParam().reply) << "drive 0 is the default, C:";
  EXPECT_EQ(free_space(4)[0], 0xFFFF) << "there is no drive D:";
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FreeSpaceTest,
    ::testing::Values(FreeSpaceCase{0, {1, 0, 512, 0}},
                      FreeSpaceCase{640 * 1024, {1, 1280, 512, 1280}},
                      FreeSpaceCase{uint64_t{1} << 30, {64, 32768, 512, 32768}},
                      // DOS's 16-bit counts: larger drives show 2 GiB less one cluster.
                      FreeSpaceCase{uint64_t{8} << 30, {64, 0xFFFF, 512, 0xFFFF}}),
    [](const ::testing::TestParamInfo<FreeSpaceCase>& p) {
      return "limit" + std::to_string(p.param.limit);
    });

}  // namespace
}  // namespace fmres::dos
