// Track merge by absolute time, song end, and waits of any length.
#include <gtest/gtest.h>

#include "sequencer/sequencer_fixture.h"

namespace fmres::testing {
namespace {

using Calls = std::vector<std::string>;
using MergeTest = SequencerTest;

TEST_F(MergeTest, TiesGoToTheLowerTrackAndTheMergeFollowsTime) {
  // Track 0: notes at 0 and 10. Track 1: notes at 0, 10 and 15. Track 2: a note at 10.
  start(smf(
      1, 96,
      {cat({{0x00, 0x90, 0x30, 0x64, 0x0A, 0x90, 0x31, 0x64}, kEndOfTrack}),
       cat({{0x00, 0x91, 0x40, 0x64, 0x0A, 0x91, 0x41, 0x64, 0x05, 0x91, 0x42, 0x64}, kEndOfTrack}),
       cat({{0x0A, 0x92, 0x50, 0x64}, kEndOfTrack})}));
  EXPECT_EQ(timer.countdown_interrupts(), 10);
  EXPECT_EQ(seq.on_timer(), 5);
  EXPECT_EQ(fm.calls, (Calls{"on 0 49", "on 1 65", "vol 2 100", "on 2 80"}));
  EXPECT_EQ(seq.now_ticks(), 15);
  EXPECT_EQ(seq.current_track(), 1);
  // Tracks 0 and 2 ended at time 10 and wait as "never".
  EXPECT_EQ(seq.running_status(0), 0x2F);
  EXPECT_EQ(seq.next_event_ticks(0), 0x7FFFFFFF);
  EXPECT_EQ(seq.next_event_ticks(2), 0x7FFFFFFF);
  fm.calls.clear();
  EXPECT_EQ(seq.on_timer(), 1);
  EXPECT_EQ(fm.calls, (Calls{"on 1 66"}));
  EXPECT_EQ(seq.song_ended(), 1);
  EXPECT_EQ(seq.playing(), 0);
  EXPECT_EQ(timer.divisor_pit_clocks(), 0);
}

TEST_F(MergeTest, FirstPassStartsWithTrackZeroWhateverItsTime) {
  // Track 0's note 480 ticks in sounds at once; track 1's note at 100 comes 100 ticks later.
  start(smf(1, 96,
            {cat({{0x83, 0x60, 0x90, 0x3C, 0x64, 0x0A, 0x90, 0x3E, 0x64}, kEndOfTrack}),
             cat({{0x64, 0x91, 0x40, 0x64}, kEndOfTrack})}));
  EXPECT_EQ(seq.next_event_ticks(0), 490);
  EXPECT_EQ(timer.countdown_interrupts(), 100);
  EXPECT_EQ(seq.on_timer(), 390);
  EXPECT_EQ(fm.calls, (Calls{"vol 1 100", "on 1 64"}));
}

TEST_F(MergeTest, NegativeTimeDifferenceCountsAsZero) {
  // A delta of 0xFFFFFFFF is -1 as a signed 32-bit time: the next note follows at once.
  play(smf(1, 96,
           {cat({{0x00, 0x90, 0x3C, 0x64, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3E, 0x64, 0x05,
                  0x90, 0x40, 0x64},
                 kEndOfTrack})}));
  EXPECT_EQ(fm.calls.back(), "on 0 62");
  EXPECT_EQ(timer.countdown_interrupts(), 5);  // from time -1 to 4
}

struct WaitCase {
  const char* name;
  uint16_t division;
  uint32_t gap;                  // ticks between the two notes
  std::vector<uint16_t> pieces;  // the counts handed to the timer, in order
};

class LongWaitTest : public SequencerTest, public ::testing::WithParamInterface<WaitCase> {};

// Every gap is waited in full, in pieces of at most 65535 interrupts that touch neither the file
// nor the chip; the note comes after the last piece.
TEST_P(LongWaitTest, WaitsEveryInterrupt) {
  const WaitCase& c = GetParam();
  start(smf(1, c.division,
            {cat({{0x00, 0x90, 0x3C, 0x64},
                  vlq(c.gap),
                  {0x90, 0x3E, 0x64},
                  {0x01, 0x90, 0x40, 0x64},
                  kEndOfTrack})}));
  std::vector<uint16_t> pieces{timer.countdown_interrupts()};
  while (fm.calls.empty() && pieces.size() < 100) {
    const uint16_t next = seq.on_timer();
    if (fm.calls.empty()) {
      pieces.push_back(next);
    }
  }
  EXPECT_EQ(pieces, c.pieces);
  EXPECT_EQ(fm.calls, (Calls{"on 0 62"}));
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, LongWaitTest,
    ::testing::Values(WaitCase{"Short", 96, 100, {100}},
                      WaitCase{"LargestPiece", 96, 65535, {65535}},
                      WaitCase{"JustOver", 96, 65536, {65535, 1}},
                      WaitCase{"Gap65536Plus100", 96, 65636, {65535, 101}},
                      WaitCase{"ThreePieces", 96, 131080, {65535, 65535, 10}},
                      // Division 1 at the default tempo: ten interrupts per tick.
                      WaitCase{"SlowTicks", 1, 7000, {65535, 4465}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(MergeTest, SlowTicksMultiplyEveryDelay) {
  start(smf(1, 1, {cat({{0x00, 0x90, 0x3C, 0x64, 0x03, 0x90, 0x3E, 0x64}, kEndOfTrack})}));
  EXPECT_EQ(timer.divisor_pit_clocks(), 59700);
  EXPECT_EQ(seq.interrupts_per_tick(), 10);
  EXPECT_EQ(timer.countdown_interrupts(), 30);
}

TEST_F(MergeTest, SongStartDropsAPendingPiece) {
  start(
      smf(1, 96, {cat({{0x00, 0x90, 0x3C, 0x64}, vlq(200000), {0x90, 0x3E, 0x64}, kEndOfTrack})}));
  ASSERT_GT(seq.pending_wait_interrupts(), 0u);
  start(smf(1, 96, {cat({{0x00, 0x90, 0x3C, 0x64, 0x05, 0x90, 0x3E, 0x64}, kEndOfTrack})}));
  EXPECT_EQ(seq.pending_wait_interrupts(), 0u);
  EXPECT_EQ(seq.on_timer(), 1);
  EXPECT_EQ(fm.calls, (Calls{"on 0 62"}));
}

}  // namespace
}  // namespace fmres::testing
