/*
 * Checks an FmCard from outside, by what it sends and what it remembers: RecordingPlatform logs
 * the port traffic that passes through Outchip, while state() and slotParams() expose the card's
 * own record. SoundColdInit opens the card, and until then the calls tried here do nothing beyond
 * storing the pitch range, so tests normally begin with reset(). Several empty the log again after
 * SetMode, which writes registers itself. Comparing whole write lists pins down the order as well
 * as the values.
 */
#include "fm/fmcard.h"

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
    card.SoundColdInit(RecordingPlatform::kBase);
    pc.clear();
  }
  std::vector<RegWrite> writes() const { return pc.register_writes(); }
  const FmState& st() const { return card.state(); }

  // Declaration order matters: chip is built on pc and card on chip, and C++ constructs members in
  // the order declared, so moving one breaks the chain.
  RecordingPlatform pc;
  Outchip chip{pc};
  FmCard card{chip};
};

// --- The reset ------------------------------------------------------------------------------

TEST_F(FmCardTest, ColdInitClearsTheChipThenSetsUpTheMelodicPiano) {
  EXPECT_EQ(card.SoundColdInit(0x388), 1);
  const std::vector<RegWrite> all = writes();
  constexpr size_t kBoardWrites = 6;
  constexpr size_t kCleared = 0xF5;  // registers 0x01-0xF5
  // Index 251 must hold the first write after the clear, and the strict comparison leaves at least
  // one more behind it, so all.back() below is a different write.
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
  EXPECT_EQ(st().modeVoices, 9);
  EXPECT_EQ(st().percussion, 0);
  EXPECT_EQ(st().PITCHRANGE, 1);
  EXPECT_EQ(st().modeWaveSel, 0x20);
  for (int v = 0; v < kMelodicVoices; ++v) {
    EXPECT_EQ(st().vPitchBend[v], 0x2000);
    EXPECT_EQ(st().voiceKeyOn[v], 0);
    EXPECT_EQ(st().voiceNote[v], 0);
  }
  for (const uint8_t volume : st().lVoiceVolume) {
    EXPECT_EQ(volume, 127);
  }
}

TEST_F(FmCardTest, ResetWithoutACardWritesTheSameRegisters) {
  card.SoundColdInit(0x388);
  const std::vector<RegWrite> withCard = writes();

  RecordingPlatform absent;
  // With 0xFF on every read no card is found and the result is 0, yet the registers are still
  // written in full, so a caller learns of the absence from the return value alone.
  absent.read_value = [](uint16_t) -> uint8_t { return 0xFF; };
  Outchip absentChip(absent);
  FmCard absentCard(absentChip);
  EXPECT_EQ(absentCard.SoundColdInit(0x388), 0);
  EXPECT_EQ(absent.register_writes(), withCard);
  EXPECT_EQ(absentCard.state().modeVoices, 9);
}

TEST_F(FmCardTest, ResetUndoesSettingsButKeepsTheLastFrequencyBytes) {
  reset();
  card.SetMode(1);
  card.SetGParam(1, 1, 1);
  card.SetPitchRange(12);
  card.SetVoiceVolume(3, 5);
  // This leaves 0x2E in bxRegister[0]: key bit 0x20, block 3 shifted left by two, and the
  // F-number's high bits 2. SoundWarmInit resets voiceKeyOn but not this byte, so the two disagree
  // until the voice is next updated.
  card.NoteOn(0, 60);
  card.SoundWarmInit();
  EXPECT_EQ(st().percussion, 0);
  EXPECT_EQ(st().amDepth, 0);
  EXPECT_EQ(st().PITCHRANGE, 1);
  EXPECT_EQ(st().lVoiceVolume[3], 127);
  EXPECT_EQ(st().voiceKeyOn[0], 0);
  EXPECT_EQ(st().bxRegister[0], 0x2E);  // rewritten only by the voice's next update
}

// --- Before the first cold initialisation ----------------------------------------------------

