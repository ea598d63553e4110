/*
 * Drives an FmCard through its public calls and checks two results: the ordered register writes
 * that RecordingPlatform captures behind ChipPort, and the state and slot parameters the card
 * keeps. The usual pattern is to cold-reset the card, clear the log, make a call and compare the
 * exact write list, so an extra or reordered write fails just like a wrong value. cold_reset has
 * to come first because the card otherwise ignores its setters and notes, the pitch bend range
 * excepted. The parameterised suites repeat the pattern over voice numbers and drums.
 */
#include "fm/fm_driver.h"

#include <gtest/gtest.h>

#include <vector>

#include "fm/recording_platform.h"

namespace fmres::fm {
namespace {

using testing::RecordingPlatform;
using testing::RegWrite;

class FmCardTest : public ::testing::Test {
 protected:
  // Cold-initialises the card and forgets the reset's port accesses.
  void reset() {
    card.cold_reset(RecordingPlatform::kBase);
    pc.clear();
  }
  std::vector<RegWrite> writes() const { return pc.register_writes(); }
  const FmState& st() const { return card.state(); }

  RecordingPlatform pc;
  ChipPort chip{pc};
  FmCard card{chip};
};

// --- The reset ------------------------------------------------------------------------------

TEST_F(FmCardTest, ColdInitClearsTheChipThenSetsUpTheMelodicPiano) {
  EXPECT_EQ(card.cold_reset(0x388), 1);
  const std::vector<RegWrite> all = writes();
  constexpr size_t kBoardWrites = 6;
  constexpr size_t kCleared = 0xF5;  // registers 0x01-0xF5
  ASSERT_GT(all.size(), kBoardWrites + kCleared + 1);
  for (size_t i = 0; i < kCleared; ++i) {
    ASSERT_EQ(all[kBoardWrites + i], (RegWrite{static_cast<uint8_t>(i + 1), 0})) << i;
  }
  EXPECT_EQ(all[kBoardWrites + kCleared], (RegWrite{0x04, 0x06}));
  EXPECT_EQ(all.back(), (RegWrite{0x01, 0x20}));  // wave select enabled last

  const auto image = pc.register_image();
  EXPECT_EQ(image[0xBD], 0x00);
  EXPECT_EQ(image[0x08], 0x00);
  EXPECT_EQ(image[0x04], 0x06);
  EXPECT_EQ(st().voice_count, 9);
  EXPECT_EQ(st().percussive, 0);
  EXPECT_EQ(st().pitch_bend_range, 1);
  EXPECT_EQ(st().wave_select_enable, 0x20);
  for (int v = 0; v < kMelodicVoices; ++v) {
    EXPECT_EQ(st().voice_pitch_bend[v], limits::kNoPitchBend);
    EXPECT_EQ(st().voice_key_on[v], 0);
    EXPECT_EQ(st().voice_note[v], 0);
  }
  for (const uint8_t volume : st().voice_volume) {
    EXPECT_EQ(volume, 127);
  }
}

TEST_F(FmCardTest, ResetWithoutACardWritesTheSameRegisters) {
  card.cold_reset(0x388);
  const std::vector<RegWrite> withCard = writes();

  RecordingPlatform absent;
  // Every port read yields 0xFF here, which makes cold_reset return 0. The chip still gets the
  // identical write sequence and voice_count still becomes 9, so failed detection does not cut the
  // set-up short.
  absent.read_value = [](uint16_t) -> uint8_t { return 0xFF; };
  ChipPort absentChip(absent);
  FmCard absentCard(absentChip);
  EXPECT_EQ(absentCard.cold_reset(0x388), 0);
  EXPECT_EQ(absent.register_writes(), withCard);
  EXPECT_EQ(absentCard.state().voice_count, 9);
}

TEST_F(FmCardTest, ResetUndoesSettingsButKeepsTheLastFrequencyBytes) {
  reset();
  card.set_mode(1);
  card.set_global_parameters(1, 1, 1);
  card.set_pitch_bend_range(12);
  card.set_voice_volume(3, 5);
  // Pitch 60 is stored as note 48: octave 4 gives block 3, and F-number 0x2B2 has high bits 2, so
  // register 0xB0 gets 0x20 | 3 << 2 | 2 = 0x2E. After the warm reset voice_key_on[0] is 0 while
  // this byte still carries the key bit, so the byte does not tell whether a note sounds.
  card.note_on(0, 60);
  card.warm_reset();
  EXPECT_EQ(st().percussive, 0);
  EXPECT_EQ(st().deep_tremolo, 0);
  EXPECT_EQ(st().pitch_bend_range, 1);
  EXPECT_EQ(st().voice_volume[3], 127);
  EXPECT_EQ(st().voice_key_on[0], 0);
  EXPECT_EQ(st().key_block_register[0], 0x2E);  // rewritten only by the voice's next update
}

// --- Before the first cold initialisation ----------------------------------------------------

TEST_F(FmCardTest, NothingHappensBeforeColdInitExceptThePitchRange) {
  const std::array<uint16_t, limits::kTimbreWords> timbre{};
  card.warm_reset();
  card.set_mode(1);
  card.set_wave_select(1);
  card.set_global_parameters(1, 1, 1);
  card.set_voice_timbre(0, timbre.data());
  card.set_voice_volume(0, 10);
  card.set_voice_pitch_bend(0, 0x3000);
  card.note_on(0, 60);
  card.note_off(0);
  card.note_on(8, 60);
  card.set_slot_parameter(0, 8, 3);
  card.set_pitch_bend_range(5);
  EXPECT_TRUE(pc.log.empty());
  // The empty log rules out port access; comparing with a default FmState also catches a call that
  // changes the card's memory without writing to the chip.
  FmState expected;
  expected.pitch_bend_range = 5;
  EXPECT_EQ(st().voice_note, expected.voice_note);
  EXPECT_EQ(st().voice_pitch_bend, expected.voice_pitch_bend);
  EXPECT_EQ(st().key_block_register, expected.key_block_register);
  EXPECT_EQ(st().voice_volume, expected.voice_volume);
  EXPECT_EQ(st().percussive, 0);
  EXPECT_EQ(st().voice_count, 0);
  EXPECT_EQ(st().deep_tremolo, 0);
  EXPECT_EQ(st().wave_select_enable, 0);
  EXPECT_EQ(st().pitch_bend_range, 5);
  EXPECT_EQ(card.slot_parameters().parameters()[0][8], 0);
}

// --- Clamping and voice ranges ---------------------------------------------------------------

TEST_F(FmCardTest, PitchRangeIsHeldWithinOneToTwelve) {
  // 0xFFFF has to be compared as unsigned: read as a signed 16-bit number it is -1 and would land
  // on 1 instead of 12.
  for (const auto& [given, stored] : std::vector<std::pair<uint16_t, int16_t>>{
           {0, 1}, {1, 1}, {7, 7}, {12, 12}, {13, 12}, {0xFFFF, 12}}) {
    card.set_pitch_bend_range(given);
    EXPECT_EQ(st().pitch_bend_range, stored) << given;
  }
}

struct VoiceCase {
  int16_t mode;
  uint16_t voice;
  bool volume;  // set_voice_volume acts
  bool pitch;   // set_voice_pitch_bend acts
};

class VoiceRangeTest : public FmCardTest, public ::testing::WithParamInterface<VoiceCase> {};

TEST_P(VoiceRangeTest, OperationsIgnoreVoicesOutsideTheMode) {
  const VoiceCase c = GetParam();
  reset();
  card.set_mode(c.mode);
  pc.clear();
  card.set_voice_volume(c.voice, 200);
  EXPECT_EQ(!pc.log.empty(), c.volume) << "volume, voice " << c.voice;
  // The guard is needed because voice 0xFFFF lies far outside the arrays; for a rejected voice the
  // empty log is the whole check.
  if (c.volume) {
    EXPECT_EQ(st().voice_volume[c.voice], 127);
  }
  pc.clear();
  card.set_voice_pitch_bend(c.voice, 0x4000);
  EXPECT_EQ(!pc.log.empty(), c.pitch) << "pitch, voice " << c.voice;
  if (c.pitch) {
    EXPECT_EQ(st().voice_pitch_bend[c.voice], 0x3FFF);
    EXPECT_EQ(writes().size(), 2u);
  }
}

// Percussive mode accepts volume for voices 0-10 but bend only up to 6, so voice 7 is where the
// two limits part. Voice 0xFFFF would slip under an upper limit if it were treated as signed -1.
INSTANTIATE_TEST_SUITE_P(
    Modes, VoiceRangeTest,
    ::testing::Values(VoiceCase{0, 0, true, true}, VoiceCase{0, 6, true, true},
                      VoiceCase{0, 7, true, true}, VoiceCase{0, 8, true, true},
                      VoiceCase{0, 9, false, false}, VoiceCase{0, 11, false, false},
                      VoiceCase{0, 0xFFFF, false, false}, VoiceCase{1, 5, true, true},
                      VoiceCase{1, 6, true, true}, VoiceCase{1, 7, true, false},
                      VoiceCase{1, 9, true, false}, VoiceCase{1, 10, true, false},
                      VoiceCase{1, 11, false, false}, VoiceCase{1, 0xFFFF, false, false}));

TEST_F(FmCardTest, NoteNumbersAreTwelveBelowMidiAndNeverNegative) {
  reset();
  // Each pitch loses 12 in 16-bit arithmetic, negative results become 0, and the low byte is kept
  // as signed. So 5 - 12 = -7 gives 0, and 300 - 12 = 288 = 0x120 gives 0x20 = 32. -32768 - 12
  // wraps to 32756 = 0x7FF4, which passes the zero check, and its low byte 0xF4 is stored as -12.
  for (const auto& [pitch, note] : std::vector<std::pair<int16_t, int8_t>>{
           {5, 0}, {12, 0}, {60, 48}, {107, 95}, {-32768, -12}, {300, 32}}) {
    card.note_on(0, pitch);
    EXPECT_EQ(st().voice_note[0], note) << pitch;
    EXPECT_EQ(st().voice_key_on[0], 0x20);
  }
}

TEST_F(FmCardTest, MelodicNoteOffClearsOnlyTheKeyBit) {
  reset();
  card.note_on(4, 69);
  // 69 is note 57, whose F-number is 580 = 0x244 in block 4: low byte 0x44, then 0x20 | 4 << 2 | 2
  // = 0x32. Note-off rewrites just the second register, 0x32 without 0x20 = 0x12, so the pitch
  // holds while the sound is released.
  EXPECT_EQ(writes(), (std::vector<RegWrite>{{0xA4, 0x44}, {0xB4, 0x32}}));
  pc.clear();
  card.note_off(4);
  EXPECT_EQ(writes(), (std::vector<RegWrite>{{0xB4, 0x12}}));
  EXPECT_EQ(st().voice_key_on[4], 0);
}

TEST_F(FmCardTest, BendRetunesAHeldNoteAndKeepsItOn) {
  reset();
  card.set_pitch_bend_range(2);
  card.note_on(0, 60);
  pc.clear();
  // Bend 0 at range 2 lowers note 48 by two semitones to 46, F-number 615 = 0x267 in block 3. The
  // stored key state supplies bit 0x20, so the later bend after note-off writes 0x0E and does not
  // restart the note.
  card.set_voice_pitch_bend(0, 0);
  EXPECT_EQ(writes(), (std::vector<RegWrite>{{0xA0, 0x67}, {0xB0, 0x2E}}));
  card.note_off(0);
  pc.clear();
  card.set_voice_pitch_bend(0, limits::kNoPitchBend);
  EXPECT_EQ(writes(), (std::vector<RegWrite>{{0xA0, 0xB2}, {0xB0, 0x0E}}));
}

TEST_F(FmCardTest, GlobalParametersKeepTheirLowBytes) {
  reset();
  card.set_global_parameters(0x100, 1, 0);
  EXPECT_EQ(st().deep_tremolo, 0);
  EXPECT_EQ(st().deep_vibrato, 1);
  EXPECT_EQ(writes(), (std::vector<RegWrite>{{0xBD, 0x40}, {0x08, 0x00}}));
}

// --- Drums -----------------------------------------------------------------------------------

TEST_F(FmCardTest, PercussiveModeTunesTheDrumChannels) {
  reset();
  card.note_on(7, 50);  // a held melodic note on channel 7 keeps its key bit
  pc.clear();
  card.set_mode(1);
  // Entering percussive mode gives channel 8 note 24 and channel 7 a note seven higher, 24 + 7 =
  // 31. Channel 8 is written first, which fixes what all[0] to all[3] hold below.
  EXPECT_EQ(st().voice_note[8], 24);
  EXPECT_EQ(st().voice_note[7], 31);
  EXPECT_EQ(st().voice_pitch_bend[7], limits::kNoPitchBend);
  EXPECT_EQ(st().voice_pitch_bend[8], limits::kNoPitchBend);
  const std::vector<RegWrite> all = writes();
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[0].reg, 0xA8);
  EXPECT_EQ(all[1], (RegWrite{0xB8, 0x06}));  // driver note 24: block 1, key off
  EXPECT_EQ(all[2].reg, 0xA7);
  EXPECT_EQ(all[3].value & 0x20, 0x20);
  EXPECT_EQ(all.back(), (RegWrite{0xBD, 0x20}));
  EXPECT_EQ(st().voice_count, 11);
}

struct DrumCase {
  uint16_t voice;
  uint8_t keyBit;
};

class DrumTest : public FmCardTest, public ::testing::WithParamInterface<DrumCase> {};

TEST_P(DrumTest, StrikeSetsAndReleaseClearsOnlyTheDrumsKeyBit) {
  const DrumCase c = GetParam();
  reset();
  card.set_mode(1);
  card.note_on(10, 40);  // hi-hat already on: bits add up
  card.note_on(10, 40);
  pc.clear();
  card.note_on(c.voice, 36);  // 36 is the tom-tom's tuning already: nothing retunes
  // Drum keys share register 0xBD with the percussive-mode bit 0x20, so a strike must merge with
  // the bits already set: for voice 7, 0x20 | 0x01 | 0x08 = 0x29. Pitch 36 maps to note 24,
  // channel 8's current note.
  EXPECT_EQ(writes(),
            (std::vector<RegWrite>{{0xBD, static_cast<uint8_t>(0x20 | 0x01 | c.keyBit)}}));
  pc.clear();
  card.note_off(c.voice);
  const auto remaining = static_cast<uint8_t>(c.voice == 10 ? 0x20 : 0x21);
  EXPECT_EQ(writes(), (std::vector<RegWrite>{{0xBD, remaining}}));
  EXPECT_EQ(st().voice_key_on, (std::array<uint8_t, limits::kMelodicVoices>{}));
}

INSTANTIATE_TEST_SUITE_P(Drums, DrumTest,
                         ::testing::Values(DrumCase{7, 0x08}, DrumCase{8, 0x04}, DrumCase{9, 0x02},
                                           DrumCase{10, 0x01}));

TEST_F(FmCardTest, BassDrumSetsChannelSixThenItsKey) {
  reset();
  card.set_mode(1);
  pc.clear();
  card.note_on(6, 60);
  // The pitch goes out before the strike, so the drum starts at its new frequency. 0xB6 gets 0x0E
  // without 0x20 because the key lives in 0xBD, where 0x20 | 0x10 = 0x30 sounds the drum.
  EXPECT_EQ(writes(), (std::vector<RegWrite>{{0xA6, 0xB2}, {0xB6, 0x0E}, {0xBD, 0x30}}));
  EXPECT_EQ(st().voice_key_on[6], 0);
  pc.clear();
  card.note_off(6);
  EXPECT_EQ(writes(), (std::vector<RegWrite>{{0xBD, 0x20}}));
}

TEST_F(FmCardTest, TomTomRetunesChannelsEightAndSevenOnlyForANewNote) {
  reset();
  card.set_mode(1);
  pc.clear();
  card.note_on(8, 40);
  std::vector<uint8_t> regs;
  for (const RegWrite& w : writes()) regs.push_back(w.reg);
  EXPECT_EQ(regs, (std::vector<uint8_t>{0xA8, 0xB8, 0xA7, 0xB7, 0xBD}));
  EXPECT_EQ(st().voice_note[8], 28);
  EXPECT_EQ(st().voice_note[7], 35);
  pc.clear();
  card.note_on(8, 40);
  EXPECT_EQ(writes().size(), 1u);
  // A note above 127 never equals the stored signed byte, so it retunes every time.
  for (int i = 0; i < 2; ++i) {
    pc.clear();
    card.note_on(8, 12 + 200);
    EXPECT_EQ(writes().size(), 5u);
    EXPECT_EQ(st().voice_note[8], static_cast<int8_t>(200 - 256));
  }
}

TEST_F(FmCardTest, VoicesBelowSixStayMelodicInPercussiveMode) {
  reset();
  card.set_mode(1);
  pc.clear();
  card.note_on(5, 60);
  EXPECT_EQ(writes(), (std::vector<RegWrite>{{0xA5, 0xB2}, {0xB5, 0x2E}}));
  card.set_mode(0);
  pc.clear();
  card.note_on(9, 60);
  card.note_off(10);
  card.note_on(11, 60);
  card.note_off(0xFFFF);
  EXPECT_TRUE(pc.log.empty());
}

// --- Timbres and wave select -----------------------------------------------------------------

std::array<uint16_t, limits::kTimbreWords> sample_timbre() {
  // Words 0-12 describe the first slot, 13-25 the second, and 26-27 hold their wave selects. A
  // one-slot drum takes its parameters from the first block of 13.
  std::array<uint16_t, limits::kTimbreWords> t{};
  for (int i = 0; i < 26; ++i) t[i] = static_cast<uint16_t>(0x100 + i);  // high bytes dropped
  t[2] = 5;   // feedback of the first slot
  t[12] = 0;  // additive
  t[26] = 3;
  t[27] = 0x106;  // wave select keeps two bits: 2
  return t;
}

TEST_F(FmCardTest, TimbreLoadsBothSlotsOfAMelodicVoice) {
  reset();
  const auto t = sample_timbre();
  card.set_voice_timbre(1, t.data());
  const auto& rows = card.slot_parameters().parameters();
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(rows[1][i], static_cast<uint8_t>(t[i])) << i;
    EXPECT_EQ(rows[4][i], static_cast<uint8_t>(t[13 + i])) << i;
  }
  EXPECT_EQ(rows[1][13], 3);
  EXPECT_EQ(rows[4][13], 2);
  const auto image = pc.register_image();
  // Feedback 5 sits in bits 1-3, and bit 0 is the inverse of word 12: 0 there gives 1, so the
  // register holds 10 | 1 = 0x0B.
  EXPECT_EQ(image[0xC1], (5 << 1) | 1);
  EXPECT_EQ(image[0xE1], 3);  // wave select is enabled after a reset
  EXPECT_EQ(image[0xE4], 2);
}

