// fmres play SONG.mid...: plays songs through the driver live on the sound device, one after the
// other, each to its end. On a terminal it shows the voices, mode, tempo and position as they
// change and takes keys (space mute, l loop, s stop, r restart, n next, p previous, q quit); on a
// small or dumb terminal one status line; without one it just plays.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "cli/common_options.h"
#include "cli/given_options.h"
#include "cli/gm_options.h"
#include "cli/no_device_hint.h"
#include "cli/song_input.h"
#include "gm/gm_hint.h"
#include "live/engine.h"
#include "live/play_list.h"
#include "live/sdl_output.h"
#include "synth/backend.h"

namespace fmres::cli {

namespace {

struct PlayArgs {
  std::vector<std::string> songs;
  std::string emulator{synth::kDefaultSynthBackend};
  int rate = 44'100;
  MachineArgs machine;
  GmArgs gm;
  std::optional<uint32_t> loop;
  std::string tail = "1.5";
  std::string cap = "3600";
  std::string device;
  bool list_devices = false;
  bool no_gm_hint = false;
  Verbosity verbosity;
};

constexpr const char* kWho = "fmres play";

constexpr const char* kFooter =
    "Keys: space mute on/off, l loop on/off, s stop, r restart, n next song, p previous song,\n"
    "q quit (Ctrl-C too). Each song plays to its end (after its --loop plays and the --tail),\n"
    "then the next one starts; --loop 0 plays a song until n, p or q. On a terminal the view\n"
    "follows the voices; a small terminal, TERM=dumb, or output that is not a terminal get one\n"
    "status line (or none). With no audio device it names the `fmres render` command that\n"
    "writes the same audio to a file. Exit status: 0 played, 1 no audio device, 2 bad input,\n"
    "130 Ctrl-C (SIGINT), 143 SIGTERM, 129 the terminal hung up.";

std::vector<std::string> backend_names() {
  std::vector<std::string> names;
  for (auto n : synth::synth_backend_names()) names.emplace_back(n);
  return names;
}

int list_devices() {
  std::vector<std::string> names;
  std::string reason;
  try {
    names = live::audio_output_devices();
  } catch (const live::AudioDeviceError& e) {
    reason = e.what();
  }
  if (names.empty()) {
    fmt::print(stderr, "{}: no audio output devices{}{}\n", kWho, reason.empty() ? "" : ": ",
               reason);
    return kExitFailed;
  }
  for (const std::string& name : names) fmt::print("{}\n", name);
  return 0;
}

// When `wanted` is not among the devices there are: their names, quoted and joined; else "".
std::string other_devices(const std::string& wanted) {
  std::vector<std::string> names;
  try {
    names = live::audio_output_devices();
  } catch (const live::AudioDeviceError&) {
    return {};  // no driver at all: that, not the name, is the trouble
  }
  if (std::find(names.begin(), names.end(), wanted) != names.end()) return {};
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += ", ";
    joined += fmt::format("'{}'", name);
  }
  return joined;
}

// `fmres render` with the songs and every option given to play that render takes too.
std::vector<std::string> render_command(const CLI::App& play, const PlayArgs& args) {
  std::vector<std::string> words = {"fmres", "render"};
  words.insert(words.end(), args.songs.begin(), args.songs.end());
  const auto render = play.get_parent()->get_subcommands(
      [](const CLI::App* sub) { return sub->get_name() == "render"; });
  if (!render.empty()) {
    const auto options = given_options(play, *render.front());
    words.insert(words.end(), options.begin(), options.end());
  }
  words.emplace_back("-o");
  // One song names its file; several go into a directory, each under its own name.
  words.emplace_back(
      args.songs.size() == 1 ? wav_name_for(song_output_name(args.songs.front()).string()) : ".");
  return words;
}

// The songs read and, with --gm, converted; nothing after a message when one cannot be played.
std::optional<std::vector<std::vector<uint8_t>>> read_songs(const PlayArgs& args) {
  std::shared_ptr<gm::ConversionBank> bank;
  if (args.gm.gm) {
    bank = load_gm_bank(args.gm, "play");
    if (!bank) return std::nullopt;
  }
  std::vector<std::vector<uint8_t>> songs;
  std::vector<std::string> general_midi;  // songs that look like it, for one hint
  for (const std::string& name : args.songs) {
    auto input = read_song_to_play(name, "play", bank.get(), args.gm, args.verbosity.quiet);
    if (!input) return std::nullopt;
    if (!bank && gm::general_midi_hint(input->info)) {
      general_midi.push_back(song_display_name(name));
    }
    songs.push_back(std::move(input->bytes));
  }
  if (auto hint = general_midi_hint_line("play", general_midi,
                                         args.gm.gm || args.no_gm_hint || args.verbosity.quiet)) {
    fmt::print(stderr, "{}\n", *hint);
  }
  return songs;
}

}  // namespace

