#include "fm/note_frequency.h"

#include <cmath>

#include "platform/interface/opl2_register_map.h"
#include "service_api/driver_limits.h"

namespace fmres::fm {

namespace {

constexpr double kMiddleC = 261.63;          // Hz, the pitch of entry 0 (played with block 3)
constexpr double kFnumScale = 131072.0;      // 2^17: F-number = Hz * 2^(20 - block) / 49716
constexpr double kChipSampleRate = 49716.0;  // YM3812 at 3.58 MHz
constexpr long kLargestFnum = 1023;          // the chip's F-number field is 10 bits
constexpr uint16_t kMarkedEntryBits = 0xFC00;
constexpr uint16_t kFnumBits = 0x03FF;

}  // namespace

NoteFrequency::NoteFrequency(ChipPort& chip, const int16_t& pitch_bend_range)
    : chip_(chip), pitch_bend_range_(pitch_bend_range) {
  // One octave in 1/16 semitones. Where the F-number outgrows 10 bits the entry holds the
  // next block's (half) F-number, marked by bits 10-15. Double precision gives the exact table:
  // no value lies near a rounding boundary.
  for (int i = 0; i < kFnumEntries; ++i) {
    const double x = kMiddleC * std::exp2(i / 192.0) * kFnumScale / kChipSampleRate;
    const long plain = std::lround(x);
    f_numbers_[i] = plain <= kLargestFnum
                        ? static_cast<uint16_t>(plain)
                        : static_cast<uint16_t>(std::lround(x / 2.0) + kMarkedEntryBits);
  }
  for (int n = 0; n < kNotes; ++n) {
    note_octave_[n] = static_cast<uint8_t>(n / 12);
    note_semitone_[n] = static_cast<uint8_t>(n % 12);
  }
}

uint16_t NoteFrequency::set_frequency(uint16_t voice, int16_t note, uint16_t pitch_bend,
                                      uint8_t key_on) {
  // The bend in 1/256 semitone: (bend - 0x2000) / 32 rounded down, times the range.
  int32_t d = static_cast<int32_t>(pitch_bend) - limits::kNoPitchBend;
  d >>= 5;
  d *= pitch_bend_range_;
  // Sixteenths of a semitone above note 0, rounded to nearest (a half rounds up).
  const int32_t driver_note = static_cast<int8_t>(note & 0xFF);
  int32_t v = (256 * driver_note + d + 8) >> 4;
  if (v < 0) v = 0;
  if (v > kHighestPitch) v = kHighestPitch;

  const int n = v / kStepsPerNote;
  const int k = v % kStepsPerNote;
  const uint16_t entry = f_numbers_[kStepsPerNote * note_semitone_[n] + k];
  int block = note_octave_[n] - 1;
  uint16_t fnum = entry & kFnumBits;
  if ((entry & kNextBlockMark) != 0) {
    ++block;
  }
  if (block < 0) {
    // Octave 0 with a plain entry: no block below 0, so halve the F-number instead.
    block = 0;
    fnum = static_cast<uint16_t>(fnum / 2);
  }

  chip_.write_register(static_cast<uint16_t>(opl2::kFrequencyLow + voice), fnum & 0xFF);
  const auto r = static_cast<uint16_t>((fnum >> 8) | (block << opl2::kBlockShift) | key_on);
  chip_.write_register(static_cast<uint16_t>(opl2::kKeyOnBlockFrequencyHigh + voice), r);
  return r;
}

}  // namespace fmres::fm
