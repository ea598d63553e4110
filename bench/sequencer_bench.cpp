// The sequencer and the FM driver alone, on the emulated PC with no synthesis and no outputs: how
// many seconds of music the whole player protocol gets through per second of host time, over the
// freedoom corpus.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "formats/wad.h"
#include "host/machine.h"
#include "host/player.h"

namespace {

using fmres::host::Machine;
using fmres::host::Player;
using fmres::host::PlayOptions;

const std::vector<fmres::formats::CorpusSong>& corpus() {
  static const auto songs = fmres::formats::freedoom_songs();
  return songs;
}

void BM_PlayCorpus(benchmark::State& state) {
  if (corpus().empty()) {
    state.SkipWithError("freedoom is not installed (Debian package 'freedoom')");
    return;
  }
  double music_seconds = 0;
  for (auto _ : state) {
    for (const auto& song : corpus()) {
      Machine machine;
      const auto report = Player(machine, song.data, PlayOptions{.tail = 0}).run();
      music_seconds += double(report.end) / double(fmres::platform::kMasterHz);
    }
  }
  state.counters["music_s_per_s"] = benchmark::Counter(music_seconds, benchmark::Counter::kIsRate);
  state.counters["songs"] = double(corpus().size());
}
BENCHMARK(BM_PlayCorpus)->Unit(benchmark::kMillisecond)->UseRealTime();

// One song end to end, to compare songs of different densities.
void BM_PlaySong(benchmark::State& state) {
  if (corpus().empty()) {
    state.SkipWithError("freedoom is not installed");
    return;
  }
  const auto& song = corpus()[static_cast<size_t>(state.range(0)) % corpus().size()];
  state.SetLabel(song.name);
  double music_seconds = 0;
  for (auto _ : state) {
    Machine machine;
    const auto report = Player(machine, song.data, PlayOptions{.tail = 0}).run();
    music_seconds += double(report.end) / double(fmres::platform::kMasterHz);
  }
  state.counters["music_s_per_s"] = benchmark::Counter(music_seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlaySong)->Arg(0)->Arg(2)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
