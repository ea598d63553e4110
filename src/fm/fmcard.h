// The FM driver's voice layer: voices, modes, drums, volumes, bends, timbres and the reset.
//
// Until the first cold initialisation the chip's I/O base is unknown, so every operation that
// would write a chip register does nothing at all, its state included; SetPitchRange, which
// writes no register, acts as usual.
#pragma once

#include <cstdint>

#include "fm/fm_card.h"
#include "fm/fm_state.h"
#include "fm/outchip.h"
#include "fm/setfreq.h"
#include "fm/slot_params.h"
#include "fm/voice_tables.h"

namespace fmres::fm {

class FmCard final : public FmDriver {
 public:
  static constexpr uint16_t kMaxVolume = 127;
  static constexpr uint16_t kMaxPitchBend = 0x3FFF;
  static constexpr uint16_t kNoPitchBend = 0x2000;
  static constexpr uint16_t kMinPitchRange = 1;
  static constexpr uint16_t kMaxPitchRange = 12;

  explicit FmCard(Outchip& chip);
  FmCard(const FmCard&) = delete;
  FmCard& operator=(const FmCard&) = delete;

  int16_t SoundColdInit(uint16_t port) override;
  void SoundWarmInit() override;
  void SetMode(int16_t mode) override;
  void SetWaveSel(int16_t state) override;
  void SetPitchRange(uint16_t pR) override;
  void SetGParam(int16_t amD, int16_t vibD, int16_t nSel) override;
  void SetVoiceTimbre(uint16_t voice, const uint16_t* paramArray) override;
  void SetVoiceVolume(uint16_t voice, uint16_t volume) override;
  void SetVoicePitch(uint16_t voice, uint16_t pitchBend) override;
  void NoteOn(uint16_t voice, int16_t pitch) override;
  void NoteOff(uint16_t voice) override;

  // One operator parameter of one slot (see SlotParams::SetASlotParam). Not offered to clients.
  void SetASlotParam(int16_t slot, int16_t prm, int16_t val);

  // Read access for tests and tools.
  const FmState& state() const { return state_; }
  const SlotParams& slotParams() const { return slots_; }
  const SetFreq& setFreq() const { return freq_; }
  bool coldInitialised() const { return coldInitialised_; }

 private:
  // A voice that plays notes (as opposed to a drum) in the current mode.
  bool IsMelodicVoice(uint16_t voice) const;
  // A drum voice (6-10) in percussive mode.
  bool IsDrumVoice(uint16_t voice) const;
  // Rewrites the frequency registers of channel `voice` (0-8) from its note, bend and key.
  void UpdateFNums(uint16_t voice);
  // The voice's slots in the current mode; voice must be below modeVoices.
  SlotPair VoiceSlots(uint16_t voice) const;

  Outchip& chip_;
  FmState state_;
  SlotParams slots_;
  SetFreq freq_;
  bool coldInitialised_ = false;
};

}  // namespace fmres::fm
