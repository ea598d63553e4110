// fmres render SONG.mid... : plays songs through the driver as a DOS client would and writes what
// the chip did as audio and register logs, several songs at once on parallel jobs, each on its own
// machine.
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli/common_options.h"
#include "cli/gm_options.h"
#include "cli/output_check.h"
#include "cli/output_kinds.h"
#include "cli/output_names.h"
#include "cli/progress_bar.h"
#include "cli/song_input.h"
#include "formats/output_target.h"
#include "gm/gm_hint.h"
#include "host/render_batch.h"
#include "midi/midi_title.h"
#include "synth/backend.h"

namespace fmres::cli {

namespace {

struct RenderArgs {
  std::vector<std::string> songs;
  OutputFiles files;
  // Settings common to all songs. Each job copies them and then fills in its own titles and file
  // paths.
  host::OutputOptions outputs;
  MachineArgs machine;
  GmArgs gm;
  // Empty means no looping, which is not the same as 0: a given 0 turns looping on with no limit
  // but the cap.
  std::optional<uint32_t> loop;
  // Kept as text until the command runs, when duration_option parses it and can refuse it.
  std::string tail = "1.5";
  std::string cap = "3600";
  // hardware_concurrency may return 0 when the number of cores is unknown; the maximum keeps the
  // default at one worker or more.
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  Verbosity verbosity;
  bool no_gm_hint = false;
};

// Mentions only what applies: the peak needs audio, clipping needs a count above zero, and
// play-throughs appear from two upwards. A plain run without audio is just the time and the number
// of register writes.
std::string summary_line(const std::string& song, const host::RenderSummary& s) {
  std::string line =
      fmt::format("{}: {:.3f} s, {} register writes", song, s.seconds, s.register_writes);
  if (s.has_audio) {
    line += fmt::format(", peak {:.1f} dBFS", s.peak_dbfs);
    if (s.clipped_samples != 0) line += fmt::format(", {} clipped samples", s.clipped_samples);
  }
  if (s.play_throughs > 1) line += fmt::format(", {} play-throughs", s.play_throughs);
  if (s.hit_cap) line += " (stopped at the time cap)";
  return line;
}

// What the batch says as it goes: each song's summary (and its warnings) and the progress bar;
// a song that failed is said even when quiet.
class BatchReport final : public host::RenderBatchReport {
 public:
  BatchReport(ProgressBar& bar, bool quiet) : bar_(bar), quiet_(quiet) {}

  void rendered(const host::RenderBatchJob& job, const host::RenderSummary& s) override {
    if (quiet_) return;
    bar_.print_line(summary_line(job.song, s));
    if (s.settling_violations != 0) {
      bar_.print_line(fmt::format(
          "fmres render: {}: warning: {} chip writes broke the settling rules{}", job.song,
          s.settling_violations, job.options.machine.strict_opl ? " and were lost" : ""));
    }
  }
  void failed(const host::RenderBatchJob& job, const std::string& message) override {
    bar_.print_line(fmt::format("fmres render: {}: {}", job.song, message));
  }
  void progress(double fraction, size_t done, size_t total) override {
    if (!quiet_) bar_.update(fraction, done, total);
  }

