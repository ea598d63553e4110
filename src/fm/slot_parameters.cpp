/*
 * Turns per-slot instrument settings into OPL2 register writes. Bulk loads funnel through
 * set_slot, which fills a slot's row and then rewrites its registers; single-field changes go
 * through set_slot_parameter, which stores first and lets write_parameter pick the register. The
 * small writers pack row fields and flags from the shared voice state into one value and send it
 * to the chip port. They read that state at the moment of the call, so a change of volume, mode or
 * depth reaches the chip only when a matching writer runs again.
 */
#include "fm/slot_parameters.h"

#include "fm/voice_slots.h"
#include "platform/interface/opl2_register_map.h"

namespace fmres::fm {

namespace {

// Serves as both mask and maximum (63), so subtracting a masked level from it cannot go below
// zero.
constexpr uint8_t kMaxLevel = opl2::kOutputLevelMask;

constexpr bool valid_slot(uint16_t slot) {
  return slot < kSlots;
}
// Any nonzero flag counts as on, so a stored 2 or 127 sets the same single bit as 1 and cannot
// spill into neighbouring fields.
constexpr uint16_t bit_if(uint8_t flag, uint16_t bit) {
  return flag != 0 ? bit : 0;
}

}  // namespace

void SlotParameters::load_default_operators() {
  for (uint16_t slot = 0; slot < kSlots; ++slot) {
    const OperatorSet& set = opl2::kSlotIsCarrier[slot] ? kPianoCarrier : kPianoModulator;
    set_slot_from_bytes(slot, set.data(), 0);
  }
  // Must follow the loop: the drum sets overwrite the piano data just placed in slots 12-17. The
  // mode is read now, so switching it later does not reload these slots.
  if (state_.percussive != 0) {
    set_slot_from_bytes(kPercussiveVoiceSlots[kBassDrum].first, kBassDrumModulator.data(), 0);
    set_slot_from_bytes(kPercussiveVoiceSlots[kBassDrum].second, kBassDrumCarrier.data(), 0);
    set_slot_from_bytes(opl2::kSnareDrumSlot, kSnareDrumOperator.data(), 0);
    set_slot_from_bytes(opl2::kTomTomSlot, kTomTomOperator.data(), 0);
    set_slot_from_bytes(opl2::kCymbalSlot, kCymbalOperator.data(), 0);
    set_slot_from_bytes(opl2::kHiHatSlot, kHiHatOperator.data(), 0);
  }
}

void SlotParameters::set_slot_parameter(int16_t slot, int16_t parameter, int16_t value) {
  // Going unsigned lets one upper-bound test reject negatives too: -1 becomes 65535.
  const auto unsigned_slot = static_cast<uint16_t>(slot);
  const auto unsigned_parameter = static_cast<uint16_t>(parameter);
  if (!valid_slot(unsigned_slot) || unsigned_parameter > kLastParameter) {
    return;
  }
  // The store comes before the write because the writer composes its value from the row. Only the
  // low byte is kept, so 300 is stored as 44.
  if (unsigned_parameter < kSlotParameters) {
    parameters_[unsigned_slot][unsigned_parameter] = static_cast<uint8_t>(value & 0xFF);
  }
  write_parameter(slot, parameter);
}

void SlotParameters::set_slot(uint16_t slot, const uint16_t* words, uint16_t wave_select) {
  if (!valid_slot(slot) || words == nullptr) {
    return;
  }
  Row& row = parameters_[slot];
  for (int i = 0; i < kTimbreParameters; ++i) {
    row[i] = static_cast<uint8_t>(words[i] & 0xFF);
  }
  row[kParamWaveSelect] = static_cast<uint8_t>(wave_select & opl2::kWaveSelectMask);
  write_all_parameters(slot);
}

void SlotParameters::set_slot_from_bytes(uint16_t slot, const uint8_t* bytes,
                                         uint16_t wave_select) {
  // Checked here because the bytes are read before set_slot runs; the slot number is left for
  // set_slot to reject.
  if (bytes == nullptr) {
    return;
  }
  std::array<uint16_t, kTimbreParameters> words{};
  for (int i = 0; i < kTimbreParameters; ++i) {
    words[i] = bytes[i];
  }
  set_slot(slot, words.data(), wave_select);
}

void SlotParameters::write_parameter(int16_t slot, int16_t parameter) {
  const auto unsigned_slot = static_cast<uint16_t>(slot);
  if (!valid_slot(unsigned_slot)) {
    return;
  }
  // Parameters grouped under one call share a register, so changing one resends its neighbours
  // from the row. The last two groups are chip-wide, yet still need a valid slot to get past the
  // check above.
  switch (static_cast<uint16_t>(parameter)) {
    case kParamKeyScaleLevel:
    case kParamOutputLevel:
      write_scaling_and_level(unsigned_slot);
      break;
    case kParamFrequencyMultiple:
    case kParamSustaining:
    case kParamTremolo:
    case kParamVibrato:
    case kParamKeyScaleRate:
      write_tremolo_vibrato_multiple(unsigned_slot);
      break;
    case kParamFeedback:
    case kParamFmConnection:
      write_feedback_connection(unsigned_slot);
      break;
    case kParamAttackRate:
    case kParamDecayRate:
      write_attack_decay(unsigned_slot);
      break;
    case kParamSustainLevel:
    case kParamReleaseRate:
      write_sustain_release(unsigned_slot);
      break;
    case kParamWaveSelect:
      write_wave_select(unsigned_slot);
      break;
    case kParamDeepTremolo:
    case kParamDeepVibrato:
    case kParamPercussive:
      write_depths_and_rhythm();
      break;
    case kParamNoteSelect:
      write_note_select();
      break;
    default:
      break;  // no such parameter
  }
}

void SlotParameters::write_all_parameters(uint16_t slot) {
  if (!valid_slot(slot)) {
    return;
  }
  write_depths_and_rhythm();
  write_note_select();
  write_scaling_and_level(slot);
  write_feedback_connection(slot);
  write_attack_decay(slot);
  write_sustain_release(slot);
  write_tremolo_vibrato_multiple(slot);
  write_wave_select(slot);
}

void SlotParameters::write_tremolo_vibrato_multiple(uint16_t slot) {
  if (!valid_slot(slot)) {
    return;
  }
  const Row& p = parameters_[slot];
  const auto value = static_cast<uint16_t>(bit_if(p[kParamTremolo], opl2::kTremolo) |
                                           bit_if(p[kParamVibrato], opl2::kVibrato) |
                                           bit_if(p[kParamSustaining], opl2::kSustaining) |
                                           bit_if(p[kParamKeyScaleRate], opl2::kKeyScaleRate) |
                                           (p[kParamFrequencyMultiple] & opl2::kMultipleMask));
  chip_.write_register(
      static_cast<uint16_t>(opl2::kTremoloVibratoSustainKsrMultiple + opl2::kSlotOffset[slot]),
      value);
}

// Works in loudness (63 minus attenuation), scales that, and converts back. With stored level 10
// and volume 100, loudness 53 becomes (5300 + 64) >> 7 = 41, giving attenuation 22. Volume 127
// leaves the stored level unchanged, and volume 0 gives 63.
uint8_t SlotParameters::scaled_output_level(uint16_t slot) const {
  if (!valid_slot(slot)) {
    return 0;
  }
  const Row& p = parameters_[slot];
  const bool percussive = state_.percussive != 0;
  // The owner depends on the mode: slot 13 follows voice 7 in melodic mode but voice 10, the
  // hi-hat, in percussive mode.
  const uint8_t voice = percussive ? kPercussiveSlotVoice[slot] : opl2::kSlotChannel[slot];
  // Loudness rather than attenuation, so that volume 0 gives silence.
  uint16_t t = static_cast<uint16_t>(kMaxLevel - (p[kParamOutputLevel] & kMaxLevel));
  // A slot is heard directly, and so follows its voice's volume, when it is a carrier, an
  // additive modulator, or a one-slot drum. An FM modulator only shapes the carrier's timbre.
  const bool follows =
      opl2::kSlotIsCarrier[slot] || p[kParamFmConnection] == 0 || (percussive && voice > kBassDrum);
  // Slots 13 and 14 sit in modulator positions but sound on their own as drums, hence the test for
  // voices above the bass drum. The bass drum keeps two slots, so its modulator is scaled only
  // when additive.
  if (follows) {
    // volume / 128 rounded to nearest; 127 x 63 fits in 16 bits.
    t = static_cast<uint16_t>((state_.voice_volume[voice] * t + 64) >> 7);
  }
  return static_cast<uint8_t>(kMaxLevel - t);
}

void SlotParameters::write_scaling_and_level(uint16_t slot) {
  if (!valid_slot(slot)) {
    return;
  }
  // The scaled level fits in the low six bits, leaving the top two for key scaling: level 22 with
  // key scale 2 gives 0x96.
  const auto value = static_cast<uint16_t>(scaled_output_level(slot) |
                                           (parameters_[slot][kParamKeyScaleLevel] << 6));
  chip_.write_register(
      static_cast<uint16_t>(opl2::kKeyScaleLevelOutputLevel + opl2::kSlotOffset[slot]), value);
}

void SlotParameters::write_attack_decay(uint16_t slot) {
  if (!valid_slot(slot)) {
    return;
  }
  const Row& p = parameters_[slot];
  // Attack takes the high nibble; masking decay keeps it out of those bits. Attack 15 with decay 2
  // gives 0xF2.
  const auto value =
      static_cast<uint16_t>((p[kParamAttackRate] << 4) | (p[kParamDecayRate] & 0x0F));
  chip_.write_register(static_cast<uint16_t>(opl2::kAttackDecay + opl2::kSlotOffset[slot]), value);
}

void SlotParameters::write_sustain_release(uint16_t slot) {
  if (!valid_slot(slot)) {
    return;
  }
  const Row& p = parameters_[slot];
  // Same packing, with sustain level high and release low: 1 and 5 give 0x15.
  const auto value =
      static_cast<uint16_t>((p[kParamSustainLevel] << 4) | (p[kParamReleaseRate] & 0x0F));
  chip_.write_register(static_cast<uint16_t>(opl2::kSustainRelease + opl2::kSlotOffset[slot]),
                       value);
}

void SlotParameters::write_wave_select(uint16_t slot) {
  if (!valid_slot(slot)) {
    return;
  }
  // The row keeps its waveform while the feature is disabled, so a later call after enabling
  // brings it back. The mask matters because set_slot_parameter stores the whole byte.
  const uint16_t value = state_.wave_select_enable != 0
                             ? (parameters_[slot][kParamWaveSelect] & opl2::kWaveSelectMask)
                             : 0;
  chip_.write_register(static_cast<uint16_t>(opl2::kWaveSelect + opl2::kSlotOffset[slot]), value);
}

void SlotParameters::write_feedback_connection(uint16_t slot) {
  // The channel's feedback/connection register belongs to its modulator.
  if (!valid_slot(slot) || opl2::kSlotIsCarrier[slot]) {
    return;
  }
  const Row& p = parameters_[slot];
  // The stored connection has the opposite sense to the chip's bit: 0 means additive and sets it,
  // nonzero means FM and leaves it clear.
  const auto value = static_cast<uint16_t>((p[kParamFeedback] << opl2::kFeedbackShift) |
                                           (p[kParamFmConnection] == 0 ? opl2::kAdditive : 0));
  chip_.write_register(static_cast<uint16_t>(opl2::kFeedbackConnection + opl2::kSlotChannel[slot]),
                       value);
}

void SlotParameters::write_depths_and_rhythm() {
  // The drum key bits share this register with the depths and mode, so they are merged in;
  // otherwise changing a depth would key off sounding drums.
  const auto value =
      static_cast<uint16_t>(bit_if(state_.deep_tremolo, opl2::kTremoloDepth) |
                            bit_if(state_.deep_vibrato, opl2::kVibratoDepth) |
                            bit_if(state_.percussive, opl2::kRhythmMode) | state_.drum_keys);
  chip_.write_register(opl2::kRhythm, value);
}

void SlotParameters::write_note_select() {
  chip_.write_register(opl2::kKeyboardSplit, bit_if(state_.note_select, opl2::kNoteSelect));
}

}  // namespace fmres::fm