TEST_F(FmCardTest, NothingHappensBeforeColdInitExceptThePitchRange) {
  const std::array<uint16_t, 28> timbre{};
  card.SoundWarmInit();
  card.SetMode(1);
  card.SetWaveSel(1);
  card.SetGParam(1, 1, 1);
  card.SetVoiceTimbre(0, timbre.data());
  card.SetVoiceVolume(0, 10);
  card.SetVoicePitch(0, 0x3000);
  card.NoteOn(0, 60);
  card.NoteOff(0);
  card.NoteOn(8, 60);
  card.SetASlotParam(0, 8, 3);
  card.SetPitchRange(5);
  EXPECT_TRUE(pc.log.empty());
  FmState expected;
  expected.PITCHRANGE = 5;
  EXPECT_EQ(st().voiceNote, expected.voiceNote);
  EXPECT_EQ(st().vPitchBend, expected.vPitchBend);
  EXPECT_EQ(st().bxRegister, expected.bxRegister);
  EXPECT_EQ(st().lVoiceVolume, expected.lVoiceVolume);
  EXPECT_EQ(st().percussion, 0);
  EXPECT_EQ(st().modeVoices, 0);
  EXPECT_EQ(st().amDepth, 0);
  EXPECT_EQ(st().modeWaveSel, 0);
  EXPECT_EQ(st().PITCHRANGE, 5);
  EXPECT_EQ(card.slotParams().paramSlot()[0][8], 0);
}

// --- Clamping and voice ranges ---------------------------------------------------------------

TEST_F(FmCardTest, PitchRangeIsHeldWithinOneToTwelve) {
  // The argument is unsigned, so 0xFFFF counts as a large range and is held at 12, while 0 is
  // raised to 1.
  for (const auto& [given, stored] : std::vector<std::pair<uint16_t, int16_t>>{
           {0, 1}, {1, 1}, {7, 7}, {12, 12}, {13, 12}, {0xFFFF, 12}}) {
    card.SetPitchRange(given);
    EXPECT_EQ(st().PITCHRANGE, stored) << given;
  }
}

struct VoiceCase {
  int16_t mode;
  uint16_t voice;
  bool volume;  // SetVoiceVolume acts
  bool pitch;   // SetVoicePitch acts
};

class VoiceRangeTest : public FmCardTest, public ::testing::WithParamInterface<VoiceCase> {};

TEST_P(VoiceRangeTest, OperationsIgnoreVoicesOutsideTheMode) {
  const VoiceCase c = GetParam();
  reset();
  card.SetMode(c.mode);
  pc.clear();
  card.SetVoiceVolume(c.voice, 200);
  EXPECT_EQ(!pc.log.empty(), c.volume) << "volume, voice " << c.voice;
  if (c.volume) {
    EXPECT_EQ(st().lVoiceVolume[c.voice], 127);
  }
  pc.clear();
  card.SetVoicePitch(c.voice, 0x4000);
  EXPECT_EQ(!pc.log.empty(), c.pitch) << "pitch, voice " << c.voice;
  if (c.pitch) {
    EXPECT_EQ(st().vPitchBend[c.voice], 0x3FFF);
    EXPECT_EQ(writes().size(), 2u);
  }
}

// In mode 0 both calls stop after voice 8. In mode 1 volume reaches voice 10 but pitch ends at 6,
// so voices 7, 9 and 10 expect true for one and false for the other.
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
  // The 12 is subtracted in 16 bits, a negative result is raised to 0, and the signed low byte is
  // stored: 300 - 12 = 288 = 0x120 leaves 32. The lowest pitch wraps round to 32756 = 0x7FF4,
  // escapes the floor, and is stored as 0xF4 = -12, so voiceNote can hold a negative number.
  for (const auto& [pitch, note] : std::vector<std::pair<int16_t, int8_t>>{
           {5, 0}, {12, 0}, {60, 48}, {107, 95}, {-32768, -12}, {300, 32}}) {
    card.NoteOn(0, pitch);
    EXPECT_EQ(st().voiceNote[0], note) << pitch;
    EXPECT_EQ(st().voiceKeyOn[0], 0x20);
  }
}

