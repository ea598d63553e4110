#include "fm/fmcard.h"

#include "fm/slot_tables.h"

namespace fmres::fm {

namespace {

constexpr uint16_t kFirstChipRegister = 0x01;
constexpr uint16_t kLastChipRegister = 0xF5;
constexpr uint16_t kRegWaveSelectEnable = 0x01;
constexpr uint16_t kRegTimerControl = 0x04;
// Left in the timer control register after a reset: both timers' start bits as the card's
// reset has always written them (6, not 0x60).
constexpr uint16_t kTimerControlAfterReset = 6;
constexpr uint16_t kRegWaveSelectGroup = 0xE0;
constexpr uint16_t kRegKeyBlockFnum = 0xB0;

constexpr uint8_t kKeyOnBit = 0x20;
constexpr uint16_t kWaveSelEnabled = 0x20;
constexpr int16_t kMidiToDriverNote = 12;
// Percussive mode tunes channel 8 (tom-tom, cymbal) and channel 7 (snare drum, hi-hat) a fifth
// apart.
constexpr int8_t kTomTomDefaultNote = 24;
constexpr int kSnareAboveTomTom = 7;

}  // namespace

FmCard::FmCard(Outchip& chip) : chip_(chip), slots_(chip, state_), freq_(chip, state_.PITCHRANGE) {}

SlotPair FmCard::VoiceSlots(uint16_t voice) const {
  if (state_.percussion != 0) {
    return voice < slotPVoice.size() ? slotPVoice[voice] : SlotPair{kNoSlot, kNoSlot};
  }
  return voice < slotMVoice.size() ? slotMVoice[voice] : SlotPair{kNoSlot, kNoSlot};
}

bool FmCard::IsMelodicVoice(uint16_t voice) const {
  return (state_.percussion == 0 && voice < kMelodicVoices) || voice < kFirstDrumVoice;
}

bool FmCard::IsDrumVoice(uint16_t voice) const {
  return state_.percussion != 0 && voice >= kFirstDrumVoice && voice < kPercussiveVoices;
}

void FmCard::UpdateFNums(uint16_t voice) {
  if (voice >= kMelodicVoices) {
    return;
  }
  state_.bxRegister[voice] = static_cast<uint8_t>(freq_.SETFREQ(
      voice, state_.voiceNote[voice], state_.vPitchBend[voice], state_.voiceKeyOn[voice]));
}

int16_t FmCard::SoundColdInit(uint16_t port) {
  chip_.SetGENADDR(port);
  coldInitialised_ = true;
  const int16_t present = chip_.BoardInstalled();
  SoundWarmInit();  // the driver is reset whether or not a card answered
  return present;
}

void FmCard::SoundWarmInit() {
  if (!coldInitialised_) {
    return;
  }
  for (uint16_t reg = kFirstChipRegister; reg <= kLastChipRegister; ++reg) {
    chip_.SNDOUTPUT(reg, 0);
  }
  chip_.SNDOUTPUT(kRegTimerControl, kTimerControlAfterReset);
  for (int v = 0; v < kMelodicVoices; ++v) {
    state_.vPitchBend[v] = kNoPitchBend;
    state_.voiceKeyOn[v] = 0;
    state_.voiceNote[v] = 0;
  }
  state_.lVoiceVolume.fill(static_cast<uint8_t>(kMaxVolume));
  // bxRegister is left as it is: each voice's next frequency update rewrites it.
  SetMode(0);
  SetGParam(0, 0, 0);
  SetPitchRange(1);
  SetWaveSel(1);
}

void FmCard::SetMode(int16_t mode) {
  if (!coldInitialised_) {
    return;
  }
  if (mode != 0) {
    // Retune the channels the drums sound on; their key bits stay as they stand.
    state_.voiceNote[kTomTom] = kTomTomDefaultNote;
    state_.vPitchBend[kTomTom] = kNoPitchBend;
    UpdateFNums(kTomTom);
    state_.voiceNote[kSnareDrum] = kTomTomDefaultNote + kSnareAboveTomTom;
    state_.vPitchBend[kSnareDrum] = kNoPitchBend;
    UpdateFNums(kSnareDrum);
  }
  state_.percussion = mode != 0 ? 1 : 0;
  state_.modeVoices = mode != 0 ? kPercussiveVoices : kMelodicVoices;
  state_.percBits = 0;
  slots_.InitSlotParams();
  slots_.SndSAmVibRhythm();
}

void FmCard::SetWaveSel(int16_t state) {
  if (!coldInitialised_) {
    return;
  }
  state_.modeWaveSel = state != 0 ? kWaveSelEnabled : 0;
  // Stored wave selects reach the chip again only when their slots are next written.
  for (uint16_t slot = 0; slot < kSlots; ++slot) {
    chip_.SNDOUTPUT(static_cast<uint16_t>(kRegWaveSelectGroup + offsetSlot[slot]), 0);
  }
  chip_.SNDOUTPUT(kRegWaveSelectEnable, state_.modeWaveSel);
}

void FmCard::SetPitchRange(uint16_t pR) {
  if (pR > kMaxPitchRange) pR = kMaxPitchRange;
  if (pR < kMinPitchRange) pR = kMinPitchRange;
  state_.PITCHRANGE = static_cast<int16_t>(pR);
}

void FmCard::SetGParam(int16_t amD, int16_t vibD, int16_t nSel) {
  if (!coldInitialised_) {
    return;
  }
  state_.amDepth = static_cast<uint8_t>(amD & 0xFF);
  state_.vibDepth = static_cast<uint8_t>(vibD & 0xFF);
  state_.noteSel = static_cast<uint8_t>(nSel & 0xFF);
  slots_.SndSAmVibRhythm();
  slots_.SndSNoteSel();
}

void FmCard::SetVoiceTimbre(uint16_t voice, const uint16_t* paramArray) {
  if (!coldInitialised_ || voice >= state_.modeVoices || paramArray == nullptr) {
    return;
  }
  // Timbre layout: words 0-12 first slot, 13-25 second slot, 26 and 27 their wave selects.
  constexpr int kSecondSlotWords = 13;
  constexpr int kFirstWaveSel = 26;
  constexpr int kSecondWaveSel = 27;
  const SlotPair slots = VoiceSlots(voice);
  slots_.SetSlotParam(slots.first, paramArray, paramArray[kFirstWaveSel]);
  if (slots.second != kNoSlot) {
    slots_.SetSlotParam(slots.second, paramArray + kSecondSlotWords, paramArray[kSecondWaveSel]);
  }
}

void FmCard::SetVoiceVolume(uint16_t voice, uint16_t volume) {
  if (!coldInitialised_ || voice >= state_.modeVoices) {
    return;
  }
  if (volume > kMaxVolume) volume = kMaxVolume;
  state_.lVoiceVolume[voice] = static_cast<uint8_t>(volume);
  const SlotPair slots = VoiceSlots(voice);
  slots_.SndSKslLevel(slots.first);
  if (slots.second != kNoSlot) {
    slots_.SndSKslLevel(slots.second);
  }
}

void FmCard::SetVoicePitch(uint16_t voice, uint16_t pitchBend) {
  if (!coldInitialised_) {
    return;
  }
  // The bass drum takes a bend; the one-slot drums share channels 7 and 8 and do not.
  const bool bendable = state_.percussion == 0 ? voice < kMelodicVoices : voice <= kBassDrum;
  if (!bendable) {
    return;
  }
  if (pitchBend > kMaxPitchBend) pitchBend = kMaxPitchBend;
  state_.vPitchBend[voice] = pitchBend;
  UpdateFNums(voice);
}

void FmCard::NoteOn(uint16_t voice, int16_t pitch) {
  if (!coldInitialised_) {
    return;
  }
  auto note = static_cast<int16_t>(pitch - kMidiToDriverNote);  // wraps as 16-bit code does
  if (note < 0) note = 0;

  if (IsMelodicVoice(voice)) {
    state_.voiceNote[voice] = static_cast<int8_t>(note & 0xFF);
    state_.voiceKeyOn[voice] = kKeyOnBit;
    UpdateFNums(voice);
    return;
  }
  if (!IsDrumVoice(voice)) {
    return;
  }
  if (voice == kBassDrum) {
    state_.voiceNote[kBassDrum] = static_cast<int8_t>(note & 0xFF);
    UpdateFNums(kBassDrum);
  } else if (voice == kTomTom && note != state_.voiceNote[kTomTom]) {
    // The tom-tom's note also tunes channel 7, a fifth above. The test compares the whole
    // 16-bit note with the stored signed byte, so notes above 127 always retune.
    state_.voiceNote[kTomTom] = static_cast<int8_t>(note & 0xFF);
    state_.voiceNote[kSnareDrum] = static_cast<int8_t>((note + kSnareAboveTomTom) & 0xFF);
    UpdateFNums(kTomTom);
    UpdateFNums(kSnareDrum);
  }
  // Snare drum and hi-hat sound at channel 7's pitch, the cymbal at channel 8's.
  state_.percBits = static_cast<uint8_t>(state_.percBits | percMasks[voice - kFirstDrumVoice]);
  slots_.SndSAmVibRhythm();
}

void FmCard::NoteOff(uint16_t voice) {
  if (!coldInitialised_) {
    return;
  }
  if (IsMelodicVoice(voice)) {
    // Block and F-number stay, so the note releases at its own pitch.
    state_.voiceKeyOn[voice] = 0;
    state_.bxRegister[voice] = static_cast<uint8_t>(state_.bxRegister[voice] & ~kKeyOnBit);
    chip_.SNDOUTPUT(static_cast<uint16_t>(kRegKeyBlockFnum + voice), state_.bxRegister[voice]);
    return;
  }
  if (!IsDrumVoice(voice)) {
    return;
  }
  state_.percBits = static_cast<uint8_t>(state_.percBits & ~percMasks[voice - kFirstDrumVoice]);
  slots_.SndSAmVibRhythm();
}

void FmCard::SetASlotParam(int16_t slot, int16_t prm, int16_t val) {
  if (!coldInitialised_) {
    return;
  }
  slots_.SetASlotParam(slot, prm, val);
}

}  // namespace fmres::fm
