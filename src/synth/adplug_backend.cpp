#include "synth/adplug_backend.h"

#include <adplug/nemuopl.h>
#include <adplug/opl.h>
#include <adplug/wemuopl.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include "synth/levelled_chips.h"

namespace fmres::synth {

// The emulators fill `short` buffers; ours are int16_t.
static_assert(std::is_same_v<short, int16_t>);

AdplugBackend::AdplugBackend(std::unique_ptr<Copl> chip, const char* name, int rate, int channels)
    : chip_(std::move(chip)), name_(name), rate_(rate), channels_(channels) {
  // MAME's wrapper grows its mixing buffers on the first render of a larger block; render the
  // largest block once now so that growth happens here, not in the middle of a song.
  std::vector<int16_t> warm_up(kMaxBlockFrames * static_cast<size_t>(channels_));
  chip_->update(warm_up.data(), static_cast<int>(kMaxBlockFrames));
  chip_->init();
}

AdplugBackend::~AdplugBackend() = default;

void AdplugBackend::write(uint8_t reg, uint8_t value) {
  chip_->write(reg, value);
}

void AdplugBackend::render(int16_t* out, size_t frames) {
  const auto step = static_cast<size_t>(channels_);
  while (frames > 0) {
    const size_t block = std::min(frames, kMaxBlockFrames);
    chip_->update(out, static_cast<int>(block));
    out += block * step;
    frames -= block;
  }
}

std::unique_ptr<SynthBackend> make_nuked_backend(int rate) {
  // Nuked always renders both channels of the OPL3; in OPL2 mode they carry the same signal.
  return std::make_unique<AdplugBackend>(std::make_unique<CNemuopl>(rate), "nuked", rate, 2);
}

std::unique_ptr<SynthBackend> make_mame_backend(int rate) {
  return std::make_unique<AdplugBackend>(make_levelled_mame_chip(rate), "mame", rate, 1);
}

std::unique_ptr<SynthBackend> make_woody_backend(int rate) {
  return std::make_unique<AdplugBackend>(
      std::make_unique<CWemuopl>(rate, /*bit16=*/true, /*usestereo=*/false), "woody", rate, 1);
}

std::unique_ptr<SynthBackend> make_ken_backend(int rate) {
  return std::make_unique<AdplugBackend>(make_levelled_ken_chip(rate), "ken", rate, 1);
}

}  // namespace fmres::synth
