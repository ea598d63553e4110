#include "live/play_list.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "host/machine_warnings.h"
#include "live/live_screen.h"
#include "live/sdl_output.h"
#include "live/session.h"

namespace fmres::live {

namespace {

constexpr int kExitBySignal = 128;  // plus the signal's number, as a shell reports a death by it

}  // namespace

int play_list(const std::vector<std::vector<uint8_t>>& songs, PlayListOptions options) {
  const auto count = static_cast<int>(songs.size());
  // With someone at the keys a stopped song waits for a restart instead of ending the run (the
  // screen reads keys whenever standard input is a terminal).
  options.live.play.hold = isatty(0) == 1;
  // Before any thread starts, so that every thread leaves these signals to the session.
  QuitSignals signals(true);
  auto engine = std::make_unique<LiveEngine>(songs.front(), options.live);
  auto device =
      std::make_unique<SdlAudioOutput>(engine->channels(), engine->sample_rate(), options.device);
  const char* term = std::getenv("TERM");
  LiveScreen screen(0, 1, 2, term ? term : "");

  int status = 0;
  for (int k = 0; k < count;) {
    const std::string& title = options.titles[static_cast<size_t>(k)];
    // The first song's engine is the one the device was opened for.
    if (!engine) {
      engine = std::make_unique<LiveEngine>(songs[static_cast<size_t>(k)], options.live);
    }
    LiveEngine& song = *engine;
    device->attach(&song.ring(), [&song](uint64_t frames) { song.add_underrun(frames); });
    screen.announce(count > 1 ? fmt::format("playing {} ({} of {})", title, k + 1, count)
                              : fmt::format("playing {}", title));
    song.start();
    device->resume();
    const SessionOptions session{
        .screen = &screen,
        .header = {.title = title,
                   .emulator = song.emulator(),
                   .song_number = k + 1,
                   .song_count = count},
    };
    const SessionResult result = run_live_session(song, signals, session);
    song.join();
    device->attach(nullptr, {});

    const LiveSnapshot last = song.snapshot();
    const double seconds =
        static_cast<double>(last.frames_played) / static_cast<double>(last.sample_rate);
    if (!options.quiet) {
      screen.report(fmt::format("{}: played {:.1f} s{}{}", title, seconds,
                                song.report().hit_cap ? " (stopped at the time cap)" : "",
                                result.signal != 0 ? " (interrupted)" : ""));
      if (const std::string warnings = host::machine_warnings(song.machine().pc(), options.who);
          !warnings.empty()) {
        screen.report(warnings);
      }
    }
    engine.reset();
    if (result.signal != 0) {
      status = kExitBySignal + result.signal;
      break;
    }
    if (result.end == SessionEnd::kQuit) break;
    // p goes back one song (the first starts again); n, and a song's own end, go on.
    k = result.end == SessionEnd::kPreviousSong ? std::max(0, k - 1) : k + 1;
  }
  device.reset();
  // The terminal as it was before anything else is said or the status is given.
  screen.restore();
  return status;
}

}  // namespace fmres::live
