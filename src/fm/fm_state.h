// The voice layer's state: per-voice notes, keys, bends and volumes, and the chip-wide mode and
// rhythm settings. The voice layer (FmCard) owns and writes it; the operator register writers
// (SlotParams) and the frequency computation (SetFreq) only read it. Everything is 0 at load.
#pragma once

#include <array>
#include <cstdint>

namespace fmres::fm {

inline constexpr int kMelodicVoices = 9;      // also the number of chip channels
inline constexpr int kPercussiveVoices = 11;  // voices 6-10 are the drums
inline constexpr int kSlots = 18;

struct FmState {
  // Per channel (voices 0-8).
  std::array<int8_t, kMelodicVoices> voiceNote{};     // driver note numbers
  std::array<uint8_t, kMelodicVoices> voiceKeyOn{};   // 0x20 while a melodic note is held
  std::array<uint16_t, kMelodicVoices> vPitchBend{};  // 0-0x3FFF, 0x2000 = no bend
  std::array<uint8_t, kMelodicVoices> bxRegister{};   // last value written to 0xB0 + voice
  // Per voice (0-10), 0-127.
  std::array<uint8_t, kPercussiveVoices> lVoiceVolume{};

  uint8_t percussion = 0;    // nonzero in percussive mode
  uint16_t modeVoices = 0;   // 9 or 11 once reset
  uint8_t percBits = 0;      // drum key bits of register 0xBD
  uint8_t amDepth = 0;       // nonzero: deeper amplitude modulation
  uint8_t vibDepth = 0;      // nonzero: deeper vibrato
  uint8_t noteSel = 0;       // nonzero: note select bit of register 0x08
  uint16_t modeWaveSel = 0;  // 0x20 while wave select is enabled
  int16_t PITCHRANGE = 0;    // semitones of a full bend, 1-12 once reset
};

}  // namespace fmres::fm