 private:
  ProgressBar& bar_;
  bool quiet_;
};

// One line of what a song is rendered with, for --verbose.
std::string settings_line(const host::RenderBatchJob& job) {
  const host::PlayOptions& play = job.options.play;
  const host::OutputOptions& out = job.options.outputs;
  const auto seconds = [](platform::Ticks t) {
    return static_cast<double>(t) / static_cast<double>(platform::kMasterHz);
  };
  std::string line = fmt::format("{}: tail {:.3f} s, cap {:.3f} s, ", job.song, seconds(play.tail),
                                 seconds(play.cap));
  line += play.looping ? (play.plays == 0 ? std::string("loops until the cap")
                                          : fmt::format("plays {} times", play.plays))
                       : std::string("plays once");
  for (const OutputKindRow& row : kOutputKinds) {
    if (const auto& file = out.*row.file)
      line += fmt::format(", {} to {}", row.what, file->string());
  }
  return line;
}

// Every check of the outputs that needs no song read: the emulator, the audio type, standard
// output, the names (files or directories), outputs that are inputs or each other, and that each
// can be written. The message, or empty when all is well.
// `songs` are the songs to render (a whole WAD given as its lumps) and `output_names` the names
// their outputs take.
std::string check_render_outputs(const RenderArgs& args, const CLI::App& cmd,
                                 const std::vector<std::string>& songs,
                                 const std::vector<std::string>& output_names) {
  try {  // a wrong emulator name or rate is one error up front, not one per song
    synth::check_synth_backend(args.outputs.emulator, args.outputs.sample_rate);
  } catch (const std::exception& e) {
    return e.what();
  }
  const bool format_given = cmd.get_option("--format")->count() != 0;
  if (std::string error =
          format_problem(args.files.audio(),
                         format_given ? std::optional(args.outputs.audio_format) : std::nullopt);
      !error.empty()) {
    return error;
  }
  const std::vector<OutputSpec> specs = output_specs(args.files, args.outputs);
  if (std::string error = standard_output_problem(args.files.values);
      !error.empty() || !(error = check_output_names(specs, output_names)).empty()) {
    return error;
  }
  const size_t count = songs.size();
  std::vector<NamedFile> inputs, outputs;
  for (const std::string& song : songs) {
    if (const auto file = song_input_file(song)) inputs.push_back({"song", *file});
  }
  for (const std::string& name : output_names) {
    for (size_t i = 0; i < specs.size(); ++i) {
      if (const auto file = output_for(specs[i], name, count)) {
        outputs.push_back({std::string(kOutputKinds[i].option), *file});
      }
    }
  }
  if (std::string error = collision_problem(inputs, outputs); !error.empty()) return error;
  for (size_t i = 0; i < specs.size(); ++i) {
    if (specs[i].value.empty()) continue;
    std::error_code ec;
    const bool directory = names_directory(specs[i].value, count);
    // A directory still to be made is judged when it is made; one that exists is judged by the
    // first song's file in it.
    if (directory && !std::filesystem::is_directory(specs[i].value, ec)) continue;
    const std::filesystem::path file = directory
                                           ? *output_for(specs[i], output_names.front(), count)
                                           : std::filesystem::path(specs[i].value);
    if (std::string error = output_problem(file, kOutputKinds[i].check); !error.empty()) {
      return error;
    }
  }
  return {};
}

// The job of one song: the machine, play and output settings of the options, the outputs named
// after the song (`count` songs in all).
host::RenderBatchJob render_job(const RenderArgs& args, const host::PlayOptions& play,
                                const std::string& song, SongInput input,
                                const std::vector<OutputSpec>& specs, size_t count) {
  host::RenderBatchJob job{
      song, std::move(input.bytes), {}, host::render_estimate(input.info, play)};
  job.options.machine = args.machine.settings();
  job.options.play = play;
  host::OutputOptions& out = job.options.outputs;
  out = args.outputs;  // emulator, rate, audio type and levels
  const std::filesystem::path output_name = song_output_name(song);
  out.title = output_name.stem().string();
  out.audio_title = midi::midi_song_title(job.bytes).value_or(out.title);
  for (size_t i = 0; i < kOutputKinds.size(); ++i) {
    out.*kOutputKinds[i].file = output_for(specs[i], output_name, count);
  }
  return job;
}

constexpr const char* kFooter =
    "With one SONG, -o, --log, --vgm and --dro name files. With several SONGs (or when the value\n"
    "is an existing directory or ends in '/') they name directories, created when missing, and\n"
    "each song's output there takes the song's name: `-o out/ --log logs/ a.mid b.mid` writes\n"
    "out/a.wav, out/b.wav, logs/a.log and logs/b.log (--format picks the audio type); a WAD\n"
    "lump's outputs take the lump's name (out/D_E1M1.wav), standard input's the name stdin.\n"
    "Without any output option the songs are only played and summarized.\n"
    "Outputs are written under temporary names and renamed when complete; a failed or\n"
    "interrupted (Ctrl-C) render leaves no partial file. - is standard output (one song, one\n"
    "output); a device or FIFO is written in place. Exit status: 0 all rendered, 1 a render\n"
    "failed, 2 bad input, 130 interrupted, 141 the reader of an output went away.";

}  // namespace

Runner add_render_command(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand(
      "render", "Play Standard MIDI Files through the driver and write audio and register logs");
  auto args = std::make_shared<RenderArgs>();
  cmd->add_option(
         "SONG", args->songs,
         "The MIDI files (.mid): - is standard input, GAME.wad:LUMP a lump of a WAD, and a "
         "whole WAD its MIDI lumps")
      ->required();
  add_output_options(*cmd, args->files, args->outputs, {.batch = true});
  cmd->get_option("--format")
      ->description(
          "Audio type (wav, flac, ogg, raw) when -o names a directory, - (standard output), a "
          "device "
          "or FIFO");
  cmd->add_option("-j,--jobs", args->jobs,
                  "Songs rendered at once, each on its own machine (default: the number of "
                  "cores). With mame, woody or ken, whose emulators keep state for the whole "
                  "process, each song's audio is rendered in a process of its own")
      ->check(CLI::Range(1u, 256u));
  cmd->add_option("--loop", args->loop,
                  "Turn looping on and play N times in all (0: until the --cap)");
  cmd->add_option(
         "--tail", args->tail,
         "Time to keep rendering after the song ends (90, 1.5s, 1500ms, 20m, 1:30, 1:02:03)")
      ->default_val(args->tail);
  cmd->add_option("--cap", args->cap,
                  "Hard limit on emulated time (90, 1.5s, 1500ms, 20m, 1:30, 1:02:03)")
      ->default_val(args->cap);
  add_machine_options(*cmd, args->machine);
  add_gm_options(*cmd, args->gm, true);
  add_gm_hint_option(*cmd, args->no_gm_hint);
  cmd->footer(kFooter);

  add_verbosity_options(*cmd, args->verbosity);

  return [args, cmd]() -> int {
    const Verbosity& verbosity = args->verbosity;
    host::PlayOptions play;
    const auto tail = duration_option(args->tail, "--tail", "fmres render");
    const auto cap = duration_option(args->cap, "--cap", "fmres render");
    if (!tail || !cap) return kExitBadInput;
    play.tail = *tail;
    play.cap = *cap;
    if (args->loop) {
      play.looping = true;
      play.plays = *args->loop;
    }
    // A whole WAD is a batch of its MIDI lumps; outputs take the lumps' names ("stdin" for -).
    std::vector<std::string> songs = args->songs;
    if (std::string error = expand_wad_songs(songs); !error.empty()) {
      fmt::print(stderr, "fmres render: {}\n", error);
      return kExitBadInput;
    }
    std::vector<std::string> output_names;
    for (const std::string& song : songs) output_names.push_back(song_output_name(song).string());
    if (const std::string error = check_render_outputs(*args, *cmd, songs, output_names);
        !error.empty()) {
      fmt::print(stderr, "fmres render: {}\n", error);
      return kExitBadInput;
    }
    const std::vector<OutputSpec> specs = output_specs(args->files, args->outputs);

    if (const std::string error = audio_options_problem(args->files.audio(), args->outputs);
        !error.empty()) {
      fmt::print(stderr, "fmres render: {}\n", error);
      return kExitBadInput;
    }

    std::shared_ptr<gm::ConversionBank> bank;
    if (args->gm.gm && !(bank = load_gm_bank(args->gm, "render"))) return kExitBadInput;

    // Every song is read and checked before any output directory is made or any render starts:
    // one bad song stops the batch with nothing written.
    const size_t count = songs.size();
    std::vector<host::RenderBatchJob> jobs;
    std::vector<std::string> general_midi;  // songs that look like it, for one hint
    bool bad_song = false;
    for (const std::string& song : songs) {
      auto input = read_song_to_play(song, "render", bank.get(), args->gm, verbosity.quiet);
      if (!input) {
        bad_song = true;
        continue;
      }
      if (!bank && gm::general_midi_hint(input->info)) {
        general_midi.push_back(song_display_name(song));
      }
      jobs.push_back(render_job(*args, play, song, std::move(*input), specs, count));
    }
    if (bad_song) {
      if (count > 1) fmt::print(stderr, "fmres render: nothing was rendered\n");
      return kExitBadInput;
    }
    if (auto hint =
            general_midi_hint_line("render", general_midi, args->no_gm_hint || verbosity.quiet)) {
      fmt::print(stderr, "{}\n", *hint);
    }
    if (const std::string error = create_output_directories(specs, output_names); !error.empty()) {
      fmt::print(stderr, "fmres render: {}\n", error);
      return kExitBadInput;
    }
    if (args->loop == 0u && cmd->get_option("--cap")->count() == 0 && !verbosity.quiet) {
      fmt::print(stderr, "fmres render: note: --loop 0 plays until --cap (default 1 h)\n");
    }
    if (verbosity.says_more()) {
      fmt::print(stderr, "fmres render: {}; emulator {} at {} Hz\n",
                 machine_settings_line(args->machine), args->outputs.emulator,
                 args->outputs.sample_rate);
      for (const host::RenderBatchJob& job : jobs) {
        fmt::print(stderr, "{}\n", settings_line(job));
      }
    }

    ProgressBar bar;
    BatchReport report(bar, verbosity.quiet);
    const host::RenderBatchEnd end = host::render_batch(jobs, args->jobs, report);
    bar.finish();

    if (end.interrupted) {
      fmt::print(stderr, "fmres render: {}; unfinished outputs were removed\n",
                 end.broken_pipe.empty() ? "interrupted" : end.broken_pipe + "; stopped");
      return end.interrupt_status;
    }
    return end.failed ? kExitFailed : 0;
  };
}

}  // namespace fmres::cli
