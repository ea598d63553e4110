// Note-to-frequency conversion: a driver note number, a pitch bend and a key-on bit become the
// channel's two frequency registers (0xA0 + voice and 0xB0 + voice).
//
// The pitch is worked out in sixteenths of a semitone and looked up in fixed tables, so that the
// timer interrupt's path uses shifts, one small multiplication and table lookups only.
#pragma once

#include <array>
#include <cstdint>

#include "fm/outchip.h"

namespace fmres::fm {

class SetFreq {
 public:
  static constexpr int kNotes = 96;         // driver notes 0-95 (MIDI 12-107)
  static constexpr int kStepsPerNote = 16;  // 1/16 semitone
  static constexpr int kFnumEntries = 12 * kStepsPerNote;
  static constexpr int kHighestPitch = kNotes * kStepsPerNote - 1;  // note 95, step 15
  // Bit 15 of an FNUMS entry: the F-number belongs to the next higher block.
  static constexpr uint16_t kNextBlockMark = 0x8000;

  // `pitchRange` is the driver's PITCHRANGE (semitones of a full bend), read at every call.
  SetFreq(Outchip& chip, const int16_t& pitchRange);

  // Writes 0xA0 + voice (F-number bits 7-0), then 0xB0 + voice (key-on, block, F-number bits
  // 9-8), and returns the byte written to 0xB0 + voice. Only the low 8 bits of `note` count
  // (a signed driver note number); `pitchBend` 0x2000 means no bend; `keyOn` is 0 or 0x20.
  uint16_t SETFREQ(uint16_t voice, int16_t note, uint16_t pitchBend, uint8_t keyOn);

  const std::array<uint16_t, kFnumEntries>& FNUMS() const { return fnums_; }
  const std::array<uint8_t, kNotes>& NOTE_OCT() const { return noteOct_; }
  const std::array<uint8_t, kNotes>& NOTE_SEMI() const { return noteSemi_; }

 private:
  Outchip& chip_;
  const int16_t& pitchRange_;
  std::array<uint16_t, kFnumEntries> fnums_{};
  std::array<uint8_t, kNotes> noteOct_{};
  std::array<uint8_t, kNotes> noteSemi_{};
};

}  // namespace fmres::fm
