// Any bytes as a Standard MIDI File, played through the player protocol on the silent machine with
// a short cap on emulated time. A file may be nonsense, but it must never make the machine fault,
// break the register contract, read out of bounds or hang: the only accepted exception is the
// player refusing a file larger than the client's memory. (A pass already running when the cap
// comes completes, and a track whose chunk runs on through up to a megabyte of memory makes a long
// pass, so the emulated end may lie well past the cap; libFuzzer's timeout catches a pass that
// never ends.)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <stdexcept>

#include "host/machine.h"
#include "host/player.h"

namespace {

using fmres::platform::pit_clocks;
using fmres::platform::pit_clocks_from_microseconds;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_midi: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte chooses looping, so loop restarts of broken files are exercised too.
  if (size == 0) return 0;
  const bool looping = (data[0] & 1) != 0;
  const std::span<const uint8_t> song(data + 1, size - 1);

  fmres::host::PlayOptions options;
  options.looping = looping;
  options.plays = looping ? 3 : 1;
  options.tail = pit_clocks(pit_clocks_from_microseconds(10'000));
  options.cap = pit_clocks(pit_clocks_from_microseconds(8'000'000));
  try {
    fmres::host::Machine machine;
    fmres::host::Player player(machine, song, options);
    const fmres::host::PlayReport report = player.run();
    if (std::getenv("FUZZ_MIDI_REPORT") != nullptr) {
      std::fprintf(stderr, "end %.3f s, cap hit %d, plays %u, polls %llu\n",
                   static_cast<double>(report.end) / fmres::platform::kMasterHz, report.hit_cap,
                   report.play_throughs, static_cast<unsigned long long>(report.polls));
    }
  } catch (const std::invalid_argument&) {
    // A file larger than the client's memory: refused before anything runs.
  } catch (const std::exception& e) {
    fail(e.what());
  }
  return 0;
}
