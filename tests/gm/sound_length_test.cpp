// Sound lengths measured on the emulated chip: instruments built from register bytes whose
// envelopes the chip's rules fix, a double-voice and a fixed-note case, the lazy table, and the
// default chip against Nuked OPL3 at the chip's own rate on real instruments.
#include "gm/sound_length.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "fm/operator_parameters.h"
#include "gm/bank_file.h"
#include "gm/opl_registers.h"

namespace fmres::gm {
namespace {

constexpr uint32_t kSustains = std::numeric_limits<uint32_t>::max();

// A lone sine carrier (the modulator silent and added) with the given 0x20, 0x60 and 0x80 bytes.
Instrument sine(uint8_t avek, uint8_t attack_decay, uint8_t sustain_release) {
  OplVoiceRegisters r;
  r.modulator = {0x01, 0x3F, 0x00, 0x0F, 0x00};  // attack rate 0: never sounds
  r.carrier = {avek, 0x00, attack_decay, sustain_release, 0x00};
  r.feedback_connection = 0x01;
  Instrument ins;
  ins.present = true;
  ins.voices[0].timbre = timbre_from_registers(r);
  return ins;
}

// The carrier's output level at 63 (-47 dB).
Instrument quieter(Instrument ins) {
  ins.voices[0].timbre[fm::kTimbreParameters + fm::kParamOutputLevel] = 63;
  return ins;
}

constexpr uint8_t kHold = 0x21;   // sustain hold, multiple 1
constexpr uint8_t kDecay = 0x01;  // no hold: after the decay the release rate applies

TEST(SoundLengthTest, EnvelopesGiveTheLengthsTheChipsRulesFix) {
  const struct {
    const char* what;
    Instrument ins;
    bool sustains;
    bool releases;  // falls silent after key-off within the measured time
  } cases[] = {
      {"held at full level", sine(kHold, 0xF0, 0x08), true, true},
      {"held at -42 dB", sine(kHold, 0xF4, 0xE8), true, true},
      {"held at -93 dB (sustain level 15)", sine(kHold, 0xF4, 0xF8), false, true},
      {"held at -42 dB, 47 dB down (output level 63)", quieter(sine(kHold, 0xF4, 0xE8)), false,
       true},
      {"decays while held", sine(kDecay, 0xF4, 0xF6), false, true},
      {"never released (release rate 0)", sine(kHold, 0xF0, 0x00), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SoundLength l = measure_sound_length(c.ins);
    EXPECT_EQ(l.held_ms == kSustains, c.sustains) << l.held_ms;
    if (!c.sustains) {
      EXPECT_GT(l.held_ms, 0u);
    }
    EXPECT_EQ(l.release_ms < kMaxMeasuredMs, c.releases) << l.release_ms;
    EXPECT_GT(l.release_ms, 0u);
  }
}

TEST(SoundLengthTest, WhatNeverSoundsLastsNothing) {
  Instrument absent = sine(kHold, 0xF0, 0x08);
  absent.present = false;
  for (const Instrument& ins : {absent, sine(kHold, 0x00, 0x08) /* attack rate 0 */}) {
    const SoundLength l = measure_sound_length(ins);
    EXPECT_EQ(l.held_ms, 0u);
    EXPECT_EQ(l.release_ms, 0u);
  }
}

// Each step of the release rate doubles the speed of the release, on the chip as on the real one.
TEST(SoundLengthTest, EachReleaseRateStepHalvesTheRelease) {
  const SoundLengthMeter meter;
  uint32_t previous = 0;
  for (uint8_t rr = 3; rr <= 7; ++rr) {
    const uint32_t release = meter.measure(sine(kHold, 0xF0, rr)).release_ms;
    if (previous != 0) {
      EXPECT_NEAR(static_cast<double>(previous) / release, 2.0, 0.25) << "release rate " << int{rr};
    }
    previous = release;
  }
  // The same holds for the decay while the key is held.
  const double ratio = static_cast<double>(meter.measure(sine(kDecay, 0xF4, 0xF4)).held_ms) /
                       meter.measure(sine(kDecay, 0xF5, 0xF5)).held_ms;
  EXPECT_NEAR(ratio, 2.0, 0.25);
}

TEST(SoundLengthTest, ASecondVoiceAndTheFixedNoteCount) {
  const SoundLengthMeter meter;
  Instrument pair = sine(kDecay, 0xF6, 0xF6);                         // short
  pair.voices[1].timbre = sine(kDecay, 0xF3, 0xF3).voices[0].timbre;  // long
  const uint32_t first_alone = meter.measure(pair).held_ms;
  pair.double_voice = true;
  const uint32_t both = meter.measure(pair).held_ms;
  EXPECT_GT(both, first_alone * 4);
  EXPECT_EQ(both, meter.measure(sine(kDecay, 0xF3, 0xF3)).held_ms);

  // With rate scaling (0x10) the envelope runs faster the higher the note.
  Instrument scaled = sine(kDecay | 0x10, 0xF4, 0xF4);
  scaled.fixed_pitch = true;
  scaled.fixed_note = 24;
  const uint32_t low = meter.measure(scaled).held_ms;
  scaled.fixed_note = 96;
  const uint32_t high = meter.measure(scaled).held_ms;
  EXPECT_GT(low, high * 4);
  // A note offset moves the note the same way.
  scaled.fixed_note = 24;
  scaled.voices[0].note_offset = 72;
  EXPECT_EQ(meter.measure(scaled).held_ms, high);
}

// A note has sounded once its attack comes within 6 dB of its loudest point: at once (one 10 ms
// window) for the fastest attack, later the slower the attack; never for what never sounds.
TEST(SoundLengthTest, ANoteHasSoundedWhenItsAttackIsNearlyDone) {
  const SoundLengthMeter meter;
  const uint32_t fast = meter.measure(sine(kHold, 0xF0, 0x08)).sounded_ms;
  const uint32_t medium = meter.measure(sine(kHold, 0x80, 0x08)).sounded_ms;
  const uint32_t slow = meter.measure(sine(kHold, 0x50, 0x08)).sounded_ms;
  EXPECT_EQ(fast, 10u);
  EXPECT_GT(medium, fast);
  EXPECT_GT(slow, medium * 2);
  EXPECT_EQ(meter.measure(sine(kHold, 0x00, 0x08)).sounded_ms, 0u);
}

class FreedoomSoundLengthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto wad = find_freedoom_bank();
    if (wad.empty()) GTEST_SKIP() << "freedoom is not installed (apt-get install freedoom)";
    bank_ = read_bank(wad);
  }
  Bank bank_;
};

// With key scaling the piano's low notes ring far longer than its middle C: C1 is measured at its
// own pitch, and the silent drum that freedoom maps keys 55, 56, 58 and 60-69 to never sounds.
TEST_F(FreedoomSoundLengthTest, LowNotesRingLongerAndSilentDrumsLastNothing) {
  SoundLengthTable table(bank_);
  const SoundLength middle = table.melodic(0, 60);
  const SoundLength low = table.melodic(0, 24);
  EXPECT_GT(low.held_ms, middle.held_ms + 1000) << low.held_ms << " " << middle.held_ms;
  for (int key : {55, 56, 58, 60, 65, 69}) {
    EXPECT_TRUE(table.percussion(key).silent()) << key;
  }
  EXPECT_FALSE(table.percussion(36).silent());
}

TEST_F(FreedoomSoundLengthTest, TheTableMeasuresOnlyWhatIsAskedAndOnce) {
  SoundLengthTable table(bank_);
  EXPECT_EQ(table.measured(), 0);
  const SoundLength piano = table.melodic(0);
  table.melodic(0);
  const SoundLength kick = table.percussion(36);
  EXPECT_EQ(table.measured(), 2);
  EXPECT_EQ(piano.held_ms, measure_sound_length(bank_.melodic[0]).held_ms);
  EXPECT_EQ(kick.release_ms, measure_sound_length(bank_.percussion[36]).release_ms);
  // A piano decays while held and dies out soon after its release; an organ sustains.
  EXPECT_GT(piano.held_ms, 3000u);
  EXPECT_LT(piano.held_ms, 20000u);
  EXPECT_LT(piano.release_ms, 1000u);
  EXPECT_EQ(table.melodic(19).held_ms, kSustains);  // Church Organ

  // The same for the instruments of a song, named up front.
  const BankSoundLengths some =
      measure_sound_lengths(bank_, std::bitset<128>().set(0), std::bitset<128>().set(36));
  EXPECT_EQ(some.melodic[0].held_ms, piano.held_ms);
  EXPECT_EQ(some.percussion[36].release_ms, kick.release_ms);
  EXPECT_EQ(some.melodic[19].held_ms, 0u);      // not asked for
  EXPECT_EQ(table.percussion(60).held_ms, 0u);  // not in the bank
}

// The default chip keeps state for the whole process, so a song's instruments are measured
// together in one child process while a single one is measured in a process of its own. Both
// must give every instrument of the bank the same lengths, or a conversion would depend on which
// other instruments its song (or an earlier song of the batch) plays.
TEST_F(FreedoomSoundLengthTest, MeasuringTogetherEqualsMeasuringEachAlone) {
  const BankSoundLengths together = measure_sound_lengths(bank_);
  const SoundLengthMeter alone;
  for (size_t i = 0; i < 128; ++i) {
    SCOPED_TRACE(i);
    const SoundLength m = alone.measure(bank_.melodic[i]);
    EXPECT_EQ(together.melodic[i].held_ms, m.held_ms);
    EXPECT_EQ(together.melodic[i].release_ms, m.release_ms);
    const SoundLength p = alone.measure(bank_.percussion[i]);
    EXPECT_EQ(together.percussion[i].held_ms, p.held_ms);
    EXPECT_EQ(together.percussion[i].release_ms, p.release_ms);
  }
  // And a table filled ahead for some instruments holds those same lengths.
  SoundLengthTable table(bank_);
  table.measure_ahead(std::bitset<128>().set(0).set(30), std::bitset<128>().set(36));
  EXPECT_EQ(table.measured(), 3);
  EXPECT_EQ(table.melodic(30).release_ms, together.melodic[30].release_ms);
  EXPECT_EQ(table.percussion(36).held_ms, together.percussion[36].held_ms);
  EXPECT_EQ(table.measured(), 3);
}

// The default chip (cheap) against Nuked OPL3 at 49716 Hz (what renders use), on every 8th
// instrument of the bank: the same instruments sustain, and the lengths agree closely.
TEST_F(FreedoomSoundLengthTest, TheDefaultChipAgreesWithNukedAtTheChipsRate) {
  const SoundLengthMeter cheap;
  const SoundLengthMeter nuked({.backend = "nuked", .rate = 49'716});
  std::vector<double> deviations;
  for (int i = 0; i < 175; i += 8) {
    const Instrument& ins = i < 128 ? bank_.melodic[i] : bank_.percussion[i - 128 + 35];
    const SoundLength a = cheap.measure(ins), b = nuked.measure(ins);
    SCOPED_TRACE(ins.name);
    EXPECT_EQ(a.held_ms == kSustains, b.held_ms == kSustains);
    if (b.held_ms != kSustains && b.held_ms > 0) {
      deviations.push_back(std::abs(double(a.held_ms) - b.held_ms) / b.held_ms);
    }
    if (b.release_ms > 100) {
      deviations.push_back(std::abs(double(a.release_ms) - b.release_ms) / b.release_ms);
    }
  }
  ASSERT_GT(deviations.size(), 15u);
  std::sort(deviations.begin(), deviations.end());
  EXPECT_LT(deviations[deviations.size() / 2], 0.05);
  EXPECT_LT(deviations[deviations.size() * 9 / 10], 0.15);
}

}  // namespace
}  // namespace fmres::gm
