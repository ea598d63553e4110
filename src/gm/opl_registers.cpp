#include "gm/opl_registers.h"

#include "fm/operator_params.h"

namespace fmres::gm {

namespace {

// Parameters 0-12 of one slot; `feedback_connection` is the channel's 0xC0 byte.
void put_operator(const OplOperatorRegisters& op, uint8_t feedback_connection, uint16_t* p) {
  const uint8_t avek = op.tremolo_vibrato_sustain_ksr_multiple;
  auto bit = [](uint8_t byte, uint8_t field) -> uint16_t { return (byte & field) != 0 ? 1 : 0; };
  p[fm::opKeyScaleLevel] = op.key_scale_output_level >> 6;
  p[fm::opFreqMultiple] = avek & opl2::kMultipleMask;
  p[fm::opFeedback] = (feedback_connection & opl2::kFeedbackMask) >> opl2::kFeedbackShift;
  p[fm::opAttackRate] = op.attack_decay >> 4;
  p[fm::opSustainLevel] = op.sustain_release >> 4;
  p[fm::opSustainHold] = bit(avek, opl2::kSustaining);
  p[fm::opDecayRate] = op.attack_decay & 0x0F;
  p[fm::opReleaseRate] = op.sustain_release & 0x0F;
  p[fm::opOutputLevel] = op.key_scale_output_level & opl2::kOutputLevelMask;
  p[fm::opTremolo] = bit(avek, opl2::kTremolo);
  p[fm::opVibrato] = bit(avek, opl2::kVibrato);
  p[fm::opRateScaling] = bit(avek, opl2::kKeyScaleRate);
  // The register's additive bit set means the two slots are added; the parameter counts
  // frequency modulation as nonzero.
  p[fm::opFmConnection] = bit(feedback_connection, opl2::kAdditive) != 0 ? 0 : 1;
}

OplOperatorRegisters get_operator(const uint16_t* p, uint16_t wave) {
  auto bit = [&](int param, uint8_t field) { return p[param] != 0 ? field : 0; };
  return {
      static_cast<uint8_t>(bit(fm::opTremolo, opl2::kTremolo) | bit(fm::opVibrato, opl2::kVibrato) |
                           bit(fm::opSustainHold, opl2::kSustaining) |
                           bit(fm::opRateScaling, opl2::kKeyScaleRate) |
                           (p[fm::opFreqMultiple] & opl2::kMultipleMask)),
      static_cast<uint8_t>(p[fm::opKeyScaleLevel] << 6 |
                           (p[fm::opOutputLevel] & opl2::kOutputLevelMask)),
      static_cast<uint8_t>(p[fm::opAttackRate] << 4 | (p[fm::opDecayRate] & 0x0F)),
      static_cast<uint8_t>(p[fm::opSustainLevel] << 4 | (p[fm::opReleaseRate] & 0x0F)),
      static_cast<uint8_t>(wave & kWaveformBits)};
}

}  // namespace

OplVoiceRegisters registers_from_timbre(const Timbre& t) {
  OplVoiceRegisters r;
  r.modulator = get_operator(&t[0], t[26]);
  r.carrier = get_operator(&t[fm::kTimbreParams], t[27]);
  r.feedback_connection =
      static_cast<uint8_t>(((t[fm::opFeedback] << opl2::kFeedbackShift) & opl2::kFeedbackMask) |
                           (t[fm::opFmConnection] == 0 ? opl2::kAdditive : 0));
  return r;
}

Timbre timbre_from_registers(const OplVoiceRegisters& voice) {
  Timbre t{};
  put_operator(voice.modulator, voice.feedback_connection, &t[0]);
  put_operator(voice.carrier, voice.feedback_connection, &t[fm::kTimbreParams]);
  t[26] = voice.modulator.waveform & kWaveformBits;
  t[27] = voice.carrier.waveform & kWaveformBits;
  return t;
}

}  // namespace fmres::gm
