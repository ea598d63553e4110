#include "gm/sound_length.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "fm/operator_parameters.h"
#include "gm/opl_registers.h"
#include "platform/interface/opl2_register_map.h"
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
constexpr int kSoundedRatio = 2;  // within 6 dB of the attack's loudest window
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
    if (t[fm::kParamTremolo] != 0 || t[fm::kTimbreParameters + fm::kParamTremolo] != 0) return true;
  }
  return false;
}

// A fresh chip playing one instrument.
class InstrumentOnChip {
 public:
  InstrumentOnChip(const Instrument& ins, const SoundLengthChip& settings, int key)
      : chip_(make_chip(settings)),
        window_frames_(static_cast<size_t>(settings.rate) * kWindowMs / 1000),
        buffer_(window_frames_ * static_cast<size_t>(chip_->channels())) {
    chip_->write(opl2::kTestRegister, opl2::kWaveSelectEnable);  // as after the driver's reset
    const int voices = ins.double_voice ? 2 : 1;
    for (int v = 0; v < voices; ++v) {
      const OplVoiceRegisters r = registers_from_timbre(ins.voices[v].timbre);
      auto put = [&](uint8_t offset, const OplOperatorRegisters& op) {
        write(opl2::kTremoloVibratoSustainKsrMultiple, offset,
              op.tremolo_vibrato_sustain_ksr_multiple);
        write(opl2::kKeyScaleLevelOutputLevel, offset, op.key_scale_output_level);
        write(opl2::kAttackDecay, offset, op.attack_decay);
        write(opl2::kSustainRelease, offset, op.sustain_release);
        write(opl2::kWaveSelect, offset, op.waveform);
      };
      put(opl2::modulator_offset(v), r.modulator);  // channel v
      put(opl2::carrier_offset(v), r.carrier);
      write(opl2::kFeedbackConnection, v, r.feedback_connection);
      set_frequency(v, played_note(ins, v, key));
    }
    voices_ = voices;
  }

