/*
 * Checks how a slot store turns operator parameters and shared voice state into chip register
 * writes, by decoding the port log of a recording fake. A test either stores values through the
 * slot store, which can write to the chip at once, or sets fields of the state directly and then
 * asks for a rewrite. The decoded writes, or the last value left in each register, are compared
 * with worked numbers. Changing the state alone writes nothing, so such a change needs a following
 * write call to show. Tests that care about one step clear the log just before it.
 */
#include "fm/slot_parameters.h"

#include <gtest/gtest.h>

#include <vector>

#include "fm/recording_platform.h"
#include "fm/voice_slots.h"

namespace fmres::fm {
namespace {

using testing::RecordingPlatform;
using testing::RegWrite;

// A slot store wired to a recording chip, with a voice state the test sets directly.
class SlotParametersTest : public ::testing::Test {
 protected:
  SlotParametersTest() {
    // The fake's register_writes() decodes kBase and kBase + 1 by default, so the chip port must
    // use that base for its writes to be seen.
    chip.set_chip_io_base(RecordingPlatform::kBase);
    // 127 is the neutral volume: the stored output level goes to the chip unchanged, so scaling
    // shows when a test lowers a voice.
    state.voice_volume.fill(127);
  }
  std::vector<RegWrite> writes() const { return pc.register_writes(); }

