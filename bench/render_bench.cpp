// Render throughput over the freedoom corpus, printed as a table (a plain program rather than a
// Google Benchmark, because several figures are whole-process measurements of the fmres command):
//   (a) seconds of music per second of wall time with no synthesis (the machine and driver alone,
//       and the silent backend writing WAV);
//   (b) a whole render with the default backend (nuked, 44100 Hz, WAV in a temporary directory)
//       against the time the backend alone takes to synthesize the same timestamped register
//       stream, recorded beforehand (CPU time, fastest of three runs of each per song);
//   (c) peak memory (max RSS) of `fmres render` of the largest song, as a child process;
//   (d) `fmres render -j 1` against `-j 2` over the same songs, and TiMidity++ rendering them to
//       WAV one after another (skipped with a message when `timidity` is not installed).
// "Seconds of music" are the songs' own lengths as the driver's timer runs them, without the
// set-up and the tail after the end. A child run that fails prints an error instead of a figure
// and makes the benchmark exit 1.
// Usage: render_bench [--songs N] (songs for (b) and (d), default 8; 0 = the whole corpus)
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "formats/wad.h"
#include "host/machine.h"
#include "host/player.h"
#include "host/render_job.h"
#include "midi/midi_info.h"
#include "support/recording_observer.h"
#include "synth/backend.h"
#include "synth/observer.h"

namespace {

namespace fs = std::filesystem;
using fmres::platform::Ticks;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of this process: the machine is shared, so wall time alone overstates the cost.
double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Song {
  std::string name;
  fs::path file;
  std::vector<uint8_t> bytes;
  double seconds = 0;  // the song's own length, as the driver's timer runs it (no set-up, no tail)
};

// Runs `argv` as a child process; returns its wall time, or nothing after an error message when
// it failed (a failed run is no figure: its time says nothing about the work).
std::optional<double> run_child(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double wall = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fmt::print("error: {} failed ({} {}); no figure\n", argv[0],
               WIFEXITED(status) ? "exit status" : "signal",
               WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    return std::nullopt;
  }
  return wall;
}

bool have_program(const char* name) {
  return std::system(fmt::format("command -v {} >/dev/null 2>&1", name).c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A full run takes many minutes; show each figure as it is ready even when the output is a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  size_t subset = 8;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--songs") == 0 && i + 1 < argc) {
      subset = std::strtoul(argv[++i], nullptr, 10);
    } else {
      fmt::print(stderr, "usage: render_bench [--songs N]\n");
      return 2;
    }
  }
  auto corpus = fmres::formats::freedoom_songs();
  if (corpus.empty()) {
    fmt::print(
        "render_bench: skipped: the freedoom WADs are not installed in {} (apt-get install "
        "freedoom)\n",
        fmres::formats::kFreedoomDir.string());
    return 0;
  }
  const fs::path work = fs::temp_directory_path() / fmt::format("fmres_bench_{}", ::getpid());
  fs::create_directories(work / "songs");
  std::vector<Song> songs;
  for (auto& s : corpus) {
    std::string name = s.name;
    for (char& c : name) {
      if (c == ':') c = '_';
    }
    Song song{s.name, work / "songs" / (name + ".mid"), std::move(s.data), 0};
    song.seconds = fmres::midi::inspect_midi(song.bytes).duration_seconds();
    std::ofstream(song.file, std::ios::binary)
        .write(reinterpret_cast<const char*>(song.bytes.data()),
               static_cast<std::streamsize>(song.bytes.size()));
    songs.push_back(std::move(song));
  }
  if (subset == 0 || subset > songs.size()) subset = songs.size();
  fmt::print("corpus: {} songs from the freedoom WADs; (b) and (d) use the first {}\n\n",
             songs.size(), subset);

  // (a) No synthesis.
  for (const bool wav : {false, true}) {
    double music = 0;
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    for (const Song& s : songs) {
      fmres::host::RenderJobOptions options;
      options.outputs.emulator = "silent";
      if (wav) options.outputs.audio = work / "silent.wav";
      fmres::host::render_song(s.bytes, options);
      music += s.seconds;
    }
    const double wall = seconds_since(start);
    const double cpu = cpu_seconds() - cpu_start;
    fmt::print(
        "(a) {:<38} {:>6.0f} s of music in {:>5.2f} s wall, {:>5.2f} s CPU: {:>5.0f} x "
        "real time ({:.0f} x per CPU second)\n",
        wav ? "silent backend, WAV to /tmp" : "machine and driver only (no outputs)", music, wall,
        cpu, music / wall, music / cpu);
  }

