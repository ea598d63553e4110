// The timer service on the emulated PC: pacing of the BIOS time of day at any divisor, the
// countdown to the callback, its lateness rule, and installation.
#include "timer/timer_service.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/devices/clock.h"
#include "platform/firmware/bios.h"
#include "platform/pc.h"

namespace fmres::timer {
namespace {

using platform::FarPtr;
using platform::Ticks;

constexpr uint16_t kTimerStackEnd = 0x0200;  // TIMER_STACK fills the data segment's first bytes
constexpr FarPtr kTimeOfDay{0x0040, 0x006C};
constexpr uint16_t kUnclaimedPort = 0x80;

// What the callback does on one call: spend `takes` ticks, optionally arm the countdown, return.
struct Step {
  uint16_t takes = 0;
  uint16_t returns = 1;
  int32_t starttimeout = -1;  // start_countdown(value) inside the callback when >= 0
};

struct Call {
  Ticks entry;
  Ticks exit;
};

class TimerServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ProgramImage image;
    image.code_bytes = 0x100;
    image.zeroed_data_bytes = kTimerStackEnd;
    image.stack_bytes = 0x400;
    const platform::ProgramLayout layout = pc.load_client(image);
    service.define_routines({layout.code_segment, 0x0010});
    const uint16_t flags = pc.save_flags_and_disable();  // as inside a service call
    service.install();
    pc.restore_flags(flags);
  }

  // Sets the rate and returns the clock at which its period starts (the high-byte write).
  Ticks set_rate(uint16_t divisor) {
    const Ticks before = pc.now();
    service.set_rate(divisor);
    period_start = before + 2 * platform::kTicksPerPitClock;
    period = platform::pit_clocks(divisor == 0 ? 0x10000 : divisor);
    return period_start;
  }
  Ticks tick_time(uint64_t n) const { return period_start + n * period; }
  uint64_t tick_of(Ticks t) const { return (t - period_start) / period; }

  uint32_t bios_count() {
    uint32_t count = 0;
    for (uint16_t i = 4; i-- > 0;) {
      count = count << 8 | pc.peek(kTimeOfDay.offset_by(i));
    }
    return count;
  }

  // The callback: runs the next step of the script (later calls return a long count).
  uint16_t callback() {
    const Ticks entry = pc.now();
    EXPECT_TRUE(pc.registers().interrupts_enabled());
    EXPECT_EQ(pc.registers().ss, service.callback_data_segment());
    const Step step = calls.size() < script.size() ? script[calls.size()] : Step{0, 60000, -1};
    const Ticks until = tick_time(tick_of(entry) + step.takes);
    while (pc.now() < until) {
      pc.inp(kUnclaimedPort);
    }
    if (step.starttimeout >= 0) {
      service.start_countdown(static_cast<uint16_t>(step.starttimeout));
    }
    calls.push_back({entry, pc.now()});
    return step.returns;
  }

  platform::Pc pc;
  TimerService service{pc, [this] { return callback(); }, kTimerStackEnd};
  Ticks period_start = 0;
  Ticks period = platform::pit_clocks(0x10000);
  std::vector<Step> script;
  std::vector<Call> calls;
};

struct PacingCase {
  const char* name;
  uint16_t divisor;
  std::vector<bool> passed_on;  // ticks 1, 2, ... that reach the BIOS
};

