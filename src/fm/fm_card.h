// The voice layer of the FM driver: voices, modes, drums, volumes, bends, timbres and the reset.
// This is the set of operations the service interrupt and the sequencer call.
#pragma once

#include <cstdint>

namespace fmres::fm {

// Public operations of the FM driver. Voice numbers are 0-based and unsigned: numbers beyond the
// current mode (and "negative" ones) are ignored.
class FmDriver {
 public:
  virtual ~FmDriver() = default;
  virtual int16_t SoundColdInit(uint16_t port) = 0;
  virtual void SoundWarmInit() = 0;
  virtual void SetMode(int16_t mode) = 0;
  virtual void SetWaveSel(int16_t state) = 0;
  virtual void SetPitchRange(uint16_t pR) = 0;
  virtual void SetGParam(int16_t amD, int16_t vibD, int16_t nSel) = 0;
  // paramArray: a 28-word timbre array.
  virtual void SetVoiceTimbre(uint16_t voice, const uint16_t* paramArray) = 0;
  virtual void SetVoiceVolume(uint16_t voice, uint16_t volume) = 0;
  virtual void SetVoicePitch(uint16_t voice, uint16_t pitchBend) = 0;
  virtual void NoteOn(uint16_t voice, int16_t pitch) = 0;
  virtual void NoteOff(uint16_t voice) = 0;
};

}  // namespace fmres::fm
