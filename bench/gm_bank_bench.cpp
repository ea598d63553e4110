// Cost of the instrument bank on the way into a conversion: reading the freedoom GENMIDI bank from
// its WAD, and measuring sound lengths on the emulated chip, for the whole bank and for the
// instruments each freedoom song uses (what a conversion that measures only those pays).
// Skips with a message when the freedoom WADs are not installed.
#include <benchmark/benchmark.h>

#include <bitset>
#include <cstdio>

#include "formats/wad.h"
#include "gm/bank_file.h"
#include "gm/sound_length.h"
#include "support/smf_reference.h"

namespace {

using namespace fmres;

struct SongInstruments {
  std::bitset<128> melodic, percussion;
};

// Programs sounding on channels other than 10 (program 0 until a change), drum keys on channel 10.
SongInstruments instruments_of(const std::vector<uint8_t>& song) {
  SongInstruments used;
  const auto smf = testing::read_smf_reference(song);
  if (!smf) return used;
  std::array<int, 16> program{};
  for (const auto& e : smf->events) {
    const int channel = e.status & 0x0F;
    if ((e.status & 0xF0) == 0xC0) program[channel] = e.data1;
    if ((e.status & 0xF0) == 0x90 && e.data2 > 0) {
      if (channel == 9) {
        used.percussion.set(e.data1 & 0x7F);
      } else {
        used.melodic.set(static_cast<size_t>(program[channel]));
      }
    }
  }
  return used;
}

const std::filesystem::path& bank_path() {
  static const auto path = gm::find_freedoom_bank();
  return path;
}

void BM_ReadFreedoomBank(benchmark::State& state) {
  if (bank_path().empty()) return state.SkipWithError("freedoom is not installed");
  for (auto _ : state) benchmark::DoNotOptimize(gm::read_bank(bank_path()));
}
BENCHMARK(BM_ReadFreedoomBank)->Unit(benchmark::kMillisecond);

void BM_MeasureWholeBank(benchmark::State& state) {
  if (bank_path().empty()) return state.SkipWithError("freedoom is not installed");
  const gm::Bank bank = gm::read_bank(bank_path());
  for (auto _ : state) benchmark::DoNotOptimize(gm::measure_sound_lengths(bank));
}
BENCHMARK(BM_MeasureWholeBank)->Unit(benchmark::kMillisecond);

// One iteration measures, for every song of the corpus in turn, the instruments it uses.
void BM_MeasureEachSongsInstruments(benchmark::State& state) {
  if (bank_path().empty()) return state.SkipWithError("freedoom is not installed");
  const gm::Bank bank = gm::read_bank(bank_path());
  std::vector<SongInstruments> songs;
  size_t instruments = 0;
  for (const auto& song : formats::freedoom_songs()) {
    songs.push_back(instruments_of(song.data));
    instruments += songs.back().melodic.count() + songs.back().percussion.count();
  }
  for (auto _ : state) {
    for (const auto& s : songs) {
      benchmark::DoNotOptimize(gm::measure_sound_lengths(bank, s.melodic, s.percussion));
    }
  }
  state.counters["songs"] = static_cast<double>(songs.size());
  state.counters["instruments_per_song"] =
      static_cast<double>(instruments) / static_cast<double>(songs.size());
  // Seconds of CPU per song.
  state.counters["per_song"] = benchmark::Counter(
      static_cast<double>(songs.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MeasureEachSongsInstruments)->Unit(benchmark::kMillisecond);

// The same instruments on Nuked OPL3 at the chip's rate, for comparison (one song's worth: the
// first song of the corpus).
void BM_MeasureFirstSongOnNuked(benchmark::State& state) {
  if (bank_path().empty()) return state.SkipWithError("freedoom is not installed");
  const gm::Bank bank = gm::read_bank(bank_path());
  const auto songs = formats::freedoom_songs();
  const SongInstruments used = instruments_of(songs.front().data);
  for (auto _ : state) {
    benchmark::DoNotOptimize(gm::measure_sound_lengths(bank, used.melodic, used.percussion,
                                                       {.backend = "nuked", .rate = 49'716}));
  }
  state.counters["instruments"] =
      static_cast<double>(used.melodic.count() + used.percussion.count());
}
BENCHMARK(BM_MeasureFirstSongOnNuked)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