  void key(bool on) {
    for (int v = 0; v < voices_; ++v) {
      write(opl2::kKeyOnBlockFrequencyHigh, v,
            static_cast<uint8_t>(bx_[v] | (on ? opl2::kKeyOn : 0)));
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
  // A write to the register at `place` (a slot offset or a channel) of `group`.
  void write(uint8_t group, int place, uint8_t value) {
    chip_->write(static_cast<uint8_t>(group + place), value);
  }

  void set_frequency(int channel, int key) {
    const double hz = 440.0 * std::pow(2.0, (key - 69) / 12.0);
    int block = 0;
    long fnum = std::lround(hz * (1 << 20) / kChipRate);
    while (fnum > 1023 && block < 7) {
      ++block;
      fnum = std::lround(hz * (1 << (20 - block)) / kChipRate);
    }
    fnum = std::min(fnum, 1023L);
    write(opl2::kFrequencyLow, channel, static_cast<uint8_t>(fnum & 0xFF));
    bx_[channel] = static_cast<uint8_t>(block << opl2::kBlockShift | fnum >> 8);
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
  r.feedback_connection = opl2::kAdditive;
  sine.voices[0].timbre = timbre_from_registers(r);
  InstrumentOnChip chip(sine, settings, kMiddleC);
  chip.key(true);
  chip.window_peak();  // the attack
  return chip.window_peak();
}

// Key held from window 0: the windows until silence, or nullopt when the note sustains.
std::optional<uint32_t> held_windows(const Instrument& ins, const SoundLengthChip& settings,
                                     int threshold, int key) {
  auto silent = [&](int peak) { return peak < threshold; };
  InstrumentOnChip chip(ins, settings, key);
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

struct AttackAndRelease {
  uint32_t sounded = 0;  // windows until the attack came within 6 dB of its loudest window
  uint32_t release = 0;  // windows from a key-off at that loudest point to silence
};

// Key on, off at the first window whose peak does not grow; the windows from there to silence.
AttackAndRelease release_windows(const Instrument& ins, const SoundLengthChip& settings,
                                 int threshold, int key) {
  auto silent = [&](int peak) { return peak < threshold; };
  InstrumentOnChip chip(ins, settings, key);
  chip.key(true);
  int last = 0;
  bool sounded = false;
  std::vector<int> attack;
  for (uint32_t w = 0; w < kMaxWindows; ++w) {
    const int peak = chip.window_peak();
    attack.push_back(peak);
    sounded = sounded || !silent(peak);
    if (sounded && peak <= last) break;
    last = peak;
  }
  if (!sounded) return {};
  const int loudest = *std::max_element(attack.begin(), attack.end());
  AttackAndRelease got;
  while (attack[got.sounded] * kSoundedRatio < loudest) ++got.sounded;
  ++got.sounded;  // to the end of that window
  chip.key(false);
  got.release = kMaxWindows;
  for (uint32_t w = 0; w < kMaxWindows; ++w) {
    if (silent(chip.window_peak())) {
      got.release = w;
      break;
    }
  }
  return got;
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

SoundLength measure_here(const Instrument& ins, const SoundLengthChip& chip, int threshold,
                         int key) {
  if (!ins.present) return {};
  const auto held = held_windows(ins, chip, threshold, key);
  if (held && *held == 0) return {};  // never sounds
  const AttackAndRelease after = release_windows(ins, chip, threshold, key);
  return {held ? *held * kWindowMs : std::numeric_limits<uint32_t>::max(),
          after.release * kWindowMs, after.sounded * kWindowMs};
}

// Instruments to measure together: melodic programs at some pitch points, drums at their keys.
struct Wanted {
  std::array<PitchPoints, 128> melodic{};
  std::bitset<128> percussion;
};

struct Measured {
  std::array<std::array<SoundLength, kPitchPoints>, 128> melodic{};
  SoundLengths percussion{};
};

// All in one process (a fresh child for an emulator with process-wide state): the emulator's
// tables are made once, and a test shows that measuring in sequence gives each instrument the
// lengths it gets measured alone. A fixed-pitch instrument sounds the same at every point.
Measured measure_wanted(const Bank& bank, const Wanted& wanted, const SoundLengthChip& chip) {
  return on_clean_chip<Measured>(chip, [&] {
    const int threshold = threshold_here(chip);
    Measured got;
    for (size_t i = 0; i < 128; ++i) {
      const Instrument& ins = bank.melodic[i];
      std::optional<SoundLength> fixed;
      for (int p = 0; p < kPitchPoints; ++p) {
        if (!wanted.melodic[i][static_cast<size_t>(p)]) continue;
        if (ins.fixed_pitch && fixed) {
          got.melodic[i][static_cast<size_t>(p)] = *fixed;
          continue;
        }
        got.melodic[i][static_cast<size_t>(p)] =
            measure_here(ins, chip, threshold, pitch_point_key(p));
        fixed = got.melodic[i][static_cast<size_t>(p)];
      }
      if (wanted.percussion[i]) {
        got.percussion[i] = measure_here(bank.percussion[i], chip, threshold, static_cast<int>(i));
      }
    }
    return got;
  });
}

}  // namespace

PitchPoints pitch_points_of(int key) {
  const int below = std::clamp(key, 0, pitch_point_key(kPitchPoints - 1)) / kPitchPointStep;
  PitchPoints points;
  points.set(static_cast<size_t>(below));
  if (key % kPitchPointStep != 0 && below + 1 < kPitchPoints) {
    points.set(static_cast<size_t>(below + 1));
  }
  return points;
}

SoundLength longer(const SoundLength& a, const SoundLength& b) {
  return {std::max(a.held_ms, b.held_ms), std::max(a.release_ms, b.release_ms),
          std::max(a.sounded_ms, b.sounded_ms)};
}

SoundLength BankSoundLengths::melodic_at(int program, int key) const {
  const size_t i = static_cast<size_t>(std::clamp(program, 0, 127));
  if (!by_pitch[i]) return melodic[i];
  const PitchPoints points = pitch_points_of(key);
  SoundLength got;
  for (size_t p = 0; p < kPitchPoints; ++p) {
    if (points[p]) got = longer(got, melodic_by_pitch[i][p]);
  }
  return got;
}

SoundLengthMeter::SoundLengthMeter(const SoundLengthChip& chip)
    : chip_(chip), threshold_(on_clean_chip<int>(chip, [&] { return threshold_here(chip); })) {}

SoundLength SoundLengthMeter::measure(const Instrument& ins, int key) const {
  if (!ins.present) return {};
  return on_clean_chip<SoundLength>(chip_,
                                    [&] { return measure_here(ins, chip_, threshold_, key); });
}

SoundLength measure_sound_length(const Instrument& ins, const SoundLengthChip& chip, int key) {
  return SoundLengthMeter(chip).measure(ins, key);
}

BankSoundLengths measure_sound_lengths(const Bank& bank, const SoundLengthChip& chip) {
  return measure_sound_lengths(bank, std::bitset<128>().set(), std::bitset<128>().set(), chip);
}

BankSoundLengths measure_sound_lengths(const Bank& bank, const std::bitset<128>& melodic,
                                       const std::bitset<128>& percussion,
                                       const SoundLengthChip& chip) {
  Wanted wanted;
  for (size_t i = 0; i < 128; ++i) {
    if (melodic[i]) wanted.melodic[i].set();
  }
  wanted.percussion = percussion;
  const Measured got = measure_wanted(bank, wanted, chip);
  BankSoundLengths lengths;
  lengths.by_pitch = melodic;
  lengths.melodic_by_pitch = got.melodic;
  for (size_t i = 0; i < 128; ++i) lengths.melodic[i] = got.melodic[i][kMiddleCPoint];
  lengths.percussion = got.percussion;
  return lengths;
}

void SoundLengthTable::measure_ahead(const std::bitset<128>& melodic,
                                     const std::bitset<128>& percussion) {
  std::array<PitchPoints, 128> points{};
  for (size_t i = 0; i < 128; ++i) {
    if (melodic[i]) points[i].set(kMiddleCPoint);
  }
  measure_ahead(points, percussion);
}

void SoundLengthTable::measure_ahead(const std::array<PitchPoints, 128>& melodic,
                                     const std::bitset<128>& percussion) {
  Wanted wanted;
  bool any = false;
  for (size_t i = 0; i < 128; ++i) {
    wanted.melodic[i] = melodic[i] & ~melodic_done_[i];
    any = any || wanted.melodic[i].any();
  }
  wanted.percussion = percussion & ~percussion_done_;
  if (!any && wanted.percussion.none()) return;
  const Measured got = measure_wanted(bank_, wanted, meter_.chip());
  for (size_t i = 0; i < 128; ++i) {
    for (size_t p = 0; p < kPitchPoints; ++p) {
      if (wanted.melodic[i][p]) melodic_[i][p] = got.melodic[i][p];
    }
    melodic_done_[i] |= wanted.melodic[i];
    if (wanted.percussion[i]) percussion_[i] = got.percussion[i];
  }
  percussion_done_ |= wanted.percussion;
}

SoundLength& SoundLengthTable::melodic_point(int program, int point) {
  const size_t i = static_cast<size_t>(std::clamp(program, 0, 127));
  const size_t p = static_cast<size_t>(point);
  if (!melodic_done_[i][p]) {
    melodic_[i][p] = meter_.measure(bank_.melodic[i], pitch_point_key(point));
    melodic_done_[i].set(p);
  }
  return melodic_[i][p];
}

const SoundLength& SoundLengthTable::melodic(int program) {
  return melodic_point(program, kMiddleCPoint);
}

SoundLength SoundLengthTable::melodic(int program, int key) {
  const PitchPoints points = pitch_points_of(key);
  SoundLength got;
  for (int p = 0; p < kPitchPoints; ++p) {
    if (points[static_cast<size_t>(p)]) got = longer(got, melodic_point(program, p));
  }
  return got;
}

const SoundLength& SoundLengthTable::percussion(int key) {
  const size_t i = static_cast<size_t>(std::clamp(key, 0, 127));
  if (!percussion_done_[i]) {
    percussion_[i] = meter_.measure(bank_.percussion[i], static_cast<int>(i));
    percussion_done_[i] = true;
  }
  return percussion_[i];
}

int SoundLengthTable::measured() const {
  int count = static_cast<int>(percussion_done_.count());
  for (const PitchPoints& p : melodic_done_) count += p.any() ? 1 : 0;
  return count;
}

}  // namespace fmres::gm
