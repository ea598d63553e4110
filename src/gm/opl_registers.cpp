#include "gm/opl_registers.h"

#include "fm/operator_parameters.h"

namespace fmres::gm {

namespace {

// Parameters 0-12 of one slot; `feedback_connection` is the channel's 0xC0 byte.
void put_operator(const OplOperatorRegisters& op, uint8_t feedback_connection, uint16_t* p) {
  const uint8_t avek = op.tremolo_vibrato_sustain_ksr_multiple;
  p[fm::kParamKeyScaleLevel] = op.key_scale_output_level >> 6;
  p[fm::kParamFrequencyMultiple] = avek & 0x0F;
  p[fm::kParamFeedback] = (feedback_connection >> 1) & 0x07;
  p[fm::kParamAttackRate] = op.attack_decay >> 4;
  p[fm::kParamSustainLevel] = op.sustain_release >> 4;
  p[fm::kParamSustaining] = (avek >> 5) & 1;
  p[fm::kParamDecayRate] = op.attack_decay & 0x0F;
  p[fm::kParamReleaseRate] = op.sustain_release & 0x0F;
  p[fm::kParamOutputLevel] = op.key_scale_output_level & 0x3F;
  p[fm::kParamTremolo] = (avek >> 7) & 1;
  p[fm::kParamVibrato] = (avek >> 6) & 1;
  p[fm::kParamKeyScaleRate] = (avek >> 4) & 1;
  // The register's bit 0 set means the two slots are added; the parameter counts frequency
  // modulation as nonzero.
  p[fm::kParamFmConnection] = (feedback_connection & 1) ? 0 : 1;
}

OplOperatorRegisters get_operator(const uint16_t* p, uint16_t wave) {
  auto bit = [&](int param, int value) { return p[param] != 0 ? value : 0; };
  return {static_cast<uint8_t>(bit(fm::kParamTremolo, 0x80) | bit(fm::kParamVibrato, 0x40) |
                               bit(fm::kParamSustaining, 0x20) | bit(fm::kParamKeyScaleRate, 0x10) |
                               (p[fm::kParamFrequencyMultiple] & 0x0F)),
          static_cast<uint8_t>(p[fm::kParamKeyScaleLevel] << 6 | (p[fm::kParamOutputLevel] & 0x3F)),
          static_cast<uint8_t>(p[fm::kParamAttackRate] << 4 | (p[fm::kParamDecayRate] & 0x0F)),
          static_cast<uint8_t>(p[fm::kParamSustainLevel] << 4 | (p[fm::kParamReleaseRate] & 0x0F)),
          static_cast<uint8_t>(wave & kWaveformBits)};
}

}  // namespace

OplVoiceRegisters registers_from_timbre(const Timbre& t) {
  OplVoiceRegisters r;
  r.modulator = get_operator(&t[0], t[26]);
  r.carrier = get_operator(&t[fm::kTimbreParameters], t[27]);
  r.feedback_connection = static_cast<uint8_t>(((t[fm::kParamFeedback] << 1) & 0x0E) |
                                               (t[fm::kParamFmConnection] == 0 ? 1 : 0));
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
