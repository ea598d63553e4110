// Note-to-frequency conversion: a driver note number, a pitch bend and a key-on bit become the
// channel's two frequency registers (0xA0 + voice and 0xB0 + voice).
//
// The pitch is worked out in sixteenths of a semitone and looked up in fixed tables, so that the
// timer interrupt's path uses shifts, one small multiplication and table lookups only.
#pragma once

#include <array>
#include <cstdint>

#include "fm/chip_port.h"

namespace fmres::fm {

class NoteFrequency {
 public:
  static constexpr int kNotes = 96;         // driver notes 0-95 (MIDI 12-107)
  static constexpr int kStepsPerNote = 16;  // 1/16 semitone
  static constexpr int kFnumEntries = 12 * kStepsPerNote;
  static constexpr int kHighestPitch = kNotes * kStepsPerNote - 1;  // note 95, step 15
  // Bit 15 of an f_numbers entry: the F-number belongs to the next higher block.
  static constexpr uint16_t kNextBlockMark = 0x8000;

  // `pitch_bend_range` is the voice layer's bend range (semitones of a full bend), read at every
  // call.
  NoteFrequency(ChipPort& chip, const int16_t& pitch_bend_range);

  // (Documented as SETFREQ.) Writes 0xA0 + voice (F-number bits 7-0), then 0xB0 + voice (key-on,
  // block, F-number bits 9-8), and returns the byte written to 0xB0 + voice. Only the low 8 bits of
  // `note` count (a signed driver note number); `pitch_bend` 0x2000 means no bend; `key_on` is 0 or
  // 0x20.
  uint16_t set_frequency(uint16_t voice, int16_t note, uint16_t pitch_bend, uint8_t key_on);

  const std::array<uint16_t, kFnumEntries>& f_numbers() const { return f_numbers_; }
  const std::array<uint8_t, kNotes>& note_octave() const { return note_octave_; }
  const std::array<uint8_t, kNotes>& note_semitone() const { return note_semitone_; }

 private:
  ChipPort& chip_;
  const int16_t& pitch_bend_range_;
  std::array<uint16_t, kFnumEntries> f_numbers_{};
  std::array<uint8_t, kNotes> note_octave_{};
  std::array<uint8_t, kNotes> note_semitone_{};
};

}  // namespace fmres::fm