TEST_F(FmCardTest, MelodicNoteOffClearsOnlyTheKeyBit) {
  reset();
  card.NoteOn(4, 69);
  // Note 57 has F-number 0x244 in block 4. Its high bits and block share 0xB4 with the key bit,
  // which is why NoteOff needs the stored byte: 0x32 less 0x20 is 0x12.
  EXPECT_EQ(writes(), (std::vector<RegWrite>{{0xA4, 0x44}, {0xB4, 0x32}}));
  pc.clear();
  card.NoteOff(4);
  EXPECT_EQ(writes(), (std::vector<RegWrite>{{0xB4, 0x12}}));
  EXPECT_EQ(st().voiceKeyOn[4], 0);
}

TEST_F(FmCardTest, BendRetunesAHeldNoteAndKeepsItOn) {
  reset();
  card.SetPitchRange(2);
  card.NoteOn(0, 60);
  pc.clear();
  // A bend of 0 is the full range downwards, here two semitones, so note 48 sounds as 46 with
  // F-number 0x267. The voice's stored note and key bit are reused, so a held note stays on and a
  // released one stays off.
  card.SetVoicePitch(0, 0);
  EXPECT_EQ(writes(), (std::vector<RegWrite>{{0xA0, 0x67}, {0xB0, 0x2E}}));
  card.NoteOff(0);
  pc.clear();
  card.SetVoicePitch(0, 0x2000);
  EXPECT_EQ(writes(), (std::vector<RegWrite>{{0xA0, 0xB2}, {0xB0, 0x0E}}));
}

TEST_F(FmCardTest, GlobalParametersKeepTheirLowBytes) {
  reset();
  // 0x100 has a zero low byte, so amDepth stays 0 although the argument is nonzero; vibDepth alone
  // sets 0x40 in register 0xBD.
  card.SetGParam(0x100, 1, 0);
  EXPECT_EQ(st().amDepth, 0);
  EXPECT_EQ(st().vibDepth, 1);
  EXPECT_EQ(writes(), (std::vector<RegWrite>{{0xBD, 0x40}, {0x08, 0x00}}));
}

// --- Drums -----------------------------------------------------------------------------------

TEST_F(FmCardTest, PercussiveModeTunesTheDrumChannels) {
  reset();
  card.NoteOn(7, 50);  // a held melodic note on channel 7 keeps its key bit
  pc.clear();
  card.SetMode(1);
  // SetMode(1) overwrites the notes of channels 8 and 7 with a fixed pair seven semitones apart,
  // so pitch 50 played earlier on voice 7 is lost while its key bit survives.
  EXPECT_EQ(st().voiceNote[8], 24);
  EXPECT_EQ(st().voiceNote[7], 31);
  EXPECT_EQ(st().vPitchBend[7], 0x2000);
  EXPECT_EQ(st().vPitchBend[8], 0x2000);
  const std::vector<RegWrite> all = writes();
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[0].reg, 0xA8);
  EXPECT_EQ(all[1], (RegWrite{0xB8, 0x06}));  // driver note 24: block 1, key off
  EXPECT_EQ(all[2].reg, 0xA7);
  EXPECT_EQ(all[3].value & 0x20, 0x20);
  EXPECT_EQ(all.back(), (RegWrite{0xBD, 0x20}));
  EXPECT_EQ(st().modeVoices, 11);
}

struct DrumCase {
  uint16_t voice;
  uint8_t keyBit;
};

class DrumTest : public FmCardTest, public ::testing::WithParamInterface<DrumCase> {};

