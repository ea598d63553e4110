// The cost of the General MIDI conversion against the render it feeds, over the freedoom corpus:
//   - once per command: reading the default bank (the freedoom GENMIDI) and measuring the sound
//     lengths of its instruments;
//   - per song: converting it (CPU time, fastest of five runs) against rendering the converted
//     song as `fmres render --gm` does (nuked, 44100 Hz, WAV in a temporary directory; CPU time,
//     fastest of two runs).
// Prints one line per song and the totals. The target: conversion at most 2 % of the render.
// Usage: gm_convert_bench [--songs N] (default 8; 0 = the whole corpus)
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/wad.h"
#include "gm/conversion_bank.h"
#include "gm/converter.h"
#include "host/render_job.h"

namespace {

double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <typename F>
double fastest(int runs, F f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const double start = cpu_seconds();
    f();
    best = std::min(best, cpu_seconds() - start);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  size_t limit = 8;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--songs") == 0 && i + 1 < argc) {
      limit = std::strtoul(argv[++i], nullptr, 10);
    } else {
      fmt::print(stderr, "usage: gm_convert_bench [--songs N]\n");
      return 2;
    }
  }
  auto songs = fmres::formats::freedoom_songs();
  if (songs.empty()) {
    fmt::print("gm_convert_bench: skipped: the freedoom WADs are not installed\n");
    return 0;
  }
  if (limit != 0 && songs.size() > limit) songs.resize(limit);

  fmres::gm::ConversionBank bank;
  const double bank_cpu = fastest(1, [&] { bank = fmres::gm::load_conversion_bank(""); });

  const auto work = std::filesystem::temp_directory_path() /
                    fmt::format("fmres-gm-bench-{}", static_cast<long>(::getpid()));
  std::filesystem::create_directories(work);
  double convert_total = 0, render_total = 0, worst = 0, music = 0;
  fmt::print("{:<24} {:>10} {:>10} {:>8}\n", "song", "convert s", "render s", "ratio");
  for (const auto& song : songs) {
    fmres::gm::Conversion converted;
    const double convert = fastest(5, [&] {
      converted = fmres::gm::convert_general_midi(song.data, bank.bank, bank.lengths);
    });
    fmres::host::RenderJobOptions options;
    options.outputs.audio = work / "song.wav";
    double seconds = 0;
    const double render =
        fastest(2, [&] { seconds = fmres::host::render_song(converted.file, options).seconds; });
    convert_total += convert;
    render_total += render;
    music += seconds;
    worst = std::max(worst, convert / render);
    fmt::print("{:<24} {:>10.4f} {:>10.3f} {:>7.2f}%\n", song.name, convert, render,
               100.0 * convert / render);
  }
  std::filesystem::remove_all(work);
  fmt::print(
      "\n{} songs, {:.0f} s of music: conversion {:.3f} s CPU, render {:.2f} s CPU: {:.2f} % "
      "(worst song {:.2f} %; target at most 2 %)\n",
      songs.size(), music, convert_total, render_total, 100.0 * convert_total / render_total,
      100.0 * worst);
  fmt::print(
      "once per command: bank read and sound lengths measured in {:.3f} s CPU ({:.2f} % of the "
      "average song's render)\n",
      bank_cpu, 100.0 * bank_cpu / (render_total / static_cast<double>(songs.size())));
  return 0;
}
