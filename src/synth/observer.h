// Turns the machine's timestamped chip writes into audio: before each register write it renders
// the output due up to that write's clock, then applies the write, so every change lands on the
// sample where it happened on the emulated PC.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "formats/audio_sink.h"
#include "platform/devices/clock.h"
#include "platform/devices/machine_observer.h"
#include "platform/interface/opl2_register_map.h"
#include "synth/backend.h"

namespace fmres::synth {

// Output frames due by master clock `at` at `rate` frames per second:
// floor(at * rate / kMasterHz), exact for every `at` (no 64-bit overflow, no accumulated drift).
uint64_t frames_due(platform::Ticks at, int rate);

// What went out, for the summary after a render.
struct AudioLevels {
  uint64_t frames = 0;           // frames written to the sink
  int peak = 0;                  // largest absolute sample value (32768 for -32768)
  uint64_t clipped_samples = 0;  // samples at full scale (32767 or -32768), counted per channel
};

class SynthObserver final : public platform::MachineObserver {
 public:
  // Largest block passed to the backend and the sink in one call.
  static constexpr size_t kBlockFrames = 2048;

  // Throws std::invalid_argument for a null backend or one with other than 1 or 2 channels.
  SynthObserver(std::unique_ptr<SynthBackend> backend, formats::AudioSink& sink);

  void on_opl_write(platform::Ticks at, uint8_t reg, uint8_t value) override;
  void on_finish(platform::Ticks at) override;

  // Renders what is due by `at` with the current backend, then goes on with `fresh` (a clean
  // chip of the same kind: same rate and channels, else std::invalid_argument) after writing it
  // `registers`, the chip's register file, with every key off: the registers stay what the machine
  // programmed, while nothing sounds on and no envelope, phase or noise state is carried over.
  void replace_backend(platform::Ticks at, std::unique_ptr<SynthBackend> fresh,
                       const std::array<uint8_t, opl2::kRegisters>& registers);

  const SynthBackend& backend() const { return *backend_; }
  const AudioLevels& levels() const { return levels_; }

 private:
  // Renders and sends to the sink every frame due by `at` that has not gone out yet.
  void render_until(platform::Ticks at);
  void measure(const int16_t* samples, size_t count);

  std::unique_ptr<SynthBackend> backend_;
  formats::AudioSink& sink_;
  size_t channels_;
  AudioLevels levels_;
  std::array<int16_t, kBlockFrames * 2> block_{};
};

}  // namespace fmres::synth
