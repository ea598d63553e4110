// `fmres render`'s batch: songs rendered at once on parallel jobs, each on its own machine (and in
// its own process where its emulator keeps process-wide state: host/child_render.h), with the
// progress of the whole batch and Ctrl-C, SIGTERM or a reader that went away ending every job.
// What the batch says is the caller's: it hears of each song and of the progress as they come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/render_job.h"
#include "midi/midi_info.h"

namespace fmres::host {

struct RenderBatchJob {
  std::string song;  // as named on the command line, for messages
  std::vector<uint8_t> bytes;
  RenderJobOptions options;
  platform::Ticks estimate = 1;  // expected end of the run, for the progress
};

// What the batch tells as it goes. rendered() and failed() come from the worker threads, one at a
// time or at once; progress() from the thread that runs the batch, about ten times a second.
class RenderBatchReport {
 public:
  virtual ~RenderBatchReport() = default;
  virtual void rendered(const RenderBatchJob& job, const RenderSummary& summary) = 0;
  virtual void failed(const RenderBatchJob& job, const std::string& message) = 0;
  // `fraction` (0..1) of the whole batch's emulated time done, `done` of `total` songs finished.
  virtual void progress(double fraction, size_t done, size_t total) = 0;
};

struct RenderBatchEnd {
  bool failed = false;       // a song's render failed (the others went on)
  bool interrupted = false;  // a signal, or a reader that went away, stopped every job
  int interrupt_status = 0;  // the status a shell reports for it (130, 143, 141)
  std::string broken_pipe;   // the output whose reader went away first, if that was it
};

// The clock a song's render is expected to end at, for the progress: the song's length as
// inspected, times its plays, with the tail, bounded by the cap.
platform::Ticks render_estimate(const midi::MidiInfo& info, const PlayOptions& play);

// Renders `jobs` on at most `threads` at once. Ctrl-C and SIGTERM are watched from the start
// (make no thread before); an interrupted batch's unfinished outputs are removed.
RenderBatchEnd render_batch(const std::vector<RenderBatchJob>& jobs, size_t threads,
                            RenderBatchReport& report);

}  // namespace fmres::host
