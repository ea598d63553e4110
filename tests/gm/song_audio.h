// What a converted song sounds like: played through the unmodified driver on a machine of its
// own, the chip's output collected in memory (mono, the default emulator), with measures of it
// that a listener would notice: levels over a stretch of time, and the pitch of a note.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "formats/audio_sink.h"
#include "host/machine.h"
#include "host/player.h"
#include "platform/devices/clock.h"
#include "synth/backend.h"
#include "synth/observer.h"

namespace fmres::testing {

struct SongAudio {
  int rate = 0;
  std::vector<double> samples;  // mono, full scale 1.0

  size_t at(double seconds) const {
    return std::min(samples.size(), static_cast<size_t>(std::max(0.0, seconds) * rate));
  }
  // The largest magnitude from `from` to `to` seconds, in dB below full scale (-200: silence).
  double peak_db(double from, double to) const {
    double peak = 0;
    for (size_t i = at(from); i < at(to); ++i) peak = std::max(peak, std::abs(samples[i]));
    return peak > 0 ? 20 * std::log10(peak) : -200.0;
  }
  // When the song is first heard (-60 dBFS), in seconds; the length of the audio if never.
  double first_sound() const {
    for (size_t i = 0; i < samples.size(); ++i) {
      if (std::abs(samples[i]) >= 1e-3) return static_cast<double>(i) / rate;
    }
    return static_cast<double>(samples.size()) / rate;
  }
  std::vector<double> span(double from, double to) const {
    return {samples.begin() + static_cast<ptrdiff_t>(at(from)),
            samples.begin() + static_cast<ptrdiff_t>(at(to))};
  }
};

namespace detail {
class MonoSink final : public formats::AudioSink {
 public:
  explicit MonoSink(int channels) : channels_(static_cast<size_t>(channels)) {}
  void write(const int16_t* interleaved, size_t frames) override {
    for (size_t f = 0; f < frames; ++f) {
      double sum = 0;
      for (size_t c = 0; c < channels_; ++c) sum += interleaved[f * channels_ + c];
      samples.push_back(sum / static_cast<double>(channels_) / 32768.0);
    }
  }
  std::vector<double> samples;

 private:
  size_t channels_;
};
}  // namespace detail

// Plays `song` as a DOS client would, with `tail_seconds` after its end.
inline SongAudio play_song(const std::vector<uint8_t>& song, double tail_seconds = 0.5,
                           int rate = 22'050) {
  host::Machine machine;
  auto backend = synth::make_synth_backend(synth::kDefaultSynthBackend, rate);
  detail::MonoSink sink(backend->channels());
  synth::SynthObserver synth(std::move(backend), sink);
  machine.pc().add_observer(&synth);
  host::PlayOptions options;
  options.tail = platform::pit_clocks(
      platform::pit_clocks_from_microseconds(static_cast<uint64_t>(tail_seconds * 1e6)));
  host::Player(machine, song, options).run();
  machine.pc().finish();
  return {rate, std::move(sink.samples)};
}

// In-place radix-2 FFT; the size must be a power of two.
inline void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2 * std::numbers::pi / static_cast<double>(len);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
}

// The fundamental of a stretch of sound by the harmonic product spectrum: for each candidate f0,
// the sum of the log magnitudes at f0, 2 f0, ... 5 f0 (each floored 50 dB below the strongest
// component, so that one missing harmonic does not rule a candidate out); the best candidate
// wins, the higher one on a tie. The candidates are the spectrum's peaks within 40 dB of the
// strongest above 20 Hz: a plain product would also credit the subharmonics of a pure tone
// (f0 / 3 has 3 f0 among its harmonics), which no listener hears. 0 for silence.
inline double fundamental_hz(const std::vector<double>& x, int rate) {
  size_t n = 1;
  while (n < x.size() * 8 && n < (size_t{1} << 18)) n <<= 1;  // zero-padded: fine bins
  std::vector<std::complex<double>> a(n);
  for (size_t i = 0; i < x.size(); ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                             static_cast<double>(x.size() - 1));
    a[i] = x[i] * hann;
  }
  fft(a);
  std::vector<double> mag(n / 2);
  for (size_t i = 0; i < mag.size(); ++i) mag[i] = std::abs(a[i]);
  const double bin_hz = static_cast<double>(rate) / static_cast<double>(n);
  const double strongest = *std::max_element(mag.begin(), mag.end());
  if (strongest <= 0) return 0;
  const double floor = std::log(strongest * std::pow(10.0, -50.0 / 20));
  const double candidate_floor = strongest * std::pow(10.0, -40.0 / 20);
  auto log_near = [&](double hz) {  // the largest within two bins
    const auto centre = static_cast<ptrdiff_t>(std::lround(hz / bin_hz));
    double best = floor;
    for (ptrdiff_t j = centre - 2; j <= centre + 2; ++j) {
      if (j >= 0 && j < static_cast<ptrdiff_t>(mag.size()) && mag[static_cast<size_t>(j)] > 0) {
        best = std::max(best, std::log(mag[static_cast<size_t>(j)]));
      }
    }
    return best;
  };
  double best_score = -1e300, best_hz = 0;
  for (size_t i = 1; i + 1 < mag.size(); ++i) {
    const double hz = static_cast<double>(i) * bin_hz;
    if (hz < 20 || mag[i] < candidate_floor || mag[i] <= mag[i - 1] || mag[i] < mag[i + 1]) {
      continue;
    }
    double score = 0;
    for (int h = 1; h <= 5; ++h) score += log_near(hz * h);
    if (score > best_score + 1e-9 || (std::abs(score - best_score) <= 1e-9 && hz > best_hz)) {
      best_score = score;
      best_hz = hz;
    }
  }
  return best_hz;
}

// Semitones from the frequency of MIDI note `note` (standard pitch, A4 = 440 Hz) to `hz`.
inline double semitones_from_note(double hz, int note) {
  return 12 * std::log2(hz / (440.0 * std::pow(2.0, (note - 69) / 12.0)));
}

}  // namespace fmres::testing
