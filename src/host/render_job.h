// One song rendered from start to end on its own machine: the per-file work of `fmres render`,
// shared with the benchmarks and the tests. Every output (audio, text log, VGM, DRO) is written
// under a temporary name and takes its own name only when the whole render has succeeded, so a
// failed or cancelled render leaves neither a truncated output nor a temporary file behind
// (standard output and devices are written in place: formats/output_target.h).
// Jobs share nothing and may run on several threads at once, except for the audio of the backends
// whose emulators keep process-wide state: host/child_render.h runs those in processes of their
// own.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "host/outputs.h"
#include "host/player.h"
#include "platform/pc.h"

namespace fmres::host {

struct RenderJobOptions {
  OutputOptions outputs;         // which files to write, the backend and its rate
  platform::PcSettings machine;  // I/O time, strict chip
  PlayOptions play;              // looping, tail, cap
};

struct RenderSummary {
  platform::Ticks end = 0;       // emulated clock when the player stopped
  double seconds = 0;            // the same, in seconds
  uint64_t register_writes = 0;  // accepted chip register writes
  bool has_audio = false;        // peak and clipping are measured only when audio was rendered
  int peak = 0;                  // largest absolute sample (32768 for -32768)
  double peak_dbfs = -120;       // the peak relative to full scale (-120 for silence)
  uint64_t clipped_samples = 0;  // samples at full scale, per channel
  bool hit_cap = false;          // the time cap ended the run
  uint32_t play_throughs = 0;
  uint64_t settling_violations = 0;  // chip writes that broke the settling rules
  bool cancelled = false;            // stopped by the cancel flag: nothing was written
};

// Where a running job is, for progress displays: the emulated clock of its last poll.
using RenderProgress = std::atomic<platform::Ticks>;

// Plays `song` through the driver on a fresh machine and writes the outputs. Throws
// std::exception subclasses whose message names the file or option at fault. `cancel`, when given,
// is checked at every poll (each emulated millisecond); once it reads true the job stops, removes
// its temporary files and returns with `cancelled` set. `progress`, when given, is updated at
// every poll.
RenderSummary render_song(std::span<const uint8_t> song, const RenderJobOptions& options,
                          const std::atomic<bool>* cancel = nullptr,
                          RenderProgress* progress = nullptr);

}  // namespace fmres::host
