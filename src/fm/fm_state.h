// The voice layer's state: per-voice notes, keys, bends and volumes, and the chip-wide mode and
// rhythm settings. The voice layer (FmCard) owns and writes it; the operator register writers
// (SlotParameters) and the frequency computation (NoteFrequency) only read it. Everything is 0 at
// load.
#pragma once

#include <array>
#include <cstdint>

#include "platform/interface/opl2_register_map.h"
#include "service_api/driver_limits.h"

namespace fmres::fm {

using limits::kMelodicVoices;     // also the number of chip channels
using limits::kPercussiveVoices;  // voices 6-10 are the drums
using opl2::kSlots;

struct FmState {
  // Per channel (voices 0-8).
  std::array<int8_t, kMelodicVoices> voice_note{};           // driver note numbers
  std::array<uint8_t, kMelodicVoices> voice_key_on{};        // 0x20 while a melodic note is held
  std::array<uint16_t, kMelodicVoices> voice_pitch_bend{};   // 0-kMaxPitchBend; kNoPitchBend: none
  std::array<uint8_t, kMelodicVoices> key_block_register{};  // last value written to 0xB0 + voice
  // Per voice (0-10), 0-kMaxVolume.
  std::array<uint8_t, kPercussiveVoices> voice_volume{};

  uint8_t percussive = 0;           // nonzero in percussive mode
  uint16_t voice_count = 0;         // 9 or 11 once reset
  uint8_t drum_keys = 0;            // drum key bits of register 0xBD
  uint8_t deep_tremolo = 0;         // nonzero: deeper amplitude modulation
  uint8_t deep_vibrato = 0;         // nonzero: deeper vibrato
  uint8_t note_select = 0;          // nonzero: note select bit of register 0x08
  uint16_t wave_select_enable = 0;  // 0x20 while wave select is enabled
  int16_t pitch_bend_range = 0;     // semitones of a full bend, 1-12 once reset
};

}  // namespace fmres::fm