Runner add_play_command(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand(
      "play", "Play Standard MIDI Files through the driver live, with a view of the voices");
  auto args = std::make_shared<PlayArgs>();
  cmd->add_option("SONG", args->songs, "The MIDI files (.mid), played in turn");
  cmd->add_option("--emulator", args->emulator, "OPL emulator")
      ->check(CLI::IsMember(backend_names()))
      ->default_val(args->emulator);
  cmd->add_option("--rate", args->rate, "Audio sample rate in Hz")
      ->check(CLI::Range(synth::kMinSynthSampleRate, synth::kMaxSynthSampleRate))
      ->default_val(args->rate);
  cmd->add_option("--loop", args->loop,
                  "Turn looping on and play each song N times in all (0: until a key or the "
                  "--cap)");
  cmd->add_option("--tail", args->tail, "Time to keep playing after a song ends")
      ->default_val(args->tail);
  cmd->add_option("--cap", args->cap, "Hard limit on emulated time")->default_val(args->cap);
  cmd->add_option("--device", args->device,
                  "Audio output device, by the name --list-devices prints (default: the "
                  "system's)");
  cmd->add_flag("--list-devices", args->list_devices,
                "Print the audio output devices, one a line, and exit");
  add_machine_options(*cmd, args->machine);
  add_gm_options(*cmd, args->gm, true);
  add_gm_hint_option(*cmd, args->no_gm_hint);
  add_verbosity_options(*cmd, args->verbosity);
  cmd->footer(kFooter);

  return [args, cmd]() -> int {
    if (args->list_devices) return list_devices();
    if (args->songs.empty()) {
      fmt::print(stderr, "{}: SONG is required (or --list-devices)\n", kWho);
      return kExitBadInput;
    }
    live::LiveOptions options;
    const auto tail = duration_option(args->tail, "--tail", kWho);
    const auto cap = duration_option(args->cap, "--cap", kWho);
    if (!tail || !cap) return kExitBadInput;
    options.play.tail = *tail;
    options.play.cap = *cap;
    // Without --loop each song plays once; `l` can still turn looping on, and then it goes on
    // until looping is turned off again.
    options.play.looping = args->loop.has_value();
    options.play.plays = args->loop.value_or(0);
    options.machine = args->machine.settings();
    options.emulator = args->emulator;
    options.sample_rate = args->rate;
    if (args->verbosity.says_more()) {
      fmt::print(stderr, "fmres play: {}; emulator {} at {} Hz\n",
                 machine_settings_line(args->machine), args->emulator, args->rate);
    }
    const auto songs = read_songs(*args);
    if (!songs) return kExitBadInput;

    live::PlayListOptions list;
    list.live = options;
    list.titles = args->songs;
    list.device = args->device;
    list.quiet = args->verbosity.quiet;
    try {
      return live::play_list(*songs, std::move(list));
    } catch (const live::AudioDeviceError& e) {
      if (!args->device.empty()) {
        if (const std::string others = other_devices(args->device); !others.empty()) {
          fmt::print(stderr, "{}: --device '{}': no such audio output device (there are: {})\n",
                     kWho, args->device, others);
          return kExitBadInput;
        }
      }
      std::fputs(no_device_message(kWho, e.what(), render_command(*cmd, *args)).c_str(), stderr);
      return kExitFailed;
    }
  };
}

}  // namespace fmres::cli
