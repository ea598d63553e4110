// How long each instrument of a bank keeps sounding, measured on the emulated chip.
//
// An instrument is played alone on a fresh chip, with exactly the registers the driver writes for
// its timbre at voice volume 127 (both voices together for a double-voice instrument), at middle C
// or its fixed note, plus each voice's note offset. The output is cut into 10 ms windows; a window
// is silent when no sample in it reaches 1/1000 (-60 dB) of the peak of a lone carrier at full
// level on the same chip. Times are whole windows.
// - held_ms: from key-on to the first silent window after the note has sounded, the key held.
//   A note whose level stops falling at least 30 dB above silence (two successive 100 ms spans,
//   500 ms with tremolo, whose peaks agree within 0.1 dB; the slowest decay the chip has falls
//   0.24 dB in 100 ms) sustains: UINT32_MAX. So does one still sounding after kMaxMeasuredMs.
// - release_ms: from a key-off at the note's loudest point (the end of its attack) to the first
//   silent window. The release falls from there at its own rate, so this bounds the release after
//   any longer hold too: a note keyed off at time t has gone silent by
//   min(key-on + held_ms, t + release_ms). Capped at kMaxMeasuredMs.
// An instrument that never sounds has both 0; an absent one too.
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

struct BankSoundLengths {
  SoundLengths melodic{};     // by GM program number
  SoundLengths percussion{};  // by MIDI key on channel 10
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
  SoundLength measure(const Instrument& instrument) const;
  int silence_threshold() const { return threshold_; }
  const SoundLengthChip& chip() const { return chip_; }

 private:
  SoundLengthChip chip_;
  int threshold_;
};

// One instrument.
SoundLength measure_sound_length(const Instrument& instrument, const SoundLengthChip& chip = {});

// Every present instrument of the bank.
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
  // one process for them all instead of one each.
  void measure_ahead(const std::bitset<128>& melodic, const std::bitset<128>& percussion);

  const SoundLength& melodic(int program);
  const SoundLength& percussion(int key);
  // How many instruments have been measured so far.
  int measured() const {
    return static_cast<int>(melodic_done_.count() + percussion_done_.count());
  }

 private:
  const Bank& bank_;
  SoundLengthMeter meter_;
  BankSoundLengths lengths_;
  std::bitset<128> melodic_done_, percussion_done_;
};

}  // namespace fmres::gm
