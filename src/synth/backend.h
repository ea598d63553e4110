// A synthesis backend turns OPL2 register writes into 16-bit audio. The machine feeds it each
// register write at the moment the chip accepts it, after asking for the audio due up to then, so
// register timing lands on the right output sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace fmres::synth {

class SynthBackend {
 public:
  virtual ~SynthBackend() = default;
  // Output frames per second.
  virtual int sample_rate() const = 0;
  // 1 (mono) or 2 (stereo, interleaved left/right).
  virtual int channels() const = 0;
  // One register write, address and data together.
  virtual void write(uint8_t reg, uint8_t value) = 0;
  // The next `frames` frames of output; `out` holds frames * channels() samples.
  virtual void render(int16_t* out, size_t frames) = 0;
  // The name the backend was selected by ("nuked", "mame", ...).
  virtual const char* name() const = 0;
};

// Output rates the backends accept. Below 8 kHz the emulators alias badly; above 192 kHz nobody
// listens and some of them lose precision in their phase steps.
inline constexpr int kMinSynthSampleRate = 8'000;
inline constexpr int kMaxSynthSampleRate = 192'000;

// The name of the backend used when none is asked for.
inline constexpr std::string_view kDefaultSynthBackend = "nuked";

// All names make_synth_backend() accepts, the default first.
std::span<const std::string_view> synth_backend_names();

// What the emulator called `name` is, for tags in audio files ("Nuked OPL3"); the name itself for
// an unknown one.
std::string_view synth_backend_title(std::string_view name);

// A freshly reset backend by name:
//   "nuked"  Nuked OPL3 in OPL2 mode, stereo: both channels carry the OPL2's mono output, the
//            right one a sample behind the left as on the real OPL3
//   "mame"   MAME's YM3812, mono
//   "woody"  DOSBox's OPL emulator, mono
//   "ken"    Ken Silverman's emulator, mono
//   "silent" no synthesis at all, mono zeros (for register logs and speed)
// Throws std::invalid_argument for an unknown name (the message lists the valid ones) or a rate
// outside [kMinSynthSampleRate, kMaxSynthSampleRate].
// "mame", "woody" and "ken" keep state for the whole process: two of them in one process are not
// independent, and one made after another was used may not start from the state a fresh process
// gives (see synth_backend_keeps_process_state).
std::unique_ptr<SynthBackend> make_synth_backend(std::string_view name, int rate);

// Throws as make_synth_backend() would, without making a backend: checking a name must not touch
// an emulator's process-wide state.
void check_synth_backend(std::string_view name, int rate);

// True for a backend whose emulator keeps state for the whole process: a render that must equal
// the same render in a fresh process runs it in a process of its own. False for unknown names.
bool synth_backend_keeps_process_state(std::string_view name);

}  // namespace fmres::synth