  // (b) Whole render against synthesis alone. This machine's CPU time is noisy (a virtual machine
  // whose host lends its cores to others: the same render can take half again as long from one
  // run to the next), and interference only ever adds time, so each song is measured `kRepeats`
  // times, the two kinds alternating, and the fastest of each kind counts.
  constexpr int kRepeats = 3;
  double whole = 0, synth = 0, music = 0;
  int64_t checksum = 0;
  for (size_t i = 0; i < subset; ++i) {
    fmres::testing::RecordingObserver recorder;  // the register stream, as the chip accepted it
    Ticks end = 0;
    {
      fmres::host::Machine machine;
      machine.pc().add_observer(&recorder);
      fmres::host::Player player(machine, songs[i].bytes, {});
      end = player.run().end;
    }
    double best_whole = 1e300, best_synth = 1e300;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
      fmres::host::RenderJobOptions options;
      options.outputs.audio = work / "nuked.wav";
      double cpu_start = cpu_seconds();
      fmres::host::render_song(songs[i].bytes, options);
      best_whole = std::min(best_whole, cpu_seconds() - cpu_start);

      cpu_start = cpu_seconds();
      auto backend = fmres::synth::make_synth_backend(fmres::synth::kDefaultSynthBackend, 44'100);
      const int rate = backend->sample_rate();
      std::vector<int16_t> block(fmres::synth::SynthObserver::kBlockFrames *
                                 static_cast<size_t>(backend->channels()));
      uint64_t rendered = 0;
      auto render_until = [&](Ticks at) {
        const uint64_t due = fmres::synth::frames_due(at, rate);
        while (rendered < due) {
          const size_t n = static_cast<size_t>(
              std::min<uint64_t>(due - rendered, fmres::synth::SynthObserver::kBlockFrames));
          backend->render(block.data(), n);
          checksum += block[0];
          rendered += n;
        }
      };
      for (const auto& w : recorder.opl_writes) {
        render_until(w.at);
        backend->write(w.reg, w.value);
      }
      render_until(end);
      best_synth = std::min(best_synth, cpu_seconds() - cpu_start);
    }
    music += songs[i].seconds;
    whole += best_whole;
    synth += best_synth;
  }
  fmt::print(
      "(b) nuked, 44100 Hz, WAV: {:.0f} s of music; fastest of {} per song: whole render {:.2f} "
      "CPU s ({:.0f} x real time), synthesis alone {:.2f} CPU s: ratio {:.3f} (checksum {})\n",
      music, kRepeats, whole, music / whole, synth, whole / synth, checksum);

  bool failed = false;  // a run that failed: reported, and the benchmark exits 1

  // (c) Peak memory of the command on the largest song.
  const fs::path fmres_binary = fs::path(FMRES_BINARY_DIR) / "fmres";
  if (!fs::exists(fmres_binary)) {
    fmt::print("(c), (d): skipped: {} is not built\n", fmres_binary.string());
    fs::remove_all(work);
    return 0;
  }
  const Song* largest = &songs.front();
  for (const Song& s : songs) {
    if (s.bytes.size() > largest->bytes.size()) largest = &s;
  }
  // A child forked from this process counts this process's pages in its max RSS until it execs,
  // so the measurement goes through /usr/bin/time, a small process of its own.
  std::vector<std::string> render_largest = {fmres_binary.string(), "render",
                                             largest->file.string(), "-o",
                                             (work / "largest.wav").string()};
  if (fs::exists("/usr/bin/time")) {
    const fs::path report = work / "rss.txt";
    render_largest.insert(render_largest.begin(),
                          {"/usr/bin/time", "-f", "%M", "-o", report.string()});
    if (const auto wall = run_child(render_largest)) {
      long rss = 0;
      std::ifstream(report) >> rss;
      fmt::print("(c) fmres render {} ({} bytes) -o WAV: max RSS {:.1f} MiB, {:.2f} s\n",
                 largest->name, largest->bytes.size(), static_cast<double>(rss) / 1024.0, *wall);
    } else {
      failed = true;
    }
  } else {
    fmt::print("(c) skipped: /usr/bin/time is not installed (apt-get install time)\n");
  }

  // (d) The command over the subset on one and two jobs, and TiMidity++.
  std::vector<std::string> files;
  for (size_t i = 0; i < subset; ++i) files.push_back(songs[i].file.string());
  std::optional<double> times[2];
  for (int jobs = 1; jobs <= 2; ++jobs) {
    std::vector<std::string> cmd = {
        fmres_binary.string(), "render", "-j",
        std::to_string(jobs),  "-o",     (work / fmt::format("out{}", jobs)).string() + "/"};
    cmd.insert(cmd.end(), files.begin(), files.end());
    times[jobs - 1] = run_child(cmd);
  }
  if (times[0] && times[1]) {
    fmt::print(
        "(d) fmres render -o DIR/ of {} songs ({:.0f} s of music): -j 1 {:.2f} s, -j 2 {:.2f} "
        "s: speed-up {:.2f}\n",
        subset, music, *times[0], *times[1], *times[0] / *times[1]);
  } else {
    failed = true;
  }
  if (have_program("timidity")) {
    double timidity = 0;
    bool timidity_ok = true;
    for (size_t i = 0; i < subset && timidity_ok; ++i) {
      const auto t =
          run_child({"timidity", "-Ow", "-o", (work / "timidity.wav").string(), files[i]});
      timidity_ok = t.has_value();
      if (t) timidity += *t;
    }
    if (timidity_ok && times[0]) {
      fmt::print(
          "    timidity -Ow of the same songs, one after another: {:.2f} s ({:.2f} x the time "
          "of fmres -j 1)\n",
          timidity, timidity / *times[0]);
    } else {
      failed = true;
    }
  } else {
    fmt::print("    timidity: skipped (not installed; apt-get install timidity to compare)\n");
  }
  fs::remove_all(work);
  return failed ? 1 : 0;
}
