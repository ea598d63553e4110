// The backend that makes no sound: register writes are dropped and rendering only clears the
// buffer, so a run that wants just register logs pays nothing for synthesis.
#pragma once

#include <cstring>

#include "synth/backend.h"

namespace fmres::synth {

class SilentBackend final : public SynthBackend {
 public:
  explicit SilentBackend(int rate) : rate_(rate) {}

  int sample_rate() const override { return rate_; }
  int channels() const override { return 1; }
  void write(uint8_t /*reg*/, uint8_t /*value*/) override {}
  void render(int16_t* out, size_t frames) override {
    if (frames > 0) std::memset(out, 0, frames * sizeof(int16_t));
  }
  const char* name() const override { return "silent"; }

 private:
  int rate_;
};

}  // namespace fmres::synth