  // Members are built in this order: chip takes pc, and slots takes chip and state, so each must
  // stay below what it refers to.
  RecordingPlatform pc;
  ChipPort chip{pc};
  FmState state;
  SlotParameters slots{chip, state};
};

// --- Register image of the built-in sets ----------------------------------------------------

struct ImageRow {
  // An index from 0 to 17, not a register offset; expect_slot_image() translates it.
  uint8_t slot;
  // Expected bytes of the four operator registers at 0x20, 0x40, 0x60 and 0x80 plus the slot's
  // offset.
  uint8_t r20, r40, r60, r80;
};

// The image holds -1 for a register that was not written, so a missing write fails here just like
// a wrong value.
void expect_slot_image(const std::array<int, 256>& image, const ImageRow& row, const char* mode) {
  // The chip's operator offsets have gaps where slot numbers have none: slot 5 is at offset 5, but
  // slot 6 is at offset 8.
  const uint8_t off = opl2::kSlotOffset[row.slot];
  EXPECT_EQ(image[0x20 + off], row.r20) << mode << " slot " << int{row.slot};
  EXPECT_EQ(image[0x40 + off], row.r40) << mode << " slot " << int{row.slot};
  EXPECT_EQ(image[0x60 + off], row.r60) << mode << " slot " << int{row.slot};
  EXPECT_EQ(image[0x80 + off], row.r80) << mode << " slot " << int{row.slot};
  // Wave select has to be written as 0, since leaving the register untouched would show -1.
  EXPECT_EQ(image[0xE0 + off], 0) << mode << " slot " << int{row.slot};
}

// 0x4F holds key scale level 1 in its top two bits and output level 15 below them. The slot number
// 0 is overwritten for each slot in the loop below.
constexpr ImageRow kPianoModulatorImage{0, 0x01, 0x4F, 0xF1, 0x53};
constexpr ImageRow kPianoCarrierImage{0, 0x11, 0x00, 0xF2, 0x74};

// Both modes load into the same store, so the percussive pass also shows that the drum sets
// replace the piano left in slots 12 to 17 by the melodic pass.
TEST_F(SlotParametersTest, BuiltInSetsGiveTheKnownRegisterImage) {
  for (const uint8_t percussive : {uint8_t{0}, uint8_t{1}}) {
    const char* mode = percussive != 0 ? "percussive" : "melodic";
    state.percussive = percussive;
    // Without this, a register the percussive load failed to write would still show its melodic
    // value in the image.
    pc.clear();
    slots.load_default_operators();
    const auto image = pc.register_image();
    // In percussive mode slots 12 to 17 belong to the drums and are checked separately below.
    const int pianoSlots = percussive != 0 ? 12 : kSlots;
    for (uint8_t slot = 0; slot < pianoSlots; ++slot) {
      ImageRow row = opl2::kSlotIsCarrier[slot] ? kPianoCarrierImage : kPianoModulatorImage;
      row.slot = slot;
      expect_slot_image(image, row, mode);
    }
    // Register 0xC0 holds feedback from bit 1 up and the inverted connection in bit 0: feedback 3
    // with FM gives 3 << 1 = 6.
    std::array<int, kMelodicVoices> channels = {6, 6, 6, 6, 6, 6, 6, 6, 6};
    if (percussive != 0) {
      for (const ImageRow& row : {ImageRow{12, 0x00, 0x0B, 0xA8, 0x4C},     // bass drum mod.
                                  ImageRow{15, 0x00, 0x00, 0xD6, 0x4F},     // bass drum carrier
                                  ImageRow{16, 0x0C, 0x00, 0xF8, 0xB5},     // snare drum
                                  ImageRow{14, 0x04, 0x00, 0xF7, 0xB5},     // tom-tom
                                  ImageRow{17, 0x01, 0x00, 0xF5, 0xB5},     // cymbal
                                  ImageRow{13, 0x01, 0x00, 0xF7, 0xB5}}) {  // hi-hat
        expect_slot_image(image, row, mode);
      }
      // The bass drum on channel 6 is an FM pair without feedback. Channels 7 and 8 carry two
      // one-slot drums each, and there bit 0 is set for additive output.
      channels[6] = 0x00;
      channels[7] = 0x01;
      channels[8] = 0x01;
    }
    for (int ch = 0; ch < kMelodicVoices; ++ch) {
      EXPECT_EQ(image[0xC0 + ch], channels[ch]) << mode << " channel " << ch;
    }
  }
}

// Slots 1 and 4 are the modulator and the carrier of channel 1. The feedback register 0xC1 exists
// once per channel, so it appears in the modulator's list and not in the carrier's. Both lists
// begin with the chip-wide registers 0xBD and 0x08.
TEST_F(SlotParametersTest, WholeSlotWriteOrderSkipsFeedbackOnCarriers) {
  slots.write_all_parameters(1);
  slots.write_all_parameters(4);
  std::vector<uint8_t> regs;
  for (const RegWrite& w : writes()) regs.push_back(w.reg);
  const std::vector<uint8_t> expected = {0xBD, 0x08, 0x41, 0xC1, 0x61, 0x81, 0x21, 0xE1,
                                         0xBD, 0x08, 0x44, 0x64, 0x84, 0x24, 0xE4};
  EXPECT_EQ(regs, expected);
}

TEST_F(SlotParametersTest, CharLoaderNeverReadsAFourteenthByte) {
  OperatorSet withWave = kPianoModulator;
  withWave[kParamWaveSelect] = 2;
  // The array's last element says 2 while the separate wave argument says 0; the stored 0 shows
  // that the argument decides.
  slots.set_slot_from_bytes(0, withWave.data(), 0);
  EXPECT_EQ(slots.parameters()[0][kParamWaveSelect], 0);
  const std::array<uint16_t, kTimbreParameters> words{};
  slots.set_slot(0, words.data(), 7);
  EXPECT_EQ(slots.parameters()[0][kParamWaveSelect], 3);  // wave select keeps its two bits
}

// --- Volume scaling ---------------------------------------------------------------------------

struct VolumeCase {
  // From 0, silent, to 127, full.
  uint8_t volume;
  // Output levels are attenuations: 0 is loudest and 63 is silent.
  uint8_t stored;
  uint8_t written;
};

class VolumeScalingTest : public SlotParametersTest,
                          public ::testing::WithParamInterface<VolumeCase> {};

// The expected values scale the loudness, 63 minus the stored level, by volume / 127 and round to
// the nearest whole number. For stored 15 at volume 64, 48 * 64 / 127 is 24.19, so 24 remains and
// 63 - 24 = 39 is written.
TEST_P(VolumeScalingTest, CarrierLevelFollowsTheVoiceVolume) {
  const VolumeCase c = GetParam();
  slots.set_slot_parameter(3, kParamOutputLevel, c.stored);  // carrier of voice 0, p0 = 0
  state.voice_volume[0] = c.volume;
  // Storing the level already wrote to 0x43, so the log is cleared to leave just the rescaled
  // write.
  pc.clear();
  slots.write_scaling_and_level(3);
  EXPECT_EQ(writes(), (std::vector<RegWrite>{{0x43, c.written}}));
}

// At volume 1 even the loudest stored level gives 63 / 127 = 0.496, which rounds to 0 and writes
// 63, silence.
INSTANTIATE_TEST_SUITE_P(Examples, VolumeScalingTest,
                         ::testing::Values(VolumeCase{127, 0, 0}, VolumeCase{127, 15, 15},
                                           VolumeCase{127, 32, 32}, VolumeCase{127, 63, 63},
                                           VolumeCase{64, 0, 31}, VolumeCase{64, 15, 39},
                                           VolumeCase{64, 32, 47}, VolumeCase{64, 63, 63},
                                           VolumeCase{32, 0, 47}, VolumeCase{32, 15, 51},
                                           VolumeCase{32, 32, 55}, VolumeCase{32, 63, 63},
                                           VolumeCase{1, 0, 63}, VolumeCase{1, 15, 63},
                                           VolumeCase{1, 32, 63}, VolumeCase{0, 0, 63}));

// Scaling must start from the stored level each time. Level 20 at volume 64 writes 63 - 22 = 41;
// if that were stored, the next pass at 127 would write 41 instead of 20.
TEST_F(SlotParametersTest, ScalingNeverAccumulates) {
  slots.set_slot_parameter(3, kParamOutputLevel, 20);
  for (const int volume : {64, 127, 10, 127}) {
    state.voice_volume[0] = static_cast<uint8_t>(volume);
    slots.write_scaling_and_level(3);
  }
  EXPECT_EQ(writes().back(), (RegWrite{0x43, 20}));
  EXPECT_EQ(slots.parameters()[3][kParamOutputLevel], 20);
}

TEST_F(SlotParametersTest, KeyScaleLevelSpillsIntoTheByte) {
  slots.set_slot_parameter(3, kParamKeyScaleLevel, 5);  // 5 << 6 keeps only bit 6
  EXPECT_EQ(writes().back(), (RegWrite{0x43, 0x40}));
}

// Which voice's volume a slot follows: voice -1 means none (an FM modulator keeps its level).
struct FollowCase {
  uint8_t percussive;
  uint8_t slot;
  // 1 for FM, 0 for additive, where the modulator is heard directly and so needs the voice's
  // volume too.
  uint8_t fmConnection;
  int voice;
};

class FollowTest : public SlotParametersTest, public ::testing::WithParamInterface<FollowCase> {};

// Silences one voice at a time with the others at 127. With stored level 0, the loudest, the slot
// reads 63 when the silent voice is its own and 0 otherwise, so following a wrong or a second
// voice fails.
TEST_P(FollowTest, SlotFollowsExactlyItsOwningVoice) {
  const FollowCase c = GetParam();
  state.percussive = c.percussive;
  slots.set_slot_parameter(c.slot, kParamFmConnection, c.fmConnection);
  slots.set_slot_parameter(c.slot, kParamOutputLevel, 0);
  for (int voice = 0; voice < kPercussiveVoices; ++voice) {
    state.voice_volume.fill(127);
    state.voice_volume[voice] = 0;
    EXPECT_EQ(slots.scaled_output_level(c.slot), voice == c.voice ? 63 : 0)
        << "slot " << int{c.slot} << " with voice " << voice << " silent";
  }
}

// The mode matters as well as the connection: slot 13 with connection 1 follows no voice in
// melodic mode, but as the hi-hat it follows voice 10. Slots 16 and 17 likewise move from their
// channel's carrier role to voices 7 and 9.
INSTANTIATE_TEST_SUITE_P(
    Rules, FollowTest,
    ::testing::Values(FollowCase{0, 0, 1, -1}, FollowCase{0, 0, 0, 0},  // FM vs additive
                      FollowCase{0, 3, 1, 0},                           // carriers always
                      FollowCase{0, 12, 0, 6}, FollowCase{0, 13, 0, 7}, FollowCase{0, 14, 0, 8},
                      FollowCase{0, 15, 1, 6}, FollowCase{0, 16, 1, 7}, FollowCase{0, 17, 1, 8},
                      FollowCase{0, 13, 1, -1},                           // melodic modulator
                      FollowCase{1, 12, 1, -1}, FollowCase{1, 12, 0, 6},  // bass drum modulator
                      FollowCase{1, 13, 1, 10}, FollowCase{1, 14, 1, 8},  // one-slot drums
                      FollowCase{1, 15, 1, 6}, FollowCase{1, 16, 1, 7}, FollowCase{1, 17, 1, 9},
                      FollowCase{1, 6, 1, -1}));  // voice 3 modulator

// --- Parameter dispatch -----------------------------------------------------------------------

struct PrmCase {
  int16_t parameter;
  // Several parameters can share one register, as 0 and 8 share 0x41, because the chip packs them
  // into one byte.
  int reg;  // register written for slot 1 (a modulator), -1 for none
};

class WriteParameterTest : public SlotParametersTest,
                           public ::testing::WithParamInterface<PrmCase> {};

TEST_P(WriteParameterTest, WritesTheOneRegisterOfTheParameter) {
  const PrmCase c = GetParam();
  slots.write_parameter(1, c.parameter);
  if (c.reg < 0) {
    // The raw port log is checked, so even a lone address write would fail.
    EXPECT_TRUE(pc.log.empty()) << "parameter " << c.parameter;
  } else {
    ASSERT_EQ(writes().size(), 1u) << "parameter " << c.parameter;
    EXPECT_EQ(writes()[0].reg, c.reg) << "parameter " << c.parameter;
  }
}

// 18 is the first index past the last parameter; -1 and 0x7FFF try both ends of the signed range.
INSTANTIATE_TEST_SUITE_P(Parameters, WriteParameterTest,
                         ::testing::Values(PrmCase{0, 0x41}, PrmCase{8, 0x41}, PrmCase{1, 0x21},
                                           PrmCase{5, 0x21}, PrmCase{9, 0x21}, PrmCase{10, 0x21},
                                           PrmCase{11, 0x21}, PrmCase{2, 0xC1}, PrmCase{12, 0xC1},
                                           PrmCase{3, 0x61}, PrmCase{6, 0x61}, PrmCase{4, 0x81},
                                           PrmCase{7, 0x81}, PrmCase{13, 0xE1}, PrmCase{14, 0xBD},
                                           PrmCase{15, 0xBD}, PrmCase{17, 0xBD}, PrmCase{16, 0x08},
                                           PrmCase{18, -1}, PrmCase{-1, -1}, PrmCase{0x7FFF, -1}));

TEST_F(SlotParametersTest, FeedbackRegisterBelongsToModulatorsOnly) {
  // These are the carriers of channels 0 to 8.
  for (const int slot : {3, 4, 5, 9, 10, 11, 15, 16, 17}) {
    slots.set_slot_parameter(static_cast<int16_t>(slot), kParamFeedback, 7);
    slots.set_slot_parameter(static_cast<int16_t>(slot), kParamFmConnection, 0);
  }
  EXPECT_TRUE(pc.log.empty());
  slots.set_slot_parameter(14, kParamFeedback, 7);  // channel 8's modulator, connection 0: additive
  // Connection 0 sets bit 0 on the chip, so the byte is 7 << 1 | 1 = 0x0F.
  EXPECT_EQ(writes().back(), (RegWrite{0xC8, 0x0F}));
}

TEST_F(SlotParametersTest, SingleParameterStoreKeepsOtherFieldsAndIgnoresBadIndices) {
  slots.set_slot_parameter(2, kParamTremolo, 1);
  slots.set_slot_parameter(2, kParamVibrato, 0x100);  // only the low 8 bits are stored: 0
  slots.set_slot_parameter(2, kParamKeyScaleRate, 2);
  slots.set_slot_parameter(2, kParamFrequencyMultiple, 0x13);  // spills nothing: masked to 4 bits
  // Tremolo gives 0x80, any nonzero key scale rate gives 0x10, so 2 does too, and 0x13 & 0x0F
  // gives 3: together 0x93. The vibrato bit 0x40 stays clear.
  EXPECT_EQ(writes().back(), (RegWrite{0x22, 0x93}));
  const auto before = slots.parameters();
  pc.clear();
  // A bad parameter or slot index must neither write to the chip nor change the store, which is
  // compared with the copy taken above.
  slots.set_slot_parameter(2, 18, 1);
  slots.set_slot_parameter(18, kParamOutputLevel, 1);
  slots.set_slot_parameter(-1, kParamOutputLevel, 1);
  EXPECT_TRUE(pc.log.empty());
  state.deep_vibrato = 1;
  slots.set_slot_parameter(2, kParamDeepVibrato,
                           0);  // a chip-wide index: rewrites 0xBD from the state
  EXPECT_EQ(writes(), (std::vector<RegWrite>{{0xBD, 0x40}}));
  EXPECT_EQ(slots.parameters(), before);
}

TEST_F(SlotParametersTest, WaveSelectReachesTheChipOnlyWhileEnabled) {
  slots.set_slot_parameter(5, kParamWaveSelect, 3);
  // While wave select is disabled the chip gets 0, but the chosen 3 stays in the store.
  EXPECT_EQ(writes().back(), (RegWrite{0xE5, 0x00}));
  state.wave_select_enable = 0x20;
  // Setting the enable in the state writes nothing by itself; this rewrite brings out the 3 stored
  // earlier.
  slots.write_parameter(5, kParamWaveSelect);
  EXPECT_EQ(writes().back(), (RegWrite{0xE5, 0x03}));
}

struct GlobalCase {
  uint8_t deep_tremolo, deep_vibrato, percussive, drum_keys, note_select;
  // Expected bytes for registers 0xBD and 0x08.
  uint8_t bd, r08;
};

// Nonzero flags count as on whatever their value. 0xBD packs tremolo 0x80, vibrato 0x40, rhythm
// 0x20 and five drum key bits, so rhythm with keys 0x11 gives 0x31. Note select 7 gives 0x40 in
// 0x08.
TEST_F(SlotParametersTest, ChipWideRegistersComeFromTheState) {
  for (const GlobalCase& c :
       {GlobalCase{0, 0, 0, 0, 0, 0x00, 0x00}, GlobalCase{1, 0, 0, 0, 0, 0x80, 0x00},
        GlobalCase{0, 2, 0, 0, 7, 0x40, 0x40}, GlobalCase{0, 0, 1, 0x11, 0, 0x31, 0x00},
        GlobalCase{9, 9, 9, 0x1F, 1, 0xFF, 0x40}}) {
    state.deep_tremolo = c.deep_tremolo;
    state.deep_vibrato = c.deep_vibrato;
    state.percussive = c.percussive;
    state.drum_keys = c.drum_keys;
    state.note_select = c.note_select;
    pc.clear();
    slots.write_depths_and_rhythm();
    slots.write_note_select();
    EXPECT_EQ(writes(), (std::vector<RegWrite>{{0xBD, c.bd}, {0x08, c.r08}}));
  }
}

}  // namespace
}  // namespace fmres::fm
