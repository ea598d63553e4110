#include "fm/chip_port.h"

#include <gtest/gtest.h>

#include <vector>

#include "fm/recording_platform.h"

namespace fmres::fm {
namespace {

using testing::In;
using testing::Out;
using testing::PortAccess;
using testing::RecordingPlatform;

// The exact port accesses of one register write at `base`, reads answering `status`.
void append_register_write(std::vector<PortAccess>& seq, uint16_t base, uint8_t reg, uint8_t value,
                           uint8_t status = 0) {
  seq.push_back(Out(base, reg));
  for (int i = 0; i < 6; ++i) seq.push_back(In(base, status));
  seq.push_back(Out(static_cast<uint16_t>(base + 1), value));
  for (int i = 0; i < 35; ++i) seq.push_back(In(base, status));
}

TEST(ChipPortTest, RegisterWriteSendsLowBytesWithItsDelayReads) {
  for (const uint16_t base : {uint16_t{0x388}, uint16_t{0x220}}) {
    RecordingPlatform pc;
    ChipPort chip(pc);
    chip.set_chip_io_base(base);
    chip.write_register(0x1B0, 0x1FF);
    std::vector<PortAccess> expected;
    append_register_write(expected, base, 0xB0, 0xFF);
    EXPECT_EQ(pc.log, expected) << "base " << base;
  }
}

TEST(ChipPortTest, NoPortIsTouchedBeforeTheBaseIsKnown) {
  RecordingPlatform pc;
  ChipPort chip(pc);
  EXPECT_EQ(chip.chip_io_base(), 0);
  chip.write_register(0x20, 0x01);
  EXPECT_EQ(chip.board_installed(), 0);
  EXPECT_TRUE(pc.log.empty());
}

struct BoardCase {
  uint8_t before;  // status while the timers are stopped and reset
  uint8_t after;   // status once timer 1 has been started
  int16_t expected;
};

class BoardInstalledTest : public ::testing::TestWithParam<BoardCase> {};

TEST_P(BoardInstalledTest, JudgesTheStatusFlagsOnly) {
  const BoardCase c = GetParam();
  RecordingPlatform pc;
  bool started = false;
  ChipPort chip(pc);
  chip.set_chip_io_base(RecordingPlatform::kBase);
  // The status changes once the data write that starts timer 1 (0x21) has reached the chip.
  pc.read_value = [&](uint16_t) {
    if (!started && !pc.log.empty() && pc.log.back() == Out(0x389, 0x21)) started = true;
    return started ? c.after : c.before;
  };
  EXPECT_EQ(chip.board_installed(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(StatusCases, BoardInstalledTest,
                         ::testing::Values(BoardCase{0x00, 0xC0, 1},  // a working chip
                                           BoardCase{0x00, 0xC6, 1},  // bits 4-0 ignored
                                           BoardCase{0x1F, 0xDF, 1},  // ... in both reads
                                           BoardCase{0xFF, 0xC0, 0},  // no card: all ones
                                           BoardCase{0x20, 0xC0, 0},  // a stale flag before
                                           BoardCase{0x80, 0xC0, 0},
                                           BoardCase{0x00, 0xE0, 0},    // timer 2 flag too
                                           BoardCase{0x00, 0x80, 0},    // IRQ without timer 1
                                           BoardCase{0x00, 0x40, 0},    // timer 1 without IRQ
                                           BoardCase{0x00, 0x00, 0}));  // timer never ran

TEST(ChipPortTest, BoardTestRunsTimerOneWithExactlyItsOwnReads) {
  RecordingPlatform pc;
  pc.read_value = [](uint16_t) -> uint8_t { return 0; };
  ChipPort chip(pc);
  chip.set_chip_io_base(0x388);
  chip.board_installed();

  std::vector<PortAccess> expected;
  append_register_write(expected, 0x388, 0x04, 0x60);
  append_register_write(expected, 0x388, 0x04, 0x80);
  expected.push_back(In(0x388));  // t1
  append_register_write(expected, 0x388, 0x02, 0xFF);
  append_register_write(expected, 0x388, 0x04, 0x21);
  for (int i = 0; i < 200; ++i) expected.push_back(In(0x388));
  expected.push_back(In(0x388));  // t2: the 236th read after timer 1 started
  append_register_write(expected, 0x388, 0x04, 0x60);
  append_register_write(expected, 0x388, 0x04, 0x80);
  EXPECT_EQ(pc.log, expected);
}

}  // namespace
}  // namespace fmres::fm
