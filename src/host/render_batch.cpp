/*
 * Renders songs on a pool of threads while the calling thread reports progress. Workers take job
 * indexes from a shared counter, and each job publishes its clock in its own progress slot. A
 * signal or a broken pipe raises the one flag that workers, running renders and the progress loop
 * all check; an ordinary failure costs just its own song.
 */
#include "host/render_batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <exception>
#include <mutex>
#include <thread>

#include "formats/output_target.h"
#include "host/child_render.h"
#include "host/interrupt_watch.h"

namespace fmres::host {

platform::Ticks render_estimate(const midi::MidiInfo& info, const PlayOptions& play) {
  const platform::Ticks song = platform::pit_clocks(info.duration_pit_clocks);
  platform::Ticks end = play.cap;
  if (!play.looping || play.plays != 0) {
    // A 60 s song looped for 3 plays with a 1.5 s tail gives 181.5 s, or the cap if that is less.
    // Looping with plays = 0 has no end of its own, so the cap stands.
    end = std::min(play.cap, song * (play.looping ? play.plays : 1) + play.tail);
  }
  return std::max<platform::Ticks>(end, 1);
}

RenderBatchEnd render_batch(const std::vector<RenderBatchJob>& jobs, size_t threads,
                            RenderBatchReport& report) {
  // Blocks Ctrl-C before any worker starts, so every thread leaves it to the watch.
  InterruptWatch interrupt;
  // Sized once and never resized: the jobs hold pointers to these atomics.
  std::vector<RenderProgress> progress(jobs.size());
  std::atomic<size_t> next{0}, done{0};
  std::atomic<bool> failed{false};
  std::string broken_pipe;  // the first output whose reader went away
  std::mutex broken_pipe_mutex;
  auto worker = [&] {
    // The atomic increment gives each index to one worker.
    for (size_t i = next++; i < jobs.size() && !interrupt.interrupted(); i = next++) {
      const RenderBatchJob& job = jobs[i];
      try {
        const RenderSummary s =
            render_song_isolated(job.bytes, job.options, &interrupt.flag(), &progress[i]);
        // A cancelled job leaves without counting as done; the progress loop then ends through the
        // interrupt flag.
        if (s.cancelled) break;
        report.rendered(job, s);
      } catch (const formats::BrokenPipe& e) {
        // Nobody reads the output any more: every job stops, as on a signal.
        const std::lock_guard lock(broken_pipe_mutex);
        if (broken_pipe.empty()) broken_pipe = e.what();
        interrupt.stop_as(SIGPIPE);
        break;
      } catch (const std::exception& e) {
        report.failed(job, e.what());
        failed = true;
      }
      // Failed songs count too, or the progress loop would wait for them forever.
      ++done;
    }
  };
  std::vector<std::thread> pool;
  for (size_t t = 0; t < std::min(threads, std::max<size_t>(jobs.size(), 1)); ++t) {
    pool.emplace_back(worker);
  }

  platform::Ticks total = 0;
  for (const RenderBatchJob& job : jobs) total += job.estimate;
  while (done.load() < jobs.size() && !interrupt.interrupted()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    platform::Ticks reached = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
      // Capped at the estimate, so a song that runs longer cannot push the fraction above 1.
      reached += std::min(progress[i].load(std::memory_order_relaxed), jobs[i].estimate);
    }
    report.progress(total == 0 ? 1.0 : static_cast<double>(reached) / static_cast<double>(total),
                    done.load(), jobs.size());
  }
  // After the joins no worker can touch broken_pipe, so it is read below without the lock.
  for (std::thread& t : pool) t.join();

  RenderBatchEnd end;
  end.failed = failed.load();
  end.interrupted = interrupt.interrupted();
  // Means something only when interrupted is true; otherwise it is the default, 130.
  end.interrupt_status = interrupt.exit_status();
  end.broken_pipe = broken_pipe;
  return end;
}

}  // namespace fmres::host