struct DrumTimbreCase {
  uint16_t voice;
  uint8_t slot;
  int feedbackReg;  // -1: a carrier slot, words 2 and 12 have no effect
};

class DrumTimbreTest : public FmCardTest, public ::testing::WithParamInterface<DrumTimbreCase> {};

TEST_P(DrumTimbreTest, OneSlotDrumsLoadOnlyTheirSlot) {
  const DrumTimbreCase c = GetParam();
  reset();
  card.set_mode(1);
  const auto before = card.slot_parameters().parameters();
  pc.clear();
  const auto t = sample_timbre();
  card.set_voice_timbre(c.voice, t.data());
  const auto& rows = card.slot_parameters().parameters();
  for (int slot = 0; slot < kSlots; ++slot) {
    if (slot != c.slot) {
      EXPECT_EQ(rows[slot], before[slot]) << "slot " << slot;
    }
  }
  EXPECT_EQ(rows[c.slot][1], static_cast<uint8_t>(t[1]));
  bool wroteFeedback = false;
  for (const RegWrite& w : writes()) wroteFeedback |= (w.reg >= 0xC0 && w.reg <= 0xC8);
  EXPECT_EQ(wroteFeedback, c.feedbackReg >= 0);
  if (c.feedbackReg >= 0) {
    EXPECT_EQ(pc.register_image()[c.feedbackReg], (5 << 1) | 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Drums, DrumTimbreTest,
                         ::testing::Values(DrumTimbreCase{7, 16, -1}, DrumTimbreCase{8, 14, 0xC8},
                                           DrumTimbreCase{9, 17, -1},
                                           DrumTimbreCase{10, 13, 0xC7}));

TEST_F(FmCardTest, ModeChangeRestoresTheBuiltInSets) {
  reset();
  const auto builtIn = card.slot_parameters().parameters();
  const auto t = sample_timbre();
  card.set_voice_timbre(0, t.data());
  card.set_voice_timbre(1, nullptr);  // no timbre: ignored
  card.set_mode(0);
  EXPECT_EQ(card.slot_parameters().parameters(), builtIn);
}

TEST_F(FmCardTest, WaveSelectChangeClearsEveryWaveRegister) {
  reset();
  auto t = sample_timbre();
  card.set_voice_timbre(0, t.data());
  pc.clear();
  card.set_wave_select(1);
  const std::vector<RegWrite> all = writes();
  // 18 slots plus the enable register make 19 writes. The wave registers go to 0 even though wave
  // select was already on, so slot 0 loses the wave 3 that the timbre gave it.
  ASSERT_EQ(all.size(), 19u);
  const uint8_t offsets[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x09, 0x0A,
                             0x0B, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
  for (int slot = 0; slot < kSlots; ++slot) {
    EXPECT_EQ(all[slot], (RegWrite{static_cast<uint8_t>(0xE0 + offsets[slot]), 0}));
  }
  EXPECT_EQ(all[18], (RegWrite{0x01, 0x20}));
  pc.clear();
  card.set_wave_select(0);
  EXPECT_EQ(writes().back(), (RegWrite{0x01, 0x00}));
  card.set_voice_volume(0, 64);  // a level write does not touch wave select
  EXPECT_EQ(pc.register_image()[0xE0], 0);
}

TEST_F(FmCardTest, VolumeWritesOnlyTheVoicesLevelRegisters) {
  reset();
  // Voice 2 is slots 2 and 5. Both level registers are rewritten, but in an FM pair the
  // modulator's level shapes the tone rather than the loudness, so volume 64 of 127 changes just
  // the carrier, to attenuation 31 of a possible 63.
  card.set_voice_volume(2, 64);
  // Slot 2 is an FM modulator and keeps its level; slot 5 is the carrier.
  EXPECT_EQ(writes(), (std::vector<RegWrite>{{0x42, 0x4F}, {0x45, 31}}));
}

}  // namespace
}  // namespace fmres::fm
