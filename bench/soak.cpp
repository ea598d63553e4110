// Soak run: a looping song for a long stretch of emulated time (default 24 hours) on the silent
// machine, through the player protocol. Prints, every emulated hour and at the end, how the BIOS
// time of day keeps pace with emulated time, how far the loop's restarts drift from the schedule
// the first play-through sets (and how regular the later loops are), how many restarts there
// were, and the process's memory use. Restart times are those of the player's polls, so they
// carry up to a poll interval (1 ms) of jitter.
//
//   soak [SONG.mid] [HOURS]     default: examples/demo.mid, 24 hours
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/machine.h"
#include "host/player.h"
#include "platform/devices/clock.h"
#include "platform/devices/memory.h"
#include "platform/firmware/bios.h"
#include "platform/pc.h"

namespace {

using fmres::platform::Ticks;

constexpr Ticks kTicksPerHour = fmres::platform::kMasterHz * 3600;
constexpr Ticks kPitClocksPerBiosTick = 65536;  // the standard rate of the time of day

// Resident set size of this process in KiB, from /proc.
long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

double seconds(Ticks t) {
  return static_cast<double>(t) / fmres::platform::kMasterHz;
}

// The time of day as a count since power-on: the BIOS count plus a day for a passed midnight
// (the flag stays set until someone reads it; nobody does here, and one day is all a soak sees).
struct TimeOfDay {
  uint64_t bios_ticks;
  int64_t error_ticks;  // against floor(emulated PIT clocks / 65536)
};

TimeOfDay time_of_day(fmres::host::Machine& machine) {
  const auto& memory = machine.pc().memory();
  const uint64_t count = memory.read_dword(fmres::platform::kTimeOfDay);
  const bool midnight = memory.read(fmres::platform::kMidnightFlag) != 0;
  const uint64_t ticks = count + (midnight ? fmres::platform::Bios::kTicksPerDay : 0);
  const uint64_t expected =
      fmres::platform::to_pit_clocks(machine.pc().now()) / kPitClocksPerBiosTick;
  return {ticks, static_cast<int64_t>(ticks) - static_cast<int64_t>(expected)};
}

struct Drift {
  Ticks first_play = 0;  // the first play-through, from function 2 to the first restart
  int64_t last = 0;      // the latest restart against start + n x first_play, in ticks
  int64_t largest = 0;   // largest absolute drift seen
  Ticks shortest = 0;    // shortest and longest period between two restarts (later loops)
  Ticks longest = 0;
};

Drift loop_drift(Ticks start, const std::vector<Ticks>& restarts) {
  Drift d;
  if (restarts.empty()) return d;
  d.first_play = restarts[0] - start;
  for (size_t n = 0; n < restarts.size(); ++n) {
    const Ticks scheduled = start + (n + 1) * d.first_play;
    d.last = static_cast<int64_t>(restarts[n]) - static_cast<int64_t>(scheduled);
    d.largest = std::max(d.largest, std::abs(d.last));
    if (n > 0) {
      const Ticks period = restarts[n] - restarts[n - 1];
      d.shortest = n == 1 ? period : std::min(d.shortest, period);
      d.longest = std::max(d.longest, period);
    }
  }
  return d;
}

void print_line(const char* label, fmres::host::Machine& machine, Ticks start,
                const fmres::host::Player& player, double wall) {
  const TimeOfDay tod = time_of_day(machine);
  const Drift drift = loop_drift(start, player.report().restarts_after);
  std::printf(
      "%-6s emulated %9.1f s  time of day %8llu ticks (%+lld vs emulated)  restarts %6zu  "
      "drift %+.3f ms (largest %.3f ms)  rss %ld KiB  wall %.1f s\n",
      label, seconds(machine.pc().now()), static_cast<unsigned long long>(tod.bios_ticks),
      static_cast<long long>(tod.error_ticks), player.report().restarts_after.size(),
      1000.0 * static_cast<double>(drift.last) / fmres::platform::kMasterHz,
      1000.0 * static_cast<double>(drift.largest) / fmres::platform::kMasterHz, rss_kib(), wall);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string path =
        argc > 1 ? argv[1] : std::string(FMRES_SOURCE_DIR) + "/examples/demo.mid";
    const double hours = argc > 2 ? std::strtod(argv[2], nullptr) : 24.0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "soak: cannot open %s\n", path.c_str());
      return 2;
    }
    const std::vector<uint8_t> song{std::istreambuf_iterator<char>(in), {}};

    const long rss_before = rss_kib();
    const auto wall_start = std::chrono::steady_clock::now();
    const auto wall = [&] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    };

    fmres::host::Machine machine;
    fmres::host::PlayOptions options;
    options.looping = true;
    options.plays = 0;
    options.cap = static_cast<Ticks>(hours * static_cast<double>(kTicksPerHour));
    fmres::host::Player player(machine, song, options);
    player.start();
    const Ticks start = machine.pc().now();
    std::printf("soak: %s looping for %.1f h of emulated time; rss before the machine %ld KiB\n",
                path.c_str(), hours, rss_before);
    print_line("start", machine, start, player, wall());

    Ticks next_report = kTicksPerHour;
    while (player.step(fmres::platform::Pc::kNever)) {
      if (machine.pc().now() >= next_report) {
        print_line("hour", machine, start, player, wall());
        next_report += kTicksPerHour;
      }
    }
    print_line("end", machine, start, player, wall());
    const auto& report = player.report();
    const Drift drift = loop_drift(start, report.restarts_after);
    std::printf(
        "first play-through %.6f s; later loops %.6f .. %.6f s apart; play-throughs %u; "
        "polls %llu; hit cap %s\n",
        seconds(drift.first_play), seconds(drift.shortest), seconds(drift.longest),
        report.play_throughs, static_cast<unsigned long long>(report.polls),
        report.hit_cap ? "yes" : "no");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soak: %s\n", e.what());
    return 1;
  }
}
