#include "gm/sound_length.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "fm/operator_params.h"
#include "gm/opl_registers.h"
#include "synth/adplug_backend.h"
#include "synth/backend.h"
#include "synth/fresh_process.h"

namespace fmres::gm {

namespace {

constexpr int kChipRate = 49'716;  // the chip's own sample rate, the unit of its F-numbers
constexpr uint32_t kWindowMs = 10;
// Spans compared to find a steady level: 100 ms, or 500 ms when tremolo (3.7 Hz) moves the level.
constexpr int kSpanWindows = 10;
constexpr int kTremoloSpanWindows = 50;
constexpr double kSteadyRatio = 0.98855;  // -0.1 dB
constexpr int kSteadyFloor = 32;          // 30 dB above silence
constexpr int kMiddleC = 60;
constexpr uint32_t kMaxWindows = kMaxMeasuredMs / kWindowMs;

// The emulators whose envelopes keep chip time at any rate may run below the rates offered for
// listening.
std::unique_ptr<synth::SynthBackend> make_chip(const SoundLengthChip& settings) {
  if (settings.backend == "woody") return synth::make_woody_backend(settings.rate);
  if (settings.backend == "mame") return synth::make_mame_backend(settings.rate);
  return synth::make_synth_backend(settings.backend, settings.rate);
}

// Whether any slot of the sounding voices has tremolo on.
bool uses_tremolo(const Instrument& ins) {
  for (int v = 0; v < (ins.double_voice ? 2 : 1); ++v) {
    const Timbre& t = ins.voices[v].timbre;
    if (t[fm::opTremolo] != 0 || t[fm::kTimbreParams + fm::opTremolo] != 0) return true;
  }
  return false;
}

// A fresh chip playing one instrument.
class InstrumentOnChip {
 public:
  InstrumentOnChip(const Instrument& ins, const SoundLengthChip& settings)
      : chip_(make_chip(settings)),
        window_frames_(static_cast<size_t>(settings.rate) * kWindowMs / 1000),
        buffer_(window_frames_ * static_cast<size_t>(chip_->channels())) {
    chip_->write(0x01, 0x20);  // wave select on, as after the driver's reset
    const int voices = ins.double_voice ? 2 : 1;
    for (int v = 0; v < voices; ++v) {
      const OplVoiceRegisters r = registers_from_timbre(ins.voices[v].timbre);
      const int mod = v;  // channels 0 and 1: slots at offsets v and v + 3
      auto put = [&](int offset, const OplOperatorRegisters& op) {
        chip_->write(static_cast<uint8_t>(0x20 + offset), op.tremolo_vibrato_sustain_ksr_multiple);
        chip_->write(static_cast<uint8_t>(0x40 + offset), op.key_scale_output_level);
        chip_->write(static_cast<uint8_t>(0x60 + offset), op.attack_decay);
        chip_->write(static_cast<uint8_t>(0x80 + offset), op.sustain_release);
        chip_->write(static_cast<uint8_t>(0xE0 + offset), op.waveform);
      };
      put(mod, r.modulator);
      put(mod + 3, r.carrier);
      chip_->write(static_cast<uint8_t>(0xC0 + v), r.feedback_connection);
      const int key = (ins.fixed_pitch ? ins.fixed_note : kMiddleC) + ins.voices[v].note_offset;
      set_frequency(v, std::clamp(key, 0, 127));
    }
    voices_ = voices;
  }

  void key(bool on) {
    for (int v = 0; v < voices_; ++v) {
      chip_->write(static_cast<uint8_t>(0xB0 + v), static_cast<uint8_t>(bx_[v] | (on ? 0x20 : 0)));
    }
  }

  // The largest sample magnitude of the next 10 ms.
  int window_peak() {
    chip_->render(buffer_.data(), window_frames_);
    int peak = 0;
    for (int16_t s : buffer_) peak = std::max(peak, std::abs(int{s}));
    return peak;
  }

