// The OPL2 chip device: the board test's status sequence, the timers, the settling rules and what
// the observers see.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine_helpers.h"
#include "platform/devices/opl2.h"
#include "platform/pc.h"

namespace fmres::platform {
namespace {

using testing::OplWrite;
using testing::RecordingObserver;
using testing::write_chip_register;

constexpr uint16_t kStatus = 0x388;
constexpr uint16_t kData = 0x389;

class ChipTest : public ::testing::Test {
 protected:
  ChipTest() { pc.add_observer(&observer); }

  // The address write and its settling reads; returns the clock at which the data write will
  // happen.
  Ticks select(uint8_t reg) {
    pc.outp(kStatus, reg);
    for (int i = 0; i < 6; ++i) pc.inp(kStatus);
    return pc.now();
  }

  Pc pc;
  RecordingObserver observer;
};

TEST_F(ChipTest, BoardTestSeesTimer1OverflowExactlyOneStepAfterItsStart) {
  write_chip_register(pc, 0x04, 0x60);
  write_chip_register(pc, 0x04, 0x80);
  EXPECT_EQ(pc.inp(kStatus), 0x00);
  write_chip_register(pc, 0x02, 0xFF);
  const Ticks started = select(0x04);
  pc.outp(kData, 0x21);
  // Read k comes at started + 12 k; preset 0xFF overflows one timer-1 step (1152 ticks) later.
  for (Ticks k = 1; k <= 236; ++k) {
    const uint8_t expected = started + k * 12 >= started + kTicksPerTimer1Step ? 0xC0 : 0x00;
    ASSERT_EQ(pc.inp(kStatus), expected) << "status read " << k;
  }
  write_chip_register(pc, 0x04, 0x60);
  write_chip_register(pc, 0x04, 0x80);
  EXPECT_EQ(pc.inp(kStatus), 0x00);
  EXPECT_EQ(pc.counters().opl_settling_violations, 0u);
}

struct TimerCase {
  const char* name;
  uint8_t preset_register;
  uint8_t preset;
  uint8_t control;  // written to register 0x04 to start
  uint8_t status;   // status once it overflowed
  Ticks overflow;   // ticks from the start
};

class ChipTimerTest : public ChipTest, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(ChipTimerTest, FlagRisesAtTheOverflowAndAgainAfterAReset) {
  const TimerCase c = GetParam();
  write_chip_register(pc, c.preset_register, c.preset);
  const Ticks started = select(0x04);
  pc.outp(kData, c.control);
  EXPECT_EQ(pc.opl().status(started + c.overflow - 1), 0x00);
  EXPECT_EQ(pc.opl().status(started + c.overflow), c.status);
  // The flag stays until reset; the timer runs on and overflows again one period later.
  pc.wait_until(started + c.overflow + 10);
  write_chip_register(pc, 0x04, 0x80);
  EXPECT_EQ(pc.inp(kStatus), 0x00);
  EXPECT_EQ(pc.opl().status(started + 2 * c.overflow - 1), 0x00);
  EXPECT_EQ(pc.opl().status(started + 2 * c.overflow), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Timers, ChipTimerTest,
    ::testing::Values(
        TimerCase{"timer1_preset_ff", 0x02, 0xFF, 0x21, 0xC0, kTicksPerTimer1Step},
        TimerCase{"timer1_preset_00", 0x02, 0x00, 0x01, 0xC0, 256 * kTicksPerTimer1Step},
        TimerCase{"timer2_preset_f0", 0x03, 0xF0, 0x42, 0xA0, 16 * kTicksPerTimer2Step}),
    [](const ::testing::TestParamInfo<TimerCase>& test) { return test.param.name; });

TEST_F(ChipTest, MaskedTimerNeverSetsItsFlag) {
  write_chip_register(pc, 0x02, 0xFF);
  const Ticks started = select(0x04);
  pc.outp(kData, 0x41);  // timer 1 started but masked
  EXPECT_EQ(pc.opl().status(started + 100 * kTicksPerTimer1Step), 0x00);
}

TEST_F(ChipTest, MaskingAfterTheFlagRoseKeepsTheFlagButClearsTheIrqBit) {
  write_chip_register(pc, 0x02, 0xFF);
  write_chip_register(pc, 0x04, 0x01);
  pc.wait(kTicksPerTimer1Step);
  EXPECT_EQ(pc.inp(kStatus), 0xC0);
  write_chip_register(pc, 0x04, 0x41);
  EXPECT_EQ(pc.inp(kStatus), 0x40);
}

TEST_F(ChipTest, ResetWriteIgnoresItsOtherBits) {
  write_chip_register(pc, 0x02, 0xFF);
  write_chip_register(pc, 0x04, 0x81);  // bit 7: only a flag reset, timer 1 not started
  pc.wait(10 * kTicksPerTimer1Step);
  EXPECT_EQ(pc.inp(kStatus), 0x00);
}

TEST_F(ChipTest, TimerStartsOnlyWhenItsStartBitGoesFromZeroToOne) {
  write_chip_register(pc, 0x02, 0x00);  // 256 steps
  const Ticks started = select(0x04);
  pc.outp(kData, 0x01);
  for (int i = 0; i < 35; ++i) pc.inp(kStatus);
  write_chip_register(pc, 0x02, 0xFF);  // a new preset is not latched while running
  write_chip_register(pc, 0x04, 0x01);  // start bit stays 1: no restart
  EXPECT_EQ(pc.opl().status(started + 256 * kTicksPerTimer1Step - 1), 0x00);
  EXPECT_EQ(pc.opl().status(started + 256 * kTicksPerTimer1Step), 0xC0);
}

TEST_F(ChipTest, StatusBitsFourToZeroReadZeroWhateverWasWritten) {
  for (int reg = 0; reg < 0x100; reg += 0x11) {
    write_chip_register(pc, static_cast<uint8_t>(reg), 0xFF);
  }
  write_chip_register(pc, 0x04, 0x80);
  EXPECT_EQ(pc.inp(kStatus) & 0x1F, 0);
}

TEST_F(ChipTest, EveryAcceptedDataWriteReachesTheObserverWithItsClock) {
  std::vector<OplWrite> expected;
  for (int reg : {0x00, 0x01, 0x20, 0xB0, 0xBD, 0xF5, 0xFF}) {
    const Ticks at = select(static_cast<uint8_t>(reg));
    expected.push_back({at, static_cast<uint8_t>(reg), static_cast<uint8_t>(reg ^ 0x5A)});
    pc.outp(kData, static_cast<uint8_t>(reg ^ 0x5A));
    for (int i = 0; i < 35; ++i) pc.inp(kStatus);
  }
  EXPECT_EQ(observer.opl_writes, expected);
  EXPECT_EQ(pc.opl().register_value(0xB0), 0xB0 ^ 0x5A);
  EXPECT_EQ(pc.counters().opl_writes, expected.size());
}

TEST_F(ChipTest, ObserversAreCalledInTheOrderAdded) {
  std::vector<std::string> order;
  RecordingObserver first(&order, "first");
  RecordingObserver second(&order, "second");
  pc.add_observer(&first);
  pc.add_observer(&second);
  write_chip_register(pc, 0x20, 0x01);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  pc.finish();
  EXPECT_EQ(first.finished_at, (std::vector<Ticks>{pc.now()}));
}

// Settling rules under a bus faster than the driver's delays were made for.
struct SettlingCase {
  const char* name;
  Ticks io_time;
  int reads_before_data;
  int reads_after_data;
  uint64_t violations;  // over two register writes
  SettlingRule first_rule;
};

class SettlingTest : public ::testing::TestWithParam<SettlingCase> {};

TEST_P(SettlingTest, ViolationsAreCountedAndTheFirstIsKept) {
  const SettlingCase c = GetParam();
  Pc pc(PcSettings{.io_time = c.io_time});
  for (uint8_t reg : {uint8_t{0x20}, uint8_t{0x40}}) {
    pc.outp(kStatus, reg);
    for (int i = 0; i < c.reads_before_data; ++i) pc.inp(kStatus);
    pc.outp(kData, 0x11);
    for (int i = 0; i < c.reads_after_data; ++i) pc.inp(kStatus);
  }
  EXPECT_EQ(pc.opl().settling_violations(), c.violations);
  if (c.violations > 0) {
    ASSERT_TRUE(pc.opl().first_violation().has_value());
    EXPECT_EQ(pc.opl().first_violation()->rule, c.first_rule);
  } else {
    EXPECT_FALSE(pc.opl().first_violation().has_value());
  }
  // Outside strict mode the writes all land.
  EXPECT_EQ(pc.opl().register_value(0x40), 0x11);
}

INSTANTIATE_TEST_SUITE_P(
    Buses, SettlingTest,
    ::testing::Values(
        // The driver's 6 + 35 reads at the standard 12 ticks: 84 and 432 ticks, both enough.
        SettlingCase{"standard_bus", 12, 6, 35, 0, SettlingRule::kAddressToData},
        // 4 ticks per access: 28 ticks to the data write, 144 to the next address write.
        SettlingCase{"fast_bus", 4, 6, 35, 3, SettlingRule::kAddressToData},
        // Just enough: 48 ticks to the data, 336 to the next address write.
        SettlingCase{"exact_minimum", 12, 3, 27, 0, SettlingRule::kAddressToData},
        SettlingCase{"one_access_short", 12, 2, 26, 3, SettlingRule::kAddressToData},
        // Address-to-data fine; both later writes too soon after a data write.
        SettlingCase{"data_to_next", 12, 6, 10, 2, SettlingRule::kDataToNextWrite}),
    [](const ::testing::TestParamInfo<SettlingCase>& test) { return test.param.name; });

TEST(StrictChipTest, ViolatingWriteIsLost) {
  Pc pc(PcSettings{.io_time = 4, .strict_opl = true});
  RecordingObserver observer;
  pc.add_observer(&observer);
  pc.outp(kStatus, 0x20);
  for (int i = 0; i < 20; ++i) pc.inp(kStatus);  // 84 ticks: enough
  pc.outp(kData, 0x11);
  pc.outp(kStatus, 0xB0);  // too soon after the data write: lost, the latch stays at 0x20
  for (int i = 0; i < 100; ++i) pc.inp(kStatus);
  pc.outp(kData, 0x22);
  EXPECT_EQ(pc.opl().settling_violations(), 1u);
  EXPECT_EQ(pc.opl().register_value(0xB0), 0x00);
  EXPECT_EQ(pc.opl().register_value(0x20), 0x22);
  EXPECT_EQ(observer.opl_writes.size(), 2u);
  EXPECT_EQ(pc.opl().first_violation()->port, kStatus);
}

TEST(AbsentChipTest, PortsReadOpenBusAndWritesGoNowhere) {
  Pc pc(PcSettings{.opl_present = false});
  RecordingObserver observer;
  pc.add_observer(&observer);
  write_chip_register(pc, 0x04, 0x80);
  EXPECT_EQ(pc.inp(kStatus), 0xFF);
  EXPECT_EQ(pc.inp(kData), 0xFF);
  EXPECT_TRUE(observer.opl_writes.empty());
}

}  // namespace
}  // namespace fmres::platform
