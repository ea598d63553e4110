// The cost of the General MIDI conversion against the render it feeds, over the freedoom corpus.
// Per song, CPU time:
//   - "convert": converting it as `fmres render --gm SONG` does, the bank already read and a fresh
//     table of sound lengths, so the conversion measures the instruments the song plays
//     (fastest of three runs);
//   - "warm": the conversion alone, every sound length already known (fastest of five runs);
//   - "render": rendering the converted song as `fmres render --gm` does (nuked, 44100 Hz, WAV in a
//     temporary directory; fastest of two runs).
// Prints one line per song and the totals; the target is "convert" at most 2 % of "render". Also
// the one-time cost of reading the bank and of measuring all its instruments.
// Usage: gm_convert_bench [--songs N] (default 8; 0 = the whole corpus)
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/wad.h"
#include "gm/conversion_bank.h"
#include "gm/converter.h"
#include "host/render_job.h"

namespace {

// This process and the children it has waited for: sound lengths on an emulator with process-wide
// state are measured in child processes, and their time is part of the conversion's cost.
double cpu_seconds() {
  double total = 0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    ::getrusage(who, &usage);
    for (const timeval& t : {usage.ru_utime, usage.ru_stime}) {
      total += static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    }
  }
  return total;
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

  std::unique_ptr<fmres::gm::ConversionBank> bank;
  const double read_cpu = fastest(1, [&] { bank = fmres::gm::load_conversion_bank(""); });
  fmres::gm::BankSoundLengths all;
  const double measure_all_cpu =
      fastest(1, [&] { all = fmres::gm::measure_sound_lengths(bank->bank); });

  const auto work = std::filesystem::temp_directory_path() /
                    fmt::format("fmres-gm-bench-{}", static_cast<long>(::getpid()));
  std::filesystem::create_directories(work);
  double convert_total = 0, warm_total = 0, render_total = 0, worst = 0, music = 0;
  fmt::print("{:<24} {:>10} {:>10} {:>10} {:>8}\n", "song", "convert s", "warm s", "render s",
             "ratio");
  for (const auto& song : songs) {
    fmres::gm::Conversion converted;
    const double convert = fastest(3, [&] {
      fmres::gm::SoundLengthTable fresh(bank->bank);
      converted = fmres::gm::convert_general_midi(song.data, bank->bank, fresh);
    });
    const double warm = fastest(
        5, [&] { converted = fmres::gm::convert_general_midi(song.data, bank->bank, all); });
    fmres::host::RenderJobOptions options;
    options.outputs.audio = work / "song.wav";
    double seconds = 0;
    const double render =
        fastest(2, [&] { seconds = fmres::host::render_song(converted.file, options).seconds; });
    convert_total += convert;
    warm_total += warm;
    render_total += render;
    music += seconds;
    worst = std::max(worst, convert / render);
    fmt::print("{:<24} {:>10.4f} {:>10.4f} {:>10.3f} {:>7.2f}%\n", song.name, convert, warm, render,
               100.0 * convert / render);
  }
  std::filesystem::remove_all(work);
  fmt::print(
      "\n{} songs, {:.0f} s of music: conversion {:.3f} s CPU ({:.3f} s with every sound length "
      "known), render {:.2f} s CPU: {:.2f} % (worst song {:.2f} %; target at most 2 %)\n",
      songs.size(), music, convert_total, warm_total, render_total,
      100.0 * convert_total / render_total, 100.0 * worst);
  fmt::print(
      "once per command: reading the bank {:.3f} s CPU; measuring all its instruments at once "
      "would take {:.3f} s CPU\n",
      read_cpu, measure_all_cpu);
  return 0;
}
