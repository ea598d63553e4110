// fmres play SONG.mid: plays a song through the driver live on the sound device. In a terminal it
// shows the voices, mode, tempo and position as they change and takes keys (space mute, l loop,
// s stop, r restart, q quit); without one it just plays to the end of the song.
#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "cli/commands.h"
#include "cli/common_options.h"
#include "cli/gm_options.h"
#include "cli/song_input.h"
#include "live/engine.h"
#include "live/sdl_output.h"
#include "live/session.h"
#include "synth/backend.h"

namespace fmres::cli {

namespace {

struct PlayArgs {
  std::string song;
  std::string emulator{synth::kDefaultSynthBackend};
  int rate = 44'100;
  MachineArgs machine;
  GmArgs gm;
  std::optional<uint32_t> loop;
  std::string tail = "1.5";
  std::string cap = "3600";
  Verbosity verbosity;
};

std::vector<std::string> backend_names() {
  std::vector<std::string> names;
  for (auto n : synth::synth_backend_names()) names.emplace_back(n);
  return names;
}

}  // namespace

Runner add_play_command(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand(
      "play", "Play a Standard MIDI File through the driver live, with a view of the voices");
  auto args = std::make_shared<PlayArgs>();
  cmd->add_option("SONG", args->song, "The MIDI file (.mid)")->required();
  cmd->add_option("--emulator", args->emulator, "OPL emulator")
      ->check(CLI::IsMember(backend_names()))
      ->default_val(args->emulator);
  cmd->add_option("--rate", args->rate, "Audio sample rate in Hz")
      ->check(CLI::Range(synth::kMinSynthSampleRate, synth::kMaxSynthSampleRate))
      ->default_val(args->rate);
  cmd->add_option("--loop", args->loop,
                  "Turn looping on and play N times in all (0: until quit or the --cap)");
  cmd->add_option("--tail", args->tail, "Time to keep playing after the song ends")
      ->default_val(args->tail);
  cmd->add_option("--cap", args->cap, "Hard limit on emulated time")->default_val(args->cap);
  add_machine_options(*cmd, args->machine);
  add_gm_options(*cmd, args->gm, true);
  add_verbosity_options(*cmd, args->verbosity);

  return [args]() -> int {
    auto input = read_song(args->song, "play", !args->gm.gm);
    if (!input) return kExitBadInput;
    if (args->gm.gm) {
      const auto bank = load_gm_bank(args->gm, "play");
      if (!bank) return kExitBadInput;
      try {
        const ConvertedSong converted = convert_song(*bank, args->gm, *input);
        for (const std::string& warning : converted.warnings) {
          fmt::print(stderr, "fmres play: {}: warning: {}\n", args->song, warning);
        }
        fmt::print(stderr, "{}: {}\n", args->song, converted.summary);
      } catch (const gm::ConvertError& e) {
        fmt::print(stderr, "fmres play: {}: {}\n", args->song, e.what());
        return kExitBadInput;
      }
    }
    const std::vector<uint8_t>& song = input->bytes;
    live::LiveOptions options;
    const auto tail = duration_option(args->tail, "--tail", "fmres play");
    const auto cap = duration_option(args->cap, "--cap", "fmres play");
    if (!tail || !cap) return kExitBadInput;
    options.play.tail = *tail;
    options.play.cap = *cap;
    // Without --loop the song plays once; `l` can still turn looping on, and then it goes on
    // until looping is turned off again.
    options.play.looping = args->loop.has_value();
    options.play.plays = args->loop.value_or(0);
    // At a terminal the session stays open after a stop or the song's end, for `r` and `q`.
    const bool interactive = live::is_terminal(0, 1);
    options.play.hold = interactive;
    options.machine = args->machine.settings();
    options.emulator = args->emulator;
    options.sample_rate = args->rate;
    if (args->verbosity.says_more()) {
      fmt::print(stderr, "fmres play: {}; emulator {} at {} Hz\n",
                 machine_settings_line(args->machine), args->emulator, args->rate);
    }

    // Before any thread starts, so that every thread leaves these signals to the session.
    live::QuitSignals signals;
    live::LiveEngine engine(song, options);
    std::unique_ptr<live::SdlAudioOutput> device;
    try {
      device = std::make_unique<live::SdlAudioOutput>(
          engine.ring(), engine.sample_rate(),
          [&engine](uint64_t frames) { engine.add_underrun(frames); });
    } catch (const live::AudioDeviceError& e) {
      fmt::print(stderr, "fmres play: no audio device: {}; try `fmres render {} -o song.wav`\n",
                 e.what(), args->song);
      return kExitFailed;
    }
    engine.start();
    device->resume();

    const live::SessionOptions session{
        .interactive = interactive,
        .header = {.title = args->song, .emulator = engine.emulator()},
    };
    const int signal = live::run_live_session(engine, signals, session);
    engine.join();
    device.reset();

    const live::LiveSnapshot last = engine.snapshot();
    const double seconds =
        static_cast<double>(last.frames_played) / static_cast<double>(last.sample_rate);
    if (args->verbosity.quiet) return 0;
    // fputs, not fmt::print: after a hang-up the terminal is gone, and a summary nobody can read
    // is no reason to fail.
    std::fputs(fmt::format("{}: played {:.1f} s{}{}\n", args->song, seconds,
                           engine.report().hit_cap ? " (stopped at the time cap)" : "",
                           signal != 0 ? " (interrupted)" : "")
                   .c_str(),
               stderr);
    report_machine(engine.machine().pc(), "fmres play");
    return 0;
  };
}

}  // namespace fmres::cli
