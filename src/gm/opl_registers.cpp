/*
 * Converts one two-slot voice between packed OPL register bytes and the 28-word timbre array, one
 * field per word. Both directions share a layout: words 0-12 for the modulator, 13-25 for the
 * carrier, then one waveform word each at 26 and 27. A file-local helper handles one slot at a
 * time, and the public functions add what lies outside a slot's 13 words. Nothing is kept between
 * calls.
 */
#include "gm/opl_registers.h"

#include "fm/operator_parameters.h"

namespace fmres::gm {

namespace {

// Parameters 0-12 of one slot; `feedback_connection` is the channel's 0xC0 byte.
void put_operator(const OplOperatorRegisters& op, uint8_t feedback_connection, uint16_t* p) {
  const uint8_t avek = op.tremolo_vibrato_sustain_ksr_multiple;
  auto bit = [](uint8_t byte, uint8_t field) -> uint16_t { return (byte & field) != 0 ? 1 : 0; };
  // The byte is unsigned, so the shift alone leaves 0-3: 0x8F gives key scale level 2 here and
  // output level 15 below.
  p[fm::kParamKeyScaleLevel] = op.key_scale_output_level >> 6;
  p[fm::kParamFrequencyMultiple] = avek & opl2::kMultipleMask;
  p[fm::kParamFeedback] = (feedback_connection & opl2::kFeedbackMask) >> opl2::kFeedbackShift;
  p[fm::kParamAttackRate] = op.attack_decay >> 4;
  p[fm::kParamSustainLevel] = op.sustain_release >> 4;
  p[fm::kParamSustaining] = bit(avek, opl2::kSustaining);
  p[fm::kParamDecayRate] = op.attack_decay & 0x0F;
  p[fm::kParamReleaseRate] = op.sustain_release & 0x0F;
  p[fm::kParamOutputLevel] = op.key_scale_output_level & opl2::kOutputLevelMask;
  p[fm::kParamTremolo] = bit(avek, opl2::kTremolo);
  p[fm::kParamVibrato] = bit(avek, opl2::kVibrato);
  p[fm::kParamKeyScaleRate] = bit(avek, opl2::kKeyScaleRate);
  // The register's additive bit set means the two slots are added; the parameter counts
  // frequency modulation as nonzero.
  p[fm::kParamFmConnection] = bit(feedback_connection, opl2::kAdditive) != 0 ? 0 : 1;
}

// The masks and the casts to eight bits drop a word's excess high bits, so they can't spill into a
// neighbouring field: attack rate 0x12 is packed as 2.
OplOperatorRegisters get_operator(const uint16_t* p, uint16_t wave) {
  auto bit = [&](int param, uint8_t field) { return p[param] != 0 ? field : 0; };
  return {static_cast<uint8_t>(bit(fm::kParamTremolo, opl2::kTremolo) |
                               bit(fm::kParamVibrato, opl2::kVibrato) |
                               bit(fm::kParamSustaining, opl2::kSustaining) |
                               bit(fm::kParamKeyScaleRate, opl2::kKeyScaleRate) |
                               (p[fm::kParamFrequencyMultiple] & opl2::kMultipleMask)),
          static_cast<uint8_t>(p[fm::kParamKeyScaleLevel] << 6 |
                               (p[fm::kParamOutputLevel] & opl2::kOutputLevelMask)),
          static_cast<uint8_t>(p[fm::kParamAttackRate] << 4 | (p[fm::kParamDecayRate] & 0x0F)),
          static_cast<uint8_t>(p[fm::kParamSustainLevel] << 4 | (p[fm::kParamReleaseRate] & 0x0F)),
          static_cast<uint8_t>(wave & kWaveformBits)};
}

}  // namespace

OplVoiceRegisters registers_from_timbre(const Timbre& t) {
  OplVoiceRegisters r;
  r.modulator = get_operator(&t[0], t[26]);
  r.carrier = get_operator(&t[fm::kTimbreParameters], t[27]);
  // Only the modulator's words are read; the carrier's copies have no effect. Feedback 5 with
  // connection 0 gives 0x0A | 0x01 = 0x0B.
  r.feedback_connection =
      static_cast<uint8_t>(((t[fm::kParamFeedback] << opl2::kFeedbackShift) & opl2::kFeedbackMask) |
                           (t[fm::kParamFmConnection] == 0 ? opl2::kAdditive : 0));
  return r;
}

Timbre timbre_from_registers(const OplVoiceRegisters& voice) {
  Timbre t{};
  put_operator(voice.modulator, voice.feedback_connection, &t[0]);
  put_operator(voice.carrier, voice.feedback_connection, &t[fm::kTimbreParameters]);
  t[26] = voice.modulator.waveform & kWaveformBits;
  t[27] = voice.carrier.waveform & kWaveformBits;
  return t;
}

}  // namespace fmres::gm
