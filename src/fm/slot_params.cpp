/*
 * Turns stored operator parameters into register writes. A load copies a timbre or built-in set
 * into a slot's row and then sends the whole row, while a single-parameter change stores one byte
 * and rewrites just the register that holds it. Each writer combines the row with the voice
 * layer's mode, volumes, depths and drum keys, which it reads at the moment of the call. The voice
 * layer must therefore update its state first and call a writer afterwards.
 */
#include "fm/slot_params.h"

#include "fm/slot_tables.h"

namespace fmres::fm {

namespace {

constexpr uint16_t kRegAvek = 0x20;
constexpr uint16_t kRegKslLevel = 0x40;
constexpr uint16_t kRegAttDecay = 0x60;
constexpr uint16_t kRegSusRelease = 0x80;
constexpr uint16_t kRegFeedFm = 0xC0;
constexpr uint16_t kRegWaveSelect = 0xE0;
constexpr uint16_t kRegAmVibRhythm = 0xBD;
constexpr uint16_t kRegNoteSel = 0x08;

constexpr uint8_t kMaxLevel = 63;
constexpr uint16_t kNoteSelBit = 0x40;
constexpr uint16_t kAmDepthBit = 0x80;
constexpr uint16_t kVibDepthBit = 0x40;
constexpr uint16_t kRhythmBit = 0x20;
constexpr int kBassDrumVoice = 6;  // voices above it in percussive mode are one-slot drums

constexpr bool valid_slot(uint16_t slot) {
  return slot < kSlots;
}
constexpr uint16_t bit_if(uint8_t flag, uint16_t bit) {
  return flag != 0 ? bit : 0;
}

}  // namespace

// The percussion flag must already hold the new mode, because it decides both the drum loads here
// and the volume scaling inside each load.
void SlotParams::InitSlotParams() {
  for (uint16_t slot = 0; slot < kSlots; ++slot) {
    const OperatorSet& set = carrierSlot[slot] == 1 ? pianoParamsOp1 : pianoParamsOp0;
    SetCharSlotParam(slot, set.data(), 0);
  }
  // These six loads overwrite the piano rows just stored in slots 12-17, so they have to come
  // after the loop.
  if (state_.percussion != 0) {
    SetCharSlotParam(12, bdOpr0.data(), 0);
    SetCharSlotParam(15, bdOpr1.data(), 0);
    SetCharSlotParam(16, sdOpr.data(), 0);
    SetCharSlotParam(14, tomOpr.data(), 0);
    SetCharSlotParam(17, cymbOpr.data(), 0);
    SetCharSlotParam(13, hhOpr.data(), 0);
  }
}

void SlotParams::SetASlotParam(int16_t slot, int16_t prm, int16_t val) {
  // As unsigned, -1 becomes 65535, so one upper-bound test also rejects negative arguments.
  const auto uslot = static_cast<uint16_t>(slot);
  const auto uprm = static_cast<uint16_t>(prm);
  if (!valid_slot(uslot) || uprm > kGlobalParamLast) {
    return;
  }
  // A row ends at index 13; storing 14-17 would write past it.
  if (uprm < kSlotParams) {
    paramSlot_[uslot][uprm] = static_cast<uint8_t>(val & 0xFF);
  }
  SndSetPrm(slot, prm);
}

void SlotParams::SetSlotParam(uint16_t slot, const uint16_t* param, uint16_t waveSel) {
  if (!valid_slot(slot) || param == nullptr) {
    return;
  }
  Row& row = paramSlot_[slot];
  for (int i = 0; i < kTimbreParams; ++i) {
    row[i] = static_cast<uint8_t>(param[i] & 0xFF);
  }
  row[opWaveSelect] = static_cast<uint8_t>(waveSel & 3);
  SndSetAllPrm(slot);
}

void SlotParams::SetCharSlotParam(uint16_t slot, const uint8_t* cParam, uint16_t waveSel) {
  if (cParam == nullptr) {
    return;
  }
  // Widening the bytes to words lets built-in sets share the timbre load path.
  std::array<uint16_t, kTimbreParams> words{};
  for (int i = 0; i < kTimbreParams; ++i) {
    words[i] = cParam[i];
  }
  SetSlotParam(slot, words.data(), waveSel);
}

void SlotParams::SndSetPrm(int16_t slot, int16_t prm) {
  const auto uslot = static_cast<uint16_t>(slot);
  if (!valid_slot(uslot)) {
    return;
  }
  // Several parameters share a register, so changing one resends its neighbours from the row too.
  switch (static_cast<uint16_t>(prm)) {
    case opKeyScaleLevel:
    case opOutputLevel:
      SndSKslLevel(uslot);
      break;
    case opFreqMultiple:
    case opSustainHold:
    case opTremolo:
    case opVibrato:
    case opRateScaling:
      SndSAVEK(uslot);
      break;
    case opFeedback:
    case opFmConnection:
      SndSFeedFm(uslot);
      break;
    case opAttackRate:
    case opDecayRate:
      SndSAttDecay(uslot);
      break;
    case opSustainLevel:
    case opReleaseRate:
      SndSSusRelease(uslot);
      break;
    case opWaveSelect:
      SndWaveSelect(uslot);
      break;
    case prmAmDepth:
    case prmVibDepth:
    case prmPercussion:
      SndSAmVibRhythm();
      break;
    case prmNoteSel:
      SndSNoteSel();
      break;
    default:
      break;  // no such parameter
  }
}

void SlotParams::SndSetAllPrm(uint16_t slot) {
  if (!valid_slot(slot)) {
    return;
  }
  // The first two registers are chip-wide and depend on no row. A modulator takes eight register
  // writes in all, a carrier seven, since SndSFeedFm skips it.
  SndSAmVibRhythm();
  SndSNoteSel();
  SndSKslLevel(slot);
  SndSFeedFm(slot);
  SndSAttDecay(slot);
  SndSSusRelease(slot);
  SndSAVEK(slot);
  SndWaveSelect(slot);
}

void SlotParams::SndSAVEK(uint16_t slot) {
  if (!valid_slot(slot)) {
    return;
  }
  const Row& p = paramSlot_[slot];
  // Any nonzero switch sets its bit. pianoParamsOp1, with rate scaling 1 and multiple 1, gives
  // 0x11.
  const auto value = static_cast<uint16_t>(
      bit_if(p[opTremolo], 0x80) | bit_if(p[opVibrato], 0x40) | bit_if(p[opSustainHold], 0x20) |
      bit_if(p[opRateScaling], 0x10) | (p[opFreqMultiple] & 0x0F));
  chip_.SNDOUTPUT(static_cast<uint16_t>(kRegAvek + offsetSlot[slot]), value);
}

uint8_t SlotParams::ScaledLevel(uint16_t slot) const {
  if (!valid_slot(slot)) {
    return 0;
  }
  const Row& p = paramSlot_[slot];
  const bool percussive = state_.percussion != 0;
  // The two modes assign slots to voices differently, and this number selects the volume entry
  // below.
  const uint8_t voice = percussive ? voicePSlot[slot] : voiceMSlot[slot];
  // Loudness rather than attenuation, so that volume 0 gives silence.
  uint16_t t = static_cast<uint16_t>(kMaxLevel - (p[opOutputLevel] & kMaxLevel));
  // A slot is heard directly, and so follows its voice's volume, when it is a carrier, an
  // additive modulator, or a one-slot drum. An FM modulator only shapes the carrier's timbre.
  const bool follows =
      carrierSlot[slot] == 1 || p[opFmConnection] == 0 || (percussive && voice > kBassDrumVoice);
  // Stored level 0 gives t = 63; at volume 64, (64 x 63 + 64) >> 7 = 32, so the result is 31.
  // Volume 127 leaves t unchanged.
  if (follows) {
    // volume / 128 rounded to nearest; 127 x 63 fits in 16 bits.
    t = static_cast<uint16_t>((state_.lVoiceVolume[voice] * t + 64) >> 7);
  }
  return static_cast<uint8_t>(kMaxLevel - t);
}

void SlotParams::SndSKslLevel(uint16_t slot) {
  if (!valid_slot(slot)) {
    return;
  }
  // The scaled level stays within 0-63, so it cannot reach the key scale bits. Scale 1 with level
  // 15 gives 0x4F.
  const auto value =
      static_cast<uint16_t>(ScaledLevel(slot) | (paramSlot_[slot][opKeyScaleLevel] << 6));
  chip_.SNDOUTPUT(static_cast<uint16_t>(kRegKslLevel + offsetSlot[slot]), value);
}

void SlotParams::SndSAttDecay(uint16_t slot) {
  if (!valid_slot(slot)) {
    return;
  }
  const Row& p = paramSlot_[slot];
  // Decay is masked so that it cannot spill into attack; attack bits above the nibble are dropped
  // when SNDOUTPUT keeps the low byte. Attack 15 and decay 1 give 0xF1.
  const auto value = static_cast<uint16_t>((p[opAttackRate] << 4) | (p[opDecayRate] & 0x0F));
  chip_.SNDOUTPUT(static_cast<uint16_t>(kRegAttDecay + offsetSlot[slot]), value);
}

void SlotParams::SndSSusRelease(uint16_t slot) {
  if (!valid_slot(slot)) {
    return;
  }
  const Row& p = paramSlot_[slot];
  // Packed like attack and decay: sustain level 5 and release 3 give 0x53.
  const auto value = static_cast<uint16_t>((p[opSustainLevel] << 4) | (p[opReleaseRate] & 0x0F));
  chip_.SNDOUTPUT(static_cast<uint16_t>(kRegSusRelease + offsetSlot[slot]), value);
}

void SlotParams::SndWaveSelect(uint16_t slot) {
  if (!valid_slot(slot)) {
    return;
  }
  // The row keeps its wave while the feature is off. The mask is needed here because SetASlotParam
  // stores all 8 bits.
  const uint16_t value = state_.modeWaveSel != 0 ? (paramSlot_[slot][opWaveSelect] & 3) : 0;
  chip_.SNDOUTPUT(static_cast<uint16_t>(kRegWaveSelect + offsetSlot[slot]), value);
}

void SlotParams::SndSFeedFm(uint16_t slot) {
  // The channel's feedback/connection register belongs to its modulator.
  if (!valid_slot(slot) || carrierSlot[slot] == 1) {
    return;
  }
  const Row& p = paramSlot_[slot];
  // The connection bit is the inverse of the stored value: 0 sets it, meaning additive. Feedback 3
  // with connection 1 gives 6.
  const auto value = static_cast<uint16_t>((p[opFeedback] << 1) | (p[opFmConnection] == 0 ? 1 : 0));
  // The melodic map is used in both modes because this register is numbered by channel, 0-8,
  // whereas drum voices run up to 10.
  chip_.SNDOUTPUT(static_cast<uint16_t>(kRegFeedFm + voiceMSlot[slot]), value);
}

void SlotParams::SndSAmVibRhythm() {
  // Drum keys share this register with the depths and the rhythm bit, so each drum key change
  // resends all of them.
  const auto value = static_cast<uint16_t>(bit_if(state_.amDepth, kAmDepthBit) |
                                           bit_if(state_.vibDepth, kVibDepthBit) |
                                           bit_if(state_.percussion, kRhythmBit) | state_.percBits);
  chip_.SNDOUTPUT(kRegAmVibRhythm, value);
}

void SlotParams::SndSNoteSel() {
  chip_.SNDOUTPUT(kRegNoteSel, bit_if(state_.noteSel, kNoteSelBit));
}

}  // namespace fmres::fm