class PacingTest : public TimerServiceTest, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(PacingTest, BiosGetsTheTicksWhereTheSumOfDivisorsCarries) {
  const PacingCase& c = GetParam();
  set_rate(c.divisor);
  std::vector<bool> passed_on;
  for (uint64_t n = 1; n <= c.passed_on.size(); ++n) {
    const uint32_t before = bios_count();
    pc.wait_until(tick_time(n));
    passed_on.push_back(bios_count() != before);
  }
  EXPECT_EQ(passed_on, c.passed_on);
  EXPECT_TRUE(calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Divisors, PacingTest,
                         ::testing::Values(PacingCase{"Standard", 0, {1, 1, 1, 1, 1}},
                                           PacingCase{"Quarter", 0x4000, {0, 0, 0, 1, 0, 0, 0, 1}},
                                           PacingCase{
                                               "ThreeQuarters", 0xC000, {0, 1, 1, 1, 0, 1, 1, 1}}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(TimerServiceTest, RateChangeKeepsTheRunningSum) {
  set_rate(0x4000);
  pc.wait_until(tick_time(2));  // accumulated_pit_clocks = 0x8000
  ASSERT_EQ(service.accumulated_pit_clocks(), 0x8000);
  set_rate(0xC000);
  std::vector<bool> passed_on;
  for (uint64_t n = 1; n <= 4; ++n) {
    const uint32_t before = bios_count();
    pc.wait_until(tick_time(n));
    passed_on.push_back(bios_count() != before);
  }
  // Sums 0x14000, 0x10000, 0xC000, 0x18000: carries on ticks 1, 2 and 4.
  EXPECT_EQ(passed_on, (std::vector<bool>{true, true, false, true}));
}

struct ArmCase {
  const char* name;
  int32_t starttimeout;  // -1: no start_countdown after installation
  uint64_t first_call_tick;
};

class CountdownTest : public TimerServiceTest, public ::testing::WithParamInterface<ArmCase> {};

TEST_P(CountdownTest, FirstCallComesOnTheArmedTick) {
  const ArmCase& c = GetParam();
  set_rate(100);
  if (c.starttimeout >= 0) {
    service.start_countdown(static_cast<uint16_t>(c.starttimeout));
  }
  pc.wait_until(tick_time(c.first_call_tick - 1));
  EXPECT_TRUE(calls.empty());
  pc.wait_until(tick_time(c.first_call_tick));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(tick_of(calls[0].entry), c.first_call_tick);
}

INSTANTIATE_TEST_SUITE_P(Counts, CountdownTest,
                         ::testing::Values(ArmCase{"One", 1, 1}, ArmCase{"Ten", 10, 10},
                                           ArmCase{"Zero", 0, 65536},
                                           ArmCase{"NeverArmed", -1, 65536}),
                         [](const auto& test) { return std::string(test.param.name); });

struct LatenessCase {
  const char* name;
  std::vector<Step> script;
  // For each later call: the tick on which it starts, counted from the first call's tick, or -1
  // for "at once", on the very clock the call before it returned.
  std::vector<int64_t> next_calls;
};

class LatenessTest : public TimerServiceTest, public ::testing::WithParamInterface<LatenessCase> {};

TEST_P(LatenessTest, NextCallFollowsTheScheduleOrComesAtOnce) {
  const LatenessCase& c = GetParam();
  script = c.script;
  set_rate(1000);
  service.start_countdown(1);
  pc.wait_until(tick_time(40));
  ASSERT_GE(calls.size(), c.next_calls.size() + 1);
  const uint64_t first = tick_of(calls[0].entry);
  for (size_t i = 0; i < c.next_calls.size(); ++i) {
    SCOPED_TRACE(i + 1);
    if (c.next_calls[i] < 0) {
      EXPECT_EQ(calls[i + 1].entry, calls[i].exit);
    } else {
      EXPECT_GT(calls[i + 1].entry, calls[i].exit);
      EXPECT_EQ(tick_of(calls[i + 1].entry) - first, static_cast<uint64_t>(c.next_calls[i]));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, LatenessTest,
    ::testing::Values(
        // Takes 3 ticks and asks for 5: the next call 2 ticks after it returns, on schedule.
        LatenessCase{"OnSchedule", {{3, 5}, {0, 4}}, {5, 9}},
        // Takes 5 and asks for 3: again at once; the 2 overdue ticks are dropped.
        LatenessCase{"OverdueRunsAtOnce", {{5, 3}, {0, 2}}, {-1, 7}},
        LatenessCase{"ZeroRunsAtOnce", {{0, 0}, {0, 0}, {1, 2}}, {-1, -1, 2}},
        // Arming the countdown inside the callback reads back as lateness.
        LatenessCase{"StartTimeoutInsideRunsAtOnce", {{0, 1, 10}, {0, 3}}, {-1, 3}},
        LatenessCase{"NestedTicksDoNotCallBack", {{12, 20}}, {20}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(TimerServiceTest, CallbackGivesTheInterruptedRegistersBack) {
  set_rate(1000);
  service.start_countdown(2);
  pc.registers().bx = 0x1234;
  pc.registers().bp = 0xBEEF;
  const platform::Registers before = pc.registers();
  pc.wait_until(tick_time(3));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(pc.registers(), before);
  EXPECT_EQ(service.in_callback(), 0);
  EXPECT_EQ(service.saved_ss(), before.ss);
}

TEST_F(TimerServiceTest, UninstallRestoresTheVectorAndTheStandardRate) {
  EXPECT_EQ(service.previous_handler(), platform::Bios::kTimerHandler);
  EXPECT_EQ(pc.get_vector(8), service.handler_address());
  set_rate(0x4000);
  const uint16_t flags = pc.save_flags_and_disable();
  service.uninstall();
  pc.restore_flags(flags);
  EXPECT_EQ(pc.get_vector(8), platform::Bios::kTimerHandler);
  EXPECT_EQ(pc.pit().divisor(), 0);
  EXPECT_EQ(service.divisor_pit_clocks(), 0x4000);  // the words keep their values
}

}  // namespace
}  // namespace fmres::timer
