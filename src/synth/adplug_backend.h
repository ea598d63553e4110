// A synthesis backend built on one of libadplug's OPL emulators (its `Copl` chip interface).
#pragma once

#include <memory>

#include "synth/backend.h"

class Copl;  // libadplug's chip interface; kept out of this header so users need no adplug paths

namespace fmres::synth {

class AdplugBackend final : public SynthBackend {
 public:
  // The emulators' own buffers are sized by the largest block they were asked for; rendering
  // never asks for more than this in one call, and every chip is warmed up with one block of this
  // size when it is made, so nothing is allocated once a song plays.
  static constexpr size_t kMaxBlockFrames = 2048;

  // `chip` is a freshly constructed emulator producing 16-bit samples with `channels` channels.
  // It is warmed up and reset (init()) here.
  AdplugBackend(std::unique_ptr<Copl> chip, const char* name, int rate, int channels);
  ~AdplugBackend() override;

  AdplugBackend(const AdplugBackend&) = delete;
  AdplugBackend& operator=(const AdplugBackend&) = delete;

  int sample_rate() const override { return rate_; }
  int channels() const override { return channels_; }
  void write(uint8_t reg, uint8_t value) override;
  void render(int16_t* out, size_t frames) override;
  const char* name() const override { return name_; }

 private:
  std::unique_ptr<Copl> chip_;
  const char* name_;
  int rate_;
  int channels_;
};

// Each emulator with the settings fmres uses (16-bit samples; stereo only where the emulator
// insists on it), the louder ones levelled to Nuked's output (synth/levelled_chips.h).
std::unique_ptr<SynthBackend> make_nuked_backend(int rate);
std::unique_ptr<SynthBackend> make_mame_backend(int rate);
std::unique_ptr<SynthBackend> make_woody_backend(int rate);
std::unique_ptr<SynthBackend> make_ken_backend(int rate);

}  // namespace fmres::synth