TEST_P(DrumTest, StrikeSetsAndReleaseClearsOnlyTheDrumsKeyBit) {
  const DrumCase c = GetParam();
  reset();
  card.SetMode(1);
  card.NoteOn(10, 40);  // hi-hat already on: bits add up
  card.NoteOn(10, 40);
  pc.clear();
  card.NoteOn(c.voice, 36);  // 36 is the tom-tom's tuning already: nothing retunes
  // One write to 0xBD carries the mode bit, the hi-hat that is already on and the new drum, for
  // example 0x20 | 0x01 | 0x04 = 0x25 for voice 8. Losing the earlier bits would silence the
  // hi-hat or leave percussive mode.
  EXPECT_EQ(writes(),
            (std::vector<RegWrite>{{0xBD, static_cast<uint8_t>(0x20 | 0x01 | c.keyBit)}}));
  pc.clear();
  card.NoteOff(c.voice);
  const auto remaining = static_cast<uint8_t>(c.voice == 10 ? 0x20 : 0x21);
  EXPECT_EQ(writes(), (std::vector<RegWrite>{{0xBD, remaining}}));
  EXPECT_EQ(st().voiceKeyOn, (std::array<uint8_t, 9>{}));
}

INSTANTIATE_TEST_SUITE_P(Drums, DrumTest,
                         ::testing::Values(DrumCase{7, 0x08}, DrumCase{8, 0x04}, DrumCase{9, 0x02},
                                           DrumCase{10, 0x01}));

TEST_F(FmCardTest, BassDrumSetsChannelSixThenItsKey) {
  reset();
  card.SetMode(1);
  pc.clear();
  card.NoteOn(6, 60);
  // Voice 6 uses its channel for pitch and 0xBD for the key, in that order. Bit 0x20 stays clear
  // in 0xB6, so voiceKeyOn[6] remains 0 and release needs just the 0xBD write.
  EXPECT_EQ(writes(), (std::vector<RegWrite>{{0xA6, 0xB2}, {0xB6, 0x0E}, {0xBD, 0x30}}));
  EXPECT_EQ(st().voiceKeyOn[6], 0);
  pc.clear();
  card.NoteOff(6);
  EXPECT_EQ(writes(), (std::vector<RegWrite>{{0xBD, 0x20}}));
}

TEST_F(FmCardTest, TomTomRetunesChannelsEightAndSevenOnlyForANewNote) {
  reset();
  card.SetMode(1);
  pc.clear();
  // Pitch 40 becomes note 28 on channel 8 and 28 + 7 = 35 on channel 7. Two writes per channel
  // plus the key make five; the repeat at the same note needs the key alone.
  card.NoteOn(8, 40);
  std::vector<uint8_t> regs;
  for (const RegWrite& w : writes()) regs.push_back(w.reg);
  EXPECT_EQ(regs, (std::vector<uint8_t>{0xA8, 0xB8, 0xA7, 0xB7, 0xBD}));
  EXPECT_EQ(st().voiceNote[8], 28);
  EXPECT_EQ(st().voiceNote[7], 35);
  pc.clear();
  card.NoteOn(8, 40);
  EXPECT_EQ(writes().size(), 1u);
  // A note above 127 never equals the stored signed byte, so it retunes every time.
  for (int i = 0; i < 2; ++i) {
    pc.clear();
    card.NoteOn(8, 12 + 200);
    EXPECT_EQ(writes().size(), 5u);
    EXPECT_EQ(st().voiceNote[8], static_cast<int8_t>(200 - 256));
  }
}

TEST_F(FmCardTest, VoicesBelowSixStayMelodicInPercussiveMode) {
  reset();
  card.SetMode(1);
  pc.clear();
  card.NoteOn(5, 60);
  EXPECT_EQ(writes(), (std::vector<RegWrite>{{0xA5, 0xB2}, {0xB5, 0x2E}}));
  // Back in mode 0, voices 9 and 10 are no longer drums, so the same numbers that strike in mode 1
  // must now leave the ports untouched.
  card.SetMode(0);
  pc.clear();
  card.NoteOn(9, 60);
  card.NoteOff(10);
  card.NoteOn(11, 60);
  card.NoteOff(0xFFFF);
  EXPECT_TRUE(pc.log.empty());
}

// --- Timbres and wave select -----------------------------------------------------------------

