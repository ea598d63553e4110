/*
 * Keeps rendered audio in step with the emulated clock. A register write, the finish and a backend
 * swap all go through render_until first, which turns the clock into a total frame count and
 * renders the shortfall in blocks, measuring each block before the sink gets it. The count in
 * levels_.frames is both the reported length and the position in the output, so times are expected
 * in rising order; an earlier one renders nothing.
 */
#include "synth/observer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/interface/opl2_register_map.h"

namespace fmres::synth {

uint64_t frames_due(platform::Ticks at, int rate) {
  // Split `at` into whole seconds and a remainder so that neither product can overflow: the
  // remainder is below kMasterHz (< 2^24) and the rate is far below 2^32.
  const auto r = static_cast<uint64_t>(rate);
  // With rate 44100 and `at` two and a half seconds in, this gives 2 * 44100 + 22050 = 110250.
  const uint64_t seconds = at / platform::kMasterHz;
  const uint64_t rest = at % platform::kMasterHz;
  return seconds * r + rest * r / platform::kMasterHz;
}

SynthObserver::SynthObserver(std::unique_ptr<SynthBackend> backend, formats::AudioSink& sink)
    : backend_(std::move(backend)), sink_(sink), channels_(0) {
  if (!backend_) throw std::invalid_argument("synthesis observer needs a backend");
  const int channels = backend_->channels();
  // block_ has room for two samples per frame, so a third channel would overrun it.
  if (channels != 1 && channels != 2) {
    throw std::invalid_argument("synthesis backend \"" + std::string(backend_->name()) + "\" has " +
                                std::to_string(channels) + " channels; only 1 or 2 are supported");
  }
  channels_ = static_cast<size_t>(channels);
}

void SynthObserver::on_opl_write(platform::Ticks at, uint8_t reg, uint8_t value) {
  render_until(at);
  backend_->write(reg, value);
}

void SynthObserver::on_finish(platform::Ticks at) {
  // Without this, the sound after the last register write would be missing from the output.
  render_until(at);
}

void SynthObserver::replace_backend(platform::Ticks at, std::unique_ptr<SynthBackend> fresh,
                                    const std::array<uint8_t, opl2::kRegisters>& registers) {
  // Checked before anything is rendered or moved, so a throw leaves the old backend in place.
  if (!fresh || fresh->channels() != backend_->channels() ||
      fresh->sample_rate() != backend_->sample_rate()) {
    throw std::invalid_argument("a replacement backend must match the one it replaces");
  }
  render_until(at);
  backend_ = std::move(fresh);
  // The timer registers (2-4) make no sound; key-on bits (B0-B8 bit 5, rhythm keys BD bits 0-4)
  // are left off.
  constexpr unsigned kLastRegister = opl2::kWaveSelect + opl2::kSlotOffset[opl2::kSlots - 1];
  constexpr unsigned kLastKeyOn = opl2::kKeyOnBlockFrequencyHigh + opl2::kChannels - 1;
  constexpr auto kRhythmKept =
      static_cast<uint8_t>(opl2::kTremoloDepth | opl2::kVibratoDepth | opl2::kRhythmMode);
  for (unsigned reg = opl2::kTestRegister; reg <= kLastRegister; ++reg) {
    if (reg >= opl2::kTimer1Preset && reg <= opl2::kTimerControl) continue;
    uint8_t value = registers[reg];
    if (reg >= opl2::kKeyOnBlockFrequencyHigh && reg <= kLastKeyOn) {
      value &= static_cast<uint8_t>(~opl2::kKeyOn);
    }
    // BD lies above the B0-B8 range and needs its own mask: 0x3F is written as 0x20, rhythm mode
    // on with its five keys off.
    if (reg == opl2::kRhythm) value &= kRhythmKept;
    backend_->write(static_cast<uint8_t>(reg), value);
  }
}

void SynthObserver::render_until(platform::Ticks at) {
  const uint64_t due = frames_due(at, backend_->sample_rate());
  while (levels_.frames < due) {
    // From 0 to 5000 due frames, the blocks are 2048, 2048 and 904.
    const auto frames = static_cast<size_t>(std::min<uint64_t>(due - levels_.frames, kBlockFrames));
    backend_->render(block_.data(), frames);
    measure(block_.data(), frames * channels_);
    sink_.write(block_.data(), frames);
    levels_.frames += frames;
  }
}

void SynthObserver::measure(const int16_t* samples, size_t count) {
  int peak = levels_.peak;
  uint64_t clipped = 0;
  for (size_t i = 0; i < count; ++i) {
    const int s = samples[i];
    peak = std::max(peak, s < 0 ? -s : s);
    clipped += (s == 32767 || s == -32768) ? 1u : 0u;
  }
  levels_.peak = peak;
  levels_.clipped_samples += clipped;
}

}  // namespace fmres::synth
