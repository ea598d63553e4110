// fmres render SONG.mid -o OUT.wav: plays a song through the driver as a DOS client would and
// writes what the chip did as audio and logs.
#include <cmath>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/common_options.h"
#include "host/duration.h"
#include "host/machine.h"
#include "host/outputs.h"
#include "host/player.h"

namespace fmres::cli {

namespace {

struct RenderArgs {
  std::string song;
  std::string audio, log;
  host::OutputOptions outputs;
  MachineArgs machine;
  std::optional<uint32_t> loop;
  std::string tail = "1.5";
  std::string cap = "3600";
};

std::optional<platform::Ticks> seconds_option(const std::string& text, const char* name) {
  const auto ns = host::parse_duration_ns(text, "s");
  if (!ns) {
    fmt::print(stderr, "fmres render: {} '{}' is not a duration (seconds, or with us/ms/s)\n",
               name, text);
    return std::nullopt;
  }
  return platform::pit_clocks(host::pit_clocks_from_nanoseconds(*ns));
}

}  // namespace

Runner add_render_command(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand("render", "Play a Standard MIDI File through the driver and "
                                               "write the audio and register logs");
  auto args = std::make_shared<RenderArgs>();
  cmd->add_option("SONG", args->song, "The MIDI file (.mid)")->required();
  add_output_options(*cmd, args->audio, args->log, args->outputs);
  cmd->add_option("--loop", args->loop,
                  "Turn looping on and play N times in all (0: until the --cap)");
  cmd->add_option("--tail", args->tail, "Time to keep rendering after the song ends")
      ->default_val(args->tail);
  cmd->add_option("--cap", args->cap, "Hard limit on emulated time")->default_val(args->cap);
  add_machine_options(*cmd, args->machine);

  return [args]() -> int {
    if (args->audio.empty() && args->log.empty()) {
      fmt::print(stderr, "fmres render: nothing to write: give -o FILE and/or --log FILE\n");
      return kExitBadInput;
    }
    std::ifstream in(args->song, std::ios::binary);
    if (!in) {
      fmt::print(stderr, "fmres render: cannot open '{}'\n", args->song);
      return kExitBadInput;
    }
    const std::vector<uint8_t> song{std::istreambuf_iterator<char>(in), {}};
    if (song.size() < 14 || song[0] != 'M' || song[1] != 'T' || song[2] != 'h' || song[3] != 'd') {
      fmt::print(stderr, "fmres render: '{}' is not a Standard MIDI File (no MThd header)\n",
                 args->song);
      return kExitBadInput;
    }
    host::PlayOptions play;
    const auto tail = seconds_option(args->tail, "--tail");
    const auto cap = seconds_option(args->cap, "--cap");
    if (!tail || !cap) return kExitBadInput;
    play.tail = *tail;
    play.cap = *cap;
    if (args->loop) {
      play.looping = true;
      play.plays = *args->loop;
    }

    host::Machine machine(args->machine.settings());
    finish_output_options(args->audio, args->log, args->outputs);
    host::RunOutputs outputs(machine.pc(), args->outputs);
    host::Player player(machine, song, play);
    const host::PlayReport report = player.run();
    outputs.commit();
    report_machine(machine.pc(), "fmres render");

    const double seconds =
        static_cast<double>(report.end) / static_cast<double>(platform::kMasterHz);
    std::string levels;
    if (const auto* l = outputs.audio_levels()) {
      levels = fmt::format(", peak {:.1f} dBFS", l->peak == 0 ? -120.0
                                                   : 20.0 * std::log10(l->peak / 32768.0));
      if (l->clipped_samples) levels += fmt::format(", {} clipped samples", l->clipped_samples);
    }
    fmt::print(stderr, "{}: {:.3f} s, {} register writes{}{}\n", args->song, seconds,
               outputs.register_writes(), levels,
               report.hit_cap ? " (stopped at the time cap)" : "");
    return 0;
  };
}

}  // namespace fmres::cli
