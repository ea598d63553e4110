/*
 * Checks how NoteFrequency turns a note, a bend and a bend range into the two frequency registers
 * of a channel, and checks the tables behind that. A small fixture object joins a recording
 * platform, a chip port and the converter. The case table states the exact byte pair for ordinary
 * notes, rounding limits and out-of-range input, and the later tests examine small bends and the
 * contents of the tables.
 */
#include "fm/note_frequency.h"

#include <gtest/gtest.h>

#include <vector>

#include "fm/recording_platform.h"

namespace fmres::fm {
namespace {

using testing::RecordingPlatform;
using testing::RegWrite;

class NoteFrequencyFixture {
 public:
  NoteFrequencyFixture() { chip.set_chip_io_base(RecordingPlatform::kBase); }
  RecordingPlatform pc;
  ChipPort chip{pc};
  // The tests set range after freq is built and expect the new value to count, so freq has to
  // refer to this member rather than keep a copy.
  int16_t range = 1;
  NoteFrequency freq{chip, range};
};

struct FreqCase {
  const char* what;
  int16_t note;
  uint16_t bend;
  int16_t range;
  uint8_t key_on;
  uint8_t a0;  // value written to 0xA0 + voice
  uint8_t b0;  // value written to 0xB0 + voice, also the result
};

class NoteFrequencyCaseTest : public ::testing::TestWithParam<FreqCase> {};

TEST_P(NoteFrequencyCaseTest, WritesBothFrequencyRegistersInOrder) {
  const FreqCase c = GetParam();
  for (const uint16_t voice : {uint16_t{0}, uint16_t{5}, uint16_t{8}}) {
    NoteFrequencyFixture f;
    f.range = c.range;
    const uint16_t result = f.freq.set_frequency(voice, c.note, c.bend, c.key_on);
    const std::vector<RegWrite> expected = {{static_cast<uint8_t>(0xA0 + voice), c.a0},
                                            {static_cast<uint8_t>(0xB0 + voice), c.b0}};
    EXPECT_EQ(f.pc.register_writes(), expected) << c.what << ", voice " << voice;
    EXPECT_EQ(result, c.b0) << c.what;
  }
}

// The expected bytes fit this rule: ((bend - 0x2000) >> 5) * range gives 1/256 semitones, 8 is
// added, and the sum is cut to 1/16 steps. So 0x20E0 gives 7 + 8 = 15, no step, and 0x2100 gives 8
// + 8 = 16, one step. The block is the octave minus 1, plus 1 for a marked entry; where that
// leaves -1, block 0 is used with the F-number halved, 0x2B2 to 0x159.
INSTANTIATE_TEST_SUITE_P(
    Notes, NoteFrequencyCaseTest,
    ::testing::Values(FreqCase{"middle C", 48, 0x2000, 1, 0x00, 0xB2, 0x0E},
                      FreqCase{"middle C keyed", 48, 0x2000, 1, 0x20, 0xB2, 0x2E},
                      FreqCase{"A 440", 57, 0x2000, 1, 0x20, 0x44, 0x32},
                      FreqCase{"lowest note halves", 0, 0x2000, 1, 0x20, 0x59, 0x21},
                      FreqCase{"marked entry lifts block -1", 11, 0x2000, 1, 0x20, 0x8B, 0x22},
                      FreqCase{"octave 1", 12, 0x2000, 1, 0x20, 0xB2, 0x22},
                      FreqCase{"first marked entry", 6, 0x3C00, 1, 0x00, 0x01, 0x02},
                      FreqCase{"highest note", 95, 0x2000, 1, 0x20, 0x8B, 0x3E},
                      FreqCase{"bent past the top", 95, 0x3FFF, 12, 0x20, 0xAF, 0x3E},
                      FreqCase{"note past the table", 115, 0x2000, 1, 0x20, 0xAF, 0x3E},
                      FreqCase{"largest note, full bend", 127, 0x3FFF, 12, 0x20, 0xAF, 0x3E},
                      FreqCase{"smallest note, bend 0", -128, 0x0000, 12, 0x20, 0x59, 0x21},
                      FreqCase{"negative note", -1, 0x2000, 1, 0x20, 0x59, 0x21},
                      FreqCase{"only the low byte counts", 0x0130, 0x2000, 1, 0x00, 0xB2, 0x0E},
                      FreqCase{"full bend down, range 2", 48, 0x0000, 2, 0x00, 0x67, 0x0E},
                      FreqCase{"255/256 semitone rounds up", 48, 0x3FFF, 1, 0x00, 0xDB, 0x0E},
                      FreqCase{"+32 at range 12: one step", 48, 0x2020, 12, 0x00, 0xB4, 0x0E},
                      FreqCase{"-1 at range 12: one step down", 48, 0x1FFF, 12, 0x00, 0xAF, 0x0E},
                      FreqCase{"-1 at range 8: nothing", 48, 0x1FFF, 8, 0x00, 0xB2, 0x0E},
                      FreqCase{"+8/256 rounds up", 48, 0x2100, 1, 0x00, 0xB4, 0x0E},
                      FreqCase{"+7/256 stays", 48, 0x20E0, 1, 0x00, 0xB2, 0x0E},
                      FreqCase{"-8/256 stays", 48, 0x1F00, 1, 0x00, 0xB2, 0x0E},
                      FreqCase{"-9/256 steps down", 48, 0x1EE0, 1, 0x00, 0xAF, 0x0E}));

// Dividing by 32 before multiplying by the range makes this hold: 31 / 32 is 0 whatever the range.
// Multiplying first would give 31 * 12 / 32 = 11 at range 12, enough to round up one step.
TEST(NoteFrequencyTest, BendsBelowOneThirtySecondChangeNothingAtAnyRange) {
  NoteFrequencyFixture f;
  for (int16_t range = 1; range <= 12; ++range) {
    f.range = range;
    for (uint16_t up = 1; up <= 31; ++up) {
      EXPECT_EQ(f.freq.set_frequency(0, 48, static_cast<uint16_t>(0x2000 + up), 0), 0x0E);
      EXPECT_EQ(f.pc.register_writes().front(), (RegWrite{0xA0, 0xB2}))
          << "range " << range << " bend +" << up;
      f.pc.clear();
    }
  }
}

TEST(NoteFrequencyTest, FnumTableMatchesItsCheckEntries) {
  NoteFrequencyFixture f;
  const auto& fnums = f.freq.f_numbers();
  // There are 16 entries per semitone. Entry 109 holds 1022; the next would be about 1026, too
  // large for ten bits, so it is stored halved and marked for the next block: 0xFC00 + 513 =
  // 0xFE01.
  const std::vector<std::pair<int, uint16_t>> checks = {
      {0, 0x02B2},         {16, 0x02DB},        {32, 0x0306},        {48, 0x0334},
      {64, 0x0365},        {80, 0x0399},        {96, 0x03CF},        {109, 0x03FE},
      {110, 0xFE01},       {112, 0xFC00 + 517}, {128, 0xFC00 + 547}, {144, 0xFC00 + 580},
      {160, 0xFC00 + 615}, {176, 0xFC00 + 651}, {191, 0xFC00 + 687}};
  for (const auto& [i, word] : checks) {
    EXPECT_EQ(fnums[i], word) << "entry " << i;
  }
}

TEST(NoteFrequencyTest, FnumTableRisesAndMarksOnlyTheTopEntries) {
  NoteFrequencyFixture f;
  const auto& fnums = f.freq.f_numbers();
  for (int i = 0; i < NoteFrequency::kFnumEntries; ++i) {
    const bool marked = (fnums[i] & NoteFrequency::kNextBlockMark) != 0;
    EXPECT_EQ(marked, i >= 110) << "entry " << i;
    const int fnum = fnums[i] & 0x3FF;
    EXPECT_TRUE(marked ? (fnum >= 513 && fnum <= 687) : (fnum >= 690 && fnum <= 1022)) << i;
    // Entry 110 is left out because halving makes the F-number fall there, from 1022 to 513,
    // though the pitch goes on rising.
    if (i > 0 && i != 110) {
      EXPECT_GT(fnum, fnums[i - 1] & 0x3FF) << "entry " << i;
    }
  }
  for (int n = 0; n < NoteFrequency::kNotes; ++n) {
    EXPECT_EQ(f.freq.note_octave()[n] * 12 + f.freq.note_semitone()[n], n);
    EXPECT_LT(f.freq.note_semitone()[n], 12);
  }
}

}  // namespace
}  // namespace fmres::fm
