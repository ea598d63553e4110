#include "host/render_job.h"

#include <cmath>

#include "host/machine.h"

namespace fmres::host {

namespace {

double to_dbfs(int peak) {
  return peak == 0 ? -120.0 : 20.0 * std::log10(static_cast<double>(peak) / 32768.0);
}

}  // namespace

RenderSummary render_song(std::span<const uint8_t> song, const RenderJobOptions& options,
                          const std::atomic<bool>* cancel, RenderProgress* progress) {
  Machine machine(options.machine);
  RunOutputs outputs(machine.pc(), options.outputs);
  Player player(machine, song, options.play);
  RenderSummary summary;

  player.start();
  const platform::Ticks no_limit = ~platform::Ticks{0};
  while (player.step(no_limit)) {
    if (progress) progress->store(machine.pc().now(), std::memory_order_relaxed);
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      summary.cancelled = true;
      return summary;  // the outputs' destructors remove their temporary files
    }
  }
  const PlayReport& report = player.report();
  if (options.play.looping && !report.play_through_ends.empty()) {
    // The VGM loops over the last whole pass and ends with it: a player that loops it plays the
    // song as the driver repeats it, without the tail or a pass the cap cut short.
    const auto& ends = report.play_through_ends;
    const platform::Ticks pass_start =
        ends.size() >= 2 ? ends[ends.size() - 2] : report.song_start - 1;
    outputs.set_loop(pass_start, ends.back());
  }
  outputs.commit();

  summary.end = report.end;
  summary.seconds = static_cast<double>(report.end) / static_cast<double>(platform::kMasterHz);
  summary.register_writes = outputs.register_writes();
  if (const auto levels = outputs.audio_levels()) {
    summary.has_audio = true;
    summary.peak = levels->peak;
    summary.peak_dbfs = to_dbfs(levels->peak);
    summary.clipped_samples = levels->clipped_samples;
  }
  summary.hit_cap = report.hit_cap;
  summary.play_throughs = report.play_throughs;
  summary.settling_violations = machine.pc().counters().opl_settling_violations;
  if (progress) progress->store(machine.pc().now(), std::memory_order_relaxed);
  return summary;
}

}  // namespace fmres::host