std::array<uint16_t, 28> sample_timbre() {
  // Two blocks of 13 words, one per slot, are followed by two wave selects. The 0x100 in each
  // block word shows that high bytes are dropped: 0x101 is stored as 1.
  std::array<uint16_t, 28> t{};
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
  card.SetVoiceTimbre(1, t.data());
  const auto& rows = card.slotParams().paramSlot();
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(rows[1][i], static_cast<uint8_t>(t[i])) << i;
    EXPECT_EQ(rows[4][i], static_cast<uint8_t>(t[13 + i])) << i;
  }
  EXPECT_EQ(rows[1][13], 3);
  EXPECT_EQ(rows[4][13], 2);
  const auto image = pc.register_image();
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
  card.SetMode(1);
  // auto takes a copy here, so the snapshot keeps its values when the timbre is loaded and the
  // loop can reveal a change to a slot outside the drum's own.
  const auto before = card.slotParams().paramSlot();
  pc.clear();
  const auto t = sample_timbre();
  card.SetVoiceTimbre(c.voice, t.data());
  const auto& rows = card.slotParams().paramSlot();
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

// Slots 14 and 13 are the modulators of channels 8 and 7, so loading them also sets 0xC8 or 0xC7.
// Slots 16 and 17 are the carriers of those channels and must leave the shared feedback register
// alone.
INSTANTIATE_TEST_SUITE_P(Drums, DrumTimbreTest,
                         ::testing::Values(DrumTimbreCase{7, 16, -1}, DrumTimbreCase{8, 14, 0xC8},
                                           DrumTimbreCase{9, 17, -1},
                                           DrumTimbreCase{10, 13, 0xC7}));

TEST_F(FmCardTest, ModeChangeRestoresTheBuiltInSets) {
  reset();
  const auto builtIn = card.slotParams().paramSlot();
  const auto t = sample_timbre();
  card.SetVoiceTimbre(0, t.data());
  card.SetVoiceTimbre(1, nullptr);  // no timbre: ignored
  // Mode 0 is already in force, yet the call reloads the built-in parameters, so timbres have to
  // be sent again after SetMode.
  card.SetMode(0);
  EXPECT_EQ(card.slotParams().paramSlot(), builtIn);
}

TEST_F(FmCardTest, WaveSelectChangeClearsEveryWaveRegister) {
  reset();
  auto t = sample_timbre();
  card.SetVoiceTimbre(0, t.data());
  pc.clear();
  card.SetWaveSel(1);
  const std::vector<RegWrite> all = writes();
  // One zero goes to each of the 18 slots before register 0x01 is written. The offsets skip
  // 0x06-0x07 and 0x0E-0x0F, so a slot number cannot simply be added to 0xE0.
  ASSERT_EQ(all.size(), 19u);
  const uint8_t offsets[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x09, 0x0A,
                             0x0B, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
  for (int slot = 0; slot < kSlots; ++slot) {
    EXPECT_EQ(all[slot], (RegWrite{static_cast<uint8_t>(0xE0 + offsets[slot]), 0}));
  }
  EXPECT_EQ(all[18], (RegWrite{0x01, 0x20}));
  pc.clear();
  card.SetWaveSel(0);
  EXPECT_EQ(writes().back(), (RegWrite{0x01, 0x00}));
  card.SetVoiceVolume(0, 64);  // a level write does not touch wave select
  EXPECT_EQ(pc.register_image()[0xE0], 0);
}

TEST_F(FmCardTest, VolumeWritesOnlyTheVoicesLevelRegisters) {
  reset();
  // Voice 2 owns slots 2 and 5, and both level registers are written. Volume scales the carrier,
  // whose attenuation becomes 31; scaling the modulator as well would change the timbre with the
  // volume.
  card.SetVoiceVolume(2, 64);
  // Slot 2 is an FM modulator and keeps its level; slot 5 is the carrier.
  EXPECT_EQ(writes(), (std::vector<RegWrite>{{0x42, 0x4F}, {0x45, 31}}));
}

}  // namespace
}  // namespace fmres::fm