 private:
  void set_frequency(int channel, int key) {
    const double hz = 440.0 * std::pow(2.0, (key - 69) / 12.0);
    int block = 0;
    long fnum = std::lround(hz * (1 << 20) / kChipRate);
    while (fnum > 1023 && block < 7) {
      ++block;
      fnum = std::lround(hz * (1 << (20 - block)) / kChipRate);
    }
    fnum = std::min(fnum, 1023L);
    chip_->write(static_cast<uint8_t>(0xA0 + channel), static_cast<uint8_t>(fnum & 0xFF));
    bx_[channel] = static_cast<uint8_t>(block << 2 | fnum >> 8);
  }

  std::unique_ptr<synth::SynthBackend> chip_;
  size_t window_frames_;
  std::vector<int16_t> buffer_;
  uint8_t bx_[2] = {0, 0};
  int voices_ = 1;
};

// The peak of a lone carrier at full level, a sine at middle C: the loudest one voice gets.
int full_level_peak(const SoundLengthChip& settings) {
  Instrument sine;
  sine.present = true;
  OplVoiceRegisters r;
  r.modulator = {0x01, 0x3F, 0x00, 0x00, 0x00};  // never attacks: silent
  r.carrier = {0x21, 0x00, 0xF0, 0x00, 0x00};    // full level, held at once
  r.feedback_connection = 0x01;
  sine.voices[0].timbre = timbre_from_registers(r);
  InstrumentOnChip chip(sine, settings);
  chip.key(true);
  chip.window_peak();  // the attack
  return chip.window_peak();
}

// Key held from window 0: the windows until silence, or nullopt when the note sustains.
std::optional<uint32_t> held_windows(const Instrument& ins, const SoundLengthChip& settings,
                                     int threshold) {
  auto silent = [&](int peak) { return peak < threshold; };
  InstrumentOnChip chip(ins, settings);
  chip.key(true);
  bool sounded = false;
  const uint32_t span = uses_tremolo(ins) ? kTremoloSpanWindows : kSpanWindows;
  int span_peak = 0, previous_span_peak = -1;
  for (uint32_t w = 0; w < kMaxWindows; ++w) {
    const int peak = chip.window_peak();
    if (!silent(peak)) {
      sounded = true;
    } else if (sounded) {
      return w;
    }
    span_peak = std::max(span_peak, peak);
    if ((w + 1) % span == 0) {
      // Near silence whole sample steps are coarser than the slowest decay: judge steadiness
      // only well above the threshold (a quiet sustain runs to the cap instead).
      if (sounded && previous_span_peak >= kSteadyFloor * threshold &&
          span_peak >= previous_span_peak * kSteadyRatio &&
          span_peak <= previous_span_peak / kSteadyRatio) {
        return std::nullopt;
      }
      previous_span_peak = span_peak;
      span_peak = 0;
    }
  }
  return sounded ? std::nullopt : std::optional<uint32_t>(0);
}

// Key on, off at the first window whose peak does not grow; the windows from there to silence.
uint32_t release_windows(const Instrument& ins, const SoundLengthChip& settings, int threshold) {
  auto silent = [&](int peak) { return peak < threshold; };
  InstrumentOnChip chip(ins, settings);
  chip.key(true);
  int last = 0;
  bool sounded = false;
  for (uint32_t w = 0; w < kMaxWindows; ++w) {
    const int peak = chip.window_peak();
    sounded = sounded || !silent(peak);
    if (sounded && peak <= last) break;
    last = peak;
  }
  if (!sounded) return 0;
  chip.key(false);
  for (uint32_t w = 0; w < kMaxWindows; ++w) {
    if (silent(chip.window_peak())) return w;
  }
  return kMaxWindows;
}

// Runs `work`, which makes chips of kind `chip`, in a fresh child process when that emulator keeps
// process-wide state: a measurement then never depends on what was measured before it, and this
// process never makes such an emulator, so the renders it forks later start clean.
template <class T>
T on_clean_chip(const SoundLengthChip& chip, const std::function<T()>& work) {
  return synth::synth_backend_keeps_process_state(chip.backend) ? synth::in_fresh_process(work)
                                                                : work();
}

int threshold_here(const SoundLengthChip& chip) {
  return std::max(1, full_level_peak(chip) / kSilenceRatio);
}

SoundLength measure_here(const Instrument& ins, const SoundLengthChip& chip, int threshold) {
  if (!ins.present) return {};
  const auto held = held_windows(ins, chip, threshold);
  if (held && *held == 0) return {};  // never sounds
  return {held ? *held * kWindowMs : std::numeric_limits<uint32_t>::max(),
          release_windows(ins, chip, threshold) * kWindowMs};
}

}  // namespace

SoundLengthMeter::SoundLengthMeter(const SoundLengthChip& chip)
    : chip_(chip), threshold_(on_clean_chip<int>(chip, [&] { return threshold_here(chip); })) {}

SoundLength SoundLengthMeter::measure(const Instrument& ins) const {
  if (!ins.present) return {};
  return on_clean_chip<SoundLength>(chip_, [&] { return measure_here(ins, chip_, threshold_); });
}

SoundLength measure_sound_length(const Instrument& ins, const SoundLengthChip& chip) {
  return SoundLengthMeter(chip).measure(ins);
}

BankSoundLengths measure_sound_lengths(const Bank& bank, const SoundLengthChip& chip) {
  return measure_sound_lengths(bank, std::bitset<128>().set(), std::bitset<128>().set(), chip);
}

BankSoundLengths measure_sound_lengths(const Bank& bank, const std::bitset<128>& melodic,
                                       const std::bitset<128>& percussion,
                                       const SoundLengthChip& chip) {
  // All in one process (a fresh child for an emulator with process-wide state): the emulator's
  // tables are made once, and a test shows that measuring in sequence gives each instrument the
  // lengths it gets measured alone.
  return on_clean_chip<BankSoundLengths>(chip, [&] {
    const int threshold = threshold_here(chip);
    BankSoundLengths lengths;
    for (size_t i = 0; i < 128; ++i) {
      if (melodic[i]) lengths.melodic[i] = measure_here(bank.melodic[i], chip, threshold);
      if (percussion[i]) lengths.percussion[i] = measure_here(bank.percussion[i], chip, threshold);
    }
    return lengths;
  });
}

void SoundLengthTable::measure_ahead(const std::bitset<128>& melodic,
                                     const std::bitset<128>& percussion) {
  const std::bitset<128> new_melodic = melodic & ~melodic_done_;
  const std::bitset<128> new_percussion = percussion & ~percussion_done_;
  if (new_melodic.none() && new_percussion.none()) return;
  const BankSoundLengths got =
      measure_sound_lengths(bank_, new_melodic, new_percussion, meter_.chip());
  for (size_t i = 0; i < 128; ++i) {
    if (new_melodic[i]) lengths_.melodic[i] = got.melodic[i];
    if (new_percussion[i]) lengths_.percussion[i] = got.percussion[i];
  }
  melodic_done_ |= new_melodic;
  percussion_done_ |= new_percussion;
}

const SoundLength& SoundLengthTable::melodic(int program) {
  const size_t i = static_cast<size_t>(std::clamp(program, 0, 127));
  if (!melodic_done_[i]) {
    lengths_.melodic[i] = meter_.measure(bank_.melodic[i]);
    melodic_done_[i] = true;
  }
  return lengths_.melodic[i];
}

const SoundLength& SoundLengthTable::percussion(int key) {
  const size_t i = static_cast<size_t>(std::clamp(key, 0, 127));
  if (!percussion_done_[i]) {
    lengths_.percussion[i] = meter_.measure(bank_.percussion[i]);
    percussion_done_[i] = true;
  }
  return lengths_.percussion[i];
}

}  // namespace fmres::gm
