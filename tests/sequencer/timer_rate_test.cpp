/*
 * Checks the conversion from a MIDI time division and tempo to a timer divisor and interrupts per
 * tick. Each table row becomes one named test that compares both numbers exactly, so rounding
 * matters.
 */
#include "sequencer/timer_rate.h"

#include <gtest/gtest.h>

namespace fmres::sequencer {
namespace {

struct RateCase {
  // Becomes the test's name suffix, so it must be unique and hold no spaces or punctuation.
  const char* name;
  // With the top bit set, the high byte is negative frames per second and the low byte ticks per
  // frame.
  uint16_t division;
  int32_t usec;
  // Divisor, then interrupts per tick; the PIT counts divisor 0 as 65536 clocks.
  TimerRate expected;
};

class TimerRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(TimerRateTest, GivesTheDivisorAndInterruptsPerTick) {
  const RateCase& c = GetParam();
  EXPECT_EQ(timer_rate_for(c.division, c.usec), c.expected);
}

// Default96: 500 ms x 1194 clocks / 96 = 6218.75, truncated to 6218. Smpte2997 counts 29 as 30
// frames: 1194000 / (30 x 80) gives 497.
INSTANTIATE_TEST_SUITE_P(
    Divisions, TimerRateTest,
    ::testing::Values(
        RateCase{"Default96", 96, 500000, {6218, 1}},
        RateCase{"Default120", 120, 500000, {4975, 1}},
        RateCase{"Default480", 480, 500000, {1243, 1}},
        // Milliseconds are truncated before the multiplication: 999.999 ms counts as 999.
        RateCase{"MillisecondsTruncated", 96, 999999, {12425, 1}},
        // 597000 clocks per tick: 10 interrupts of 59700 clocks each.
        RateCase{"SlowTickSplit", 1, 500000, {59700, 10}},
        RateCase{"JustFitsOneInterrupt", 10, 548000, {65431, 1}},
        RateCase{"JustNeedsTwoInterrupts", 10, 549000, {32775, 2}},
        RateCase{"SlowestTempoAtDivisionOne", 1, 0xFFFFFF, {65463, 306}},
        RateCase{"TempoBelowOneMs", 96, 999, {0, 1}}, RateCase{"DivisionZero", 0, 500000, {0, 1}},
        RateCase{"ShortTickRaisedToMinimum", 20, 1000, {100, 1}},
        // Time code: 25 fps x 40 ticks per frame = 1000 ticks per second.
        RateCase{"Smpte25", 0xE728, 500000, {1194, 1}},
        RateCase{"Smpte24", 0xE818, 500000, {2072, 1}},
        RateCase{"Smpte2997", 0xE350, 500000, {497, 1}},
        RateCase{"Smpte30", 0xE250, 500000, {497, 1}},
        RateCase{"SmpteIgnoresTempo", 0xE728, 250, {1194, 1}},
        RateCase{"SmpteZeroTicksPerFrame", 0xE700, 500000, {0, 1}},
        RateCase{"SmpteOneTickPerFrame", 0xE801, 500000, {49750, 1}},
        RateCase{"SmpteRaisedToMinimum", 0x80FF, 500000, {100, 1}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace fmres::sequencer
