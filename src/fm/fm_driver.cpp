#include "fm/fm_driver.h"

#include "fm/voice_slots.h"
#include "platform/interface/opl2_register_map.h"

namespace fmres::fm {

namespace {

// Every register from the test register up to the last slot's wave select.
constexpr uint16_t kFirstChipRegister = opl2::kTestRegister;
constexpr uint16_t kLastChipRegister = opl2::kWaveSelect + opl2::kSlotOffset[opl2::kSlots - 1];
static_assert(kLastChipRegister == 0xF5);
// Left in the timer control register after a reset: both timers' start bits as the card's
// reset has always written them (6, not 0x60).
constexpr uint16_t kTimerControlAfterReset = 6;

constexpr int16_t kMidiToDriverNote = 12;
// Percussive mode tunes channel 8 (tom-tom, cymbal) and channel 7 (snare drum, hi-hat) a fifth
// apart.
constexpr int8_t kTomTomDefaultNote = 24;
constexpr int kSnareAboveTomTom = 7;

}  // namespace

FmCard::FmCard(ChipPort& chip)
    : chip_(chip), slots_(chip, state_), frequency_(chip, state_.pitch_bend_range) {}

SlotPair FmCard::voice_slots(uint16_t voice) const {
  if (state_.percussive != 0) {
    return voice < kPercussiveVoiceSlots.size() ? kPercussiveVoiceSlots[voice]
                                                : SlotPair{kNoSlot, kNoSlot};
  }
  return voice < kMelodicVoiceSlots.size() ? kMelodicVoiceSlots[voice] : SlotPair{kNoSlot, kNoSlot};
}

bool FmCard::is_melodic_voice(uint16_t voice) const {
  return (state_.percussive == 0 && voice < kMelodicVoices) || voice < kFirstDrumVoice;
}

bool FmCard::is_drum_voice(uint16_t voice) const {
  return state_.percussive != 0 && voice >= kFirstDrumVoice && voice < kPercussiveVoices;
}

void FmCard::update_frequency(uint16_t voice) {
  if (voice >= kMelodicVoices) {
    return;
  }
  state_.key_block_register[voice] = static_cast<uint8_t>(frequency_.set_frequency(
      voice, state_.voice_note[voice], state_.voice_pitch_bend[voice], state_.voice_key_on[voice]));
}

int16_t FmCard::cold_reset(uint16_t io_base) {
  chip_.set_chip_io_base(io_base);
  cold_reset_done_ = true;
  const int16_t present = chip_.board_installed();
  warm_reset();  // the driver is reset whether or not a card answered
  return present;
}

void FmCard::warm_reset() {
  if (!cold_reset_done_) {
    return;
  }
  for (uint16_t reg = kFirstChipRegister; reg <= kLastChipRegister; ++reg) {
    chip_.write_register(reg, 0);
  }
  chip_.write_register(opl2::kTimerControl, kTimerControlAfterReset);
  for (int v = 0; v < kMelodicVoices; ++v) {
    state_.voice_pitch_bend[v] = limits::kNoPitchBend;
    state_.voice_key_on[v] = 0;
    state_.voice_note[v] = 0;
  }
  state_.voice_volume.fill(static_cast<uint8_t>(limits::kMaxVolume));
  // key_block_register is left as it is: each voice's next frequency update rewrites it.
  set_mode(0);
  set_global_parameters(0, 0, 0);
  set_pitch_bend_range(1);
  set_wave_select(1);
}

void FmCard::set_mode(int16_t percussive) {
  if (!cold_reset_done_) {
    return;
  }
  if (percussive != 0) {
    // Retune the channels the drums sound on; their key bits stay as they stand.
    state_.voice_note[kTomTom] = kTomTomDefaultNote;
    state_.voice_pitch_bend[kTomTom] = limits::kNoPitchBend;
    update_frequency(kTomTom);
    state_.voice_note[kSnareDrum] = kTomTomDefaultNote + kSnareAboveTomTom;
    state_.voice_pitch_bend[kSnareDrum] = limits::kNoPitchBend;
    update_frequency(kSnareDrum);
  }
  state_.percussive = percussive != 0 ? 1 : 0;
  state_.voice_count = percussive != 0 ? kPercussiveVoices : kMelodicVoices;
  state_.drum_keys = 0;
  slots_.load_default_operators();
  slots_.write_depths_and_rhythm();
}

void FmCard::set_wave_select(int16_t enabled) {
  if (!cold_reset_done_) {
    return;
  }
  state_.wave_select_enable = enabled != 0 ? opl2::kWaveSelectEnable : 0;
  // Stored wave selects reach the chip again only when their slots are next written.
  for (uint16_t slot = 0; slot < kSlots; ++slot) {
    chip_.write_register(static_cast<uint16_t>(opl2::kWaveSelect + opl2::kSlotOffset[slot]), 0);
  }
  chip_.write_register(opl2::kTestRegister, state_.wave_select_enable);
}

void FmCard::set_pitch_bend_range(uint16_t semitones) {
  if (semitones > limits::kMaxPitchBendRange) semitones = limits::kMaxPitchBendRange;
  if (semitones < limits::kMinPitchBendRange) semitones = limits::kMinPitchBendRange;
  state_.pitch_bend_range = static_cast<int16_t>(semitones);
}

void FmCard::set_global_parameters(int16_t deep_tremolo, int16_t deep_vibrato,
                                   int16_t note_select) {
  if (!cold_reset_done_) {
    return;
  }
  state_.deep_tremolo = static_cast<uint8_t>(deep_tremolo & 0xFF);
  state_.deep_vibrato = static_cast<uint8_t>(deep_vibrato & 0xFF);
  state_.note_select = static_cast<uint8_t>(note_select & 0xFF);
  slots_.write_depths_and_rhythm();
  slots_.write_note_select();
}

void FmCard::set_voice_timbre(uint16_t voice, const uint16_t* timbre) {
  if (!cold_reset_done_ || voice >= state_.voice_count || timbre == nullptr) {
    return;
  }
  // Timbre layout: words 0-12 first slot, 13-25 second slot, 26 and 27 their wave selects.
  constexpr int kSecondSlotWords = 13;
  constexpr int kFirstWaveSel = 26;
  constexpr int kSecondWaveSel = 27;
  static_assert(kSecondWaveSel + 1 == limits::kTimbreWords);
  const SlotPair slots = voice_slots(voice);
  slots_.set_slot(slots.first, timbre, timbre[kFirstWaveSel]);
  if (slots.second != kNoSlot) {
    slots_.set_slot(slots.second, timbre + kSecondSlotWords, timbre[kSecondWaveSel]);
  }
}

void FmCard::set_voice_volume(uint16_t voice, uint16_t volume) {
  if (!cold_reset_done_ || voice >= state_.voice_count) {
    return;
  }
  if (volume > limits::kMaxVolume) volume = limits::kMaxVolume;
  state_.voice_volume[voice] = static_cast<uint8_t>(volume);
  const SlotPair slots = voice_slots(voice);
  slots_.write_scaling_and_level(slots.first);
  if (slots.second != kNoSlot) {
    slots_.write_scaling_and_level(slots.second);
  }
}

void FmCard::set_voice_pitch_bend(uint16_t voice, uint16_t pitch_bend) {
  if (!cold_reset_done_) {
    return;
  }
  // The bass drum takes a bend; the one-slot drums share channels 7 and 8 and do not.
  const bool bendable = state_.percussive == 0 ? voice < kMelodicVoices : voice <= kBassDrum;
  if (!bendable) {
    return;
  }
  if (pitch_bend > limits::kMaxPitchBend) pitch_bend = limits::kMaxPitchBend;
  state_.voice_pitch_bend[voice] = pitch_bend;
  update_frequency(voice);
}

void FmCard::note_on(uint16_t voice, int16_t midi_note) {
  if (!cold_reset_done_) {
    return;
  }
  auto note = static_cast<int16_t>(midi_note - kMidiToDriverNote);  // wraps as 16-bit code does
  if (note < 0) note = 0;

  if (is_melodic_voice(voice)) {
    state_.voice_note[voice] = static_cast<int8_t>(note & 0xFF);
    state_.voice_key_on[voice] = opl2::kKeyOn;
    update_frequency(voice);
    return;
  }
  if (!is_drum_voice(voice)) {
    return;
  }
  if (voice == kBassDrum) {
    state_.voice_note[kBassDrum] = static_cast<int8_t>(note & 0xFF);
    update_frequency(kBassDrum);
  } else if (voice == kTomTom && note != state_.voice_note[kTomTom]) {
    // The tom-tom's note also tunes channel 7, a fifth above. The test compares the whole
    // 16-bit note with the stored signed byte, so notes above 127 always retune.
    state_.voice_note[kTomTom] = static_cast<int8_t>(note & 0xFF);
    state_.voice_note[kSnareDrum] = static_cast<int8_t>((note + kSnareAboveTomTom) & 0xFF);
    update_frequency(kTomTom);
    update_frequency(kSnareDrum);
  }
  // Snare drum and hi-hat sound at channel 7's pitch, the cymbal at channel 8's.
  state_.drum_keys = static_cast<uint8_t>(state_.drum_keys | kDrumKeyBits[voice - kFirstDrumVoice]);
  slots_.write_depths_and_rhythm();
}

void FmCard::note_off(uint16_t voice) {
  if (!cold_reset_done_) {
    return;
  }
  if (is_melodic_voice(voice)) {
    // Block and F-number stay, so the note releases at its own pitch.
    state_.voice_key_on[voice] = 0;
    state_.key_block_register[voice] =
        static_cast<uint8_t>(state_.key_block_register[voice] & ~opl2::kKeyOn);
    chip_.write_register(static_cast<uint16_t>(opl2::kKeyOnBlockFrequencyHigh + voice),
                         state_.key_block_register[voice]);
    return;
  }
  if (!is_drum_voice(voice)) {
    return;
  }
  state_.drum_keys =
      static_cast<uint8_t>(state_.drum_keys & ~kDrumKeyBits[voice - kFirstDrumVoice]);
  slots_.write_depths_and_rhythm();
}

void FmCard::set_slot_parameter(int16_t slot, int16_t parameter, int16_t value) {
  if (!cold_reset_done_) {
    return;
  }
  slots_.set_slot_parameter(slot, parameter, value);
}

}  // namespace fmres::fm
