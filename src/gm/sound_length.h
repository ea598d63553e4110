// How long each instrument of a bank keeps sounding, measured on the emulated chip.
//
// An instrument is played alone on a fresh chip, with exactly the registers the driver writes for
// its timbre at voice volume 127 (both voices together for a double-voice instrument), at the
// note the driver plays for a source key (played_note(): its fixed note, or the key, plus each
// voice's note offset). With key scaling the envelopes run slower the lower the note, so a melodic
// instrument is measured at one key per octave (pitch points: keys 0, 12, ..., 120), and a note
// between two points takes the longer lengths of the two. The output is cut into 10 ms windows; a
// window is silent when no sample in it reaches 1/1000 (-60 dB) of the peak of a lone carrier at
// full level on the same chip. Times are whole windows.
// - held_ms: from key-on to the first silent window after the note has sounded, the key held.
//   A note whose level stops falling at least 30 dB above silence (two successive 100 ms spans,
//   500 ms with tremolo, whose peaks agree within 0.1 dB; the slowest decay the chip has falls
//   0.24 dB in 100 ms) sustains: UINT32_MAX. So does one still sounding after kMaxMeasuredMs.
// - release_ms: from a key-off at the note's loudest point (the end of its attack) to the first
//   silent window. The release falls from there at its own rate, so this bounds the release after
//   any longer hold too: a note keyed off at time t has gone silent by
//   min(key-on + held_ms, t + release_ms). Capped at kMaxMeasuredMs.
// - sounded_ms: from key-on to the end of the first window whose peak comes within 6 dB of the
//   attack's loudest window (at least one window).
// An instrument that never sounds has all three 0; an absent one too.
//
// The chip is DOSBox's OPL emulator ("woody") at 4 kHz by default: its envelopes keep chip time
// at any output rate, so it costs a small fraction of a measurement at the chip's own rate. Over
// the freedoom bank its lengths agree with Nuked OPL3's at 49716 Hz (the default render chip):
// the same instruments sustain, and the median instrument differs by 0.7 % (held) and 2.9 %
// (released), nine in ten by less than 6 % and 8 % (a test checks a sample of the bank). Like
// MAME's and Ken Silverman's, it keeps state for the whole process, so measurements run in a child
// process of their own (synth/fresh_process.h), a song's instruments together in one: lengths never
// depend on what was measured before, and the renders that follow a conversion start from a clean
// emulator.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string_view>

#include "gm/bank.h"

namespace fmres::gm {

inline constexpr int kSilenceRatio = 1000;  // -60 dB below a full-level voice
inline constexpr uint32_t kMaxMeasuredMs = 10'000;

using SoundLengths = std::array<SoundLength, 128>;

// The keys at which melodic instruments are measured: one per octave, key 12 p for point p.
inline constexpr int kPitchPoints = 11;
inline constexpr int kPitchPointStep = 12;
inline constexpr int kMiddleCPoint = 5;  // key 60
using PitchPoints = std::bitset<kPitchPoints>;
// The points a note of `key` takes its lengths from: the point at or below it and the one above.
PitchPoints pitch_points_of(int key);
inline int pitch_point_key(int point) {
  return point * kPitchPointStep;
}
// The longer of each length: what a note between two measured points is given.
SoundLength longer(const SoundLength& a, const SoundLength& b);

struct BankSoundLengths {
  SoundLengths melodic{};     // by GM program number, at middle C
  SoundLengths percussion{};  // by MIDI key on channel 10, at that key
  // The programs measured at every pitch point, by program and point; `by_pitch` says which.
  std::array<std::array<SoundLength, kPitchPoints>, 128> melodic_by_pitch{};
  std::bitset<128> by_pitch;
  // The lengths of a note of `key` on `program`: from its pitch points where the program was
  // measured at them, else its lengths at middle C.
  SoundLength melodic_at(int program, int key) const;
};

// The chip emulation the measurement runs on (a synthesis backend name and output rate).
struct SoundLengthChip {
  std::string_view backend = "woody";
  int rate = 4'000;
};

// Measures instruments on one kind of chip; its silence threshold is found once, when it is made.
class SoundLengthMeter {
 public:
  explicit SoundLengthMeter(const SoundLengthChip& chip = {});
  // At the note the instrument plays for source key `key`.
  SoundLength measure(const Instrument& instrument, int key = 60) const;
  int silence_threshold() const { return threshold_; }
  const SoundLengthChip& chip() const { return chip_; }

 private:
  SoundLengthChip chip_;
  int threshold_;
};

// One instrument, at the note it plays for source key `key`.
SoundLength measure_sound_length(const Instrument& instrument, const SoundLengthChip& chip = {},
                                 int key = 60);

// Every present instrument of the bank (melodic programs at every pitch point).
BankSoundLengths measure_sound_lengths(const Bank& bank, const SoundLengthChip& chip = {});

// Only the instruments a song uses (programs, drum keys); the others stay 0. A conversion that
// knows its song's instruments up front pays for those alone.
BankSoundLengths measure_sound_lengths(const Bank& bank, const std::bitset<128>& melodic,
                                       const std::bitset<128>& percussion,
                                       const SoundLengthChip& chip = {});

// The lengths of a bank measured the first time each instrument is asked for, so that a
// conversion pays only for the instruments its song uses. The bank must outlive the table.
class SoundLengthTable {
 public:
  explicit SoundLengthTable(const Bank& bank, const SoundLengthChip& chip = {})
      : bank_(bank), meter_(chip) {}

  // Measures together, up front, the instruments a song will ask for (those not yet measured):
  // one process for them all instead of one each. Melodic programs at middle C, or at the pitch
  // points given for each program.
  void measure_ahead(const std::bitset<128>& melodic, const std::bitset<128>& percussion);
  void measure_ahead(const std::array<PitchPoints, 128>& melodic,
                     const std::bitset<128>& percussion);

  const SoundLength& melodic(int program);  // at middle C
  SoundLength melodic(int program, int key);
  const SoundLength& percussion(int key);
  // How many instruments have been measured so far (at one pitch point or more).
  int measured() const;

 private:
  SoundLength& melodic_point(int program, int point);

  const Bank& bank_;
  SoundLengthMeter meter_;
  std::array<std::array<SoundLength, kPitchPoints>, 128> melodic_{};
  SoundLengths percussion_{};
  std::array<PitchPoints, 128> melodic_done_{};
  std::bitset<128> percussion_done_;
};

}  // namespace fmres::gm
