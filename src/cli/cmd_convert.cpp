// fmres convert IN.mid -o OUT.mid: turns a General MIDI file into one the driver plays well (see
// src/gm/converter.h for what each message becomes) and writes it as a Standard MIDI File.
#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common_options.h"
#include "cli/gm_options.h"
#include "cli/output_check.h"
#include "cli/output_names.h"
#include "cli/song_input.h"
#include "formats/output_target.h"

namespace fmres::cli {

namespace {

struct ConvertArgs {
  std::string input, output;
  GmArgs gm;
  Verbosity verbosity;
};

constexpr const char* kFooter =
    "The result is a Standard MIDI File of one track that uses only what the driver reads: notes\n"
    "spread over its voices (9, or 6 and the drums with --percussive), timbres loaded by the\n"
    "card's timbre events before the notes that need them, loudness as pressure, one pitch-bend\n"
    "range, every note at the GM note's pitch. The summary line counts notes in and out, notes\n"
    "stolen (cut short for another) and dropped (no instrument, or one that never sounds), the\n"
    "peak polyphony of the source and the timbre loads.\n"
    "Exit status: 0 converted, 1 writing the output failed, 2 bad input (an output that cannot be\n"
    "written, a file already made for the driver, a conversion larger than the song limit\n"
    "included, found before any output is written).";

}  // namespace

Runner add_convert_command(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand(
      "convert", "Convert a General MIDI file into a file the driver plays with an OPL2 bank");
  auto args = std::make_shared<ConvertArgs>();
  cmd->add_option("IN", args->input,
                  "The General MIDI file (.mid), - for standard input, GAME.wad:LUMP for a lump "
                  "of a WAD, or a whole WAD for all its MIDI lumps")
      ->required();
  cmd->add_option("-o,--output", args->output,
                  "The converted file to write (.mid), - for standard output, or a directory "
                  "(ending in '/' or existing) where each song is written as NAME.mid")
      ->required();
  add_gm_options(*cmd, args->gm, false);
  add_verbosity_options(*cmd, args->verbosity);
  cmd->footer(kFooter);

  return [args]() -> int {
    // A whole WAD converts as a batch of its MIDI lumps into a directory, each named after its
    // lump; so does a single song when -o names a directory.
    std::vector<std::string> songs{args->input};
    if (std::string error = expand_wad_songs(songs); !error.empty()) {
      fmt::print(stderr, "fmres convert: {}\n", error);
      return kExitBadInput;
    }
    const bool to_stdout = formats::is_standard_output(args->output);
    const bool to_directory = names_directory(args->output, 1);
    if (songs.size() > 1 && !to_directory) {
      fmt::print(stderr,
                 "fmres convert: {} holds {} MIDI songs: give a directory as the output (-o "
                 "DIR/), or name one lump as {}:LUMP\n",
                 args->input, songs.size(), args->input);
      return kExitBadInput;
    }
    std::vector<std::string> output_names;
    for (const std::string& song : songs) output_names.push_back(song_output_name(song).string());
    const OutputSpec spec{args->output, ".mid"};
    const size_t count = to_directory ? 2 : 1;  // a directory even for one song
    std::vector<NamedFile> inputs, named_outputs;
    if (const auto file = song_input_file(args->input)) inputs.push_back({"input", *file});
    std::vector<std::filesystem::path> outputs;
    for (const std::string& name : output_names) {
      outputs.push_back(*output_for(spec, name, count));
      named_outputs.push_back({"-o", outputs.back()});
    }
    if (std::string error = to_directory ? check_output_names({spec}, output_names) : "";
        !error.empty() || !(error = collision_problem(inputs, named_outputs)).empty()) {
      fmt::print(stderr, "fmres convert: {}\n", error);
      return kExitBadInput;
    }
    // A directory still to be made is judged when it is made.
    std::error_code ec;
    if (!to_directory || std::filesystem::is_directory(args->output, ec)) {
      if (const std::string error = output_problem(outputs.front(), OutputKind::kOther);
          !error.empty()) {
        fmt::print(stderr, "fmres convert: {}\n", error);
        return kExitBadInput;
      }
    }
    const auto bank = load_gm_bank(args->gm, "convert");
    if (!bank) return kExitBadInput;

    // Every song is read and converted before anything is written: one bad song stops the batch
    // with nothing written.
    struct Converted {
      std::vector<uint8_t> bytes;
      std::string summary;
    };
    std::vector<Converted> converted_songs;
    for (const std::string& song_name : songs) {
      const std::string name = song_display_name(song_name);
      auto song = read_song(song_name, "convert", false);
      if (!song) break;
      try {
        const ConvertedSong converted = convert_song(*bank, args->gm, *song);
        for (const std::string& warning : converted.warnings) {
          if (args->verbosity.quiet) break;
          fmt::print(stderr, "fmres convert: {}: warning: {}\n", name, warning);
        }
        converted_songs.push_back({std::move(song->bytes), converted.summary});
      } catch (const gm::ConvertError& e) {
        fmt::print(stderr, "fmres convert: {}: {}\n", name, e.what());
        break;
      }
    }
    if (converted_songs.size() != songs.size()) {
      if (songs.size() > 1) fmt::print(stderr, "fmres convert: nothing was written\n");
      return kExitBadInput;
    }
    if (const std::string error =
            to_directory ? create_output_directories({spec}, output_names) : "";
        !error.empty()) {
      fmt::print(stderr, "fmres convert: {}\n", error);
      return kExitBadInput;
    }
    for (size_t i = 0; i < songs.size(); ++i) {
      formats::OutputTarget out(outputs[i], "MIDI file");
      out.write(converted_songs[i].bytes);
      out.commit();
      if (args->verbosity.quiet) continue;
      // Standard output may carry the file: the summary goes with the messages, as render's.
      fmt::print(stderr, "{} -> {}: {}\n", song_display_name(songs[i]),
                 to_stdout ? "standard output" : outputs[i].string(), converted_songs[i].summary);
    }
    return 0;
  };
}

}  // namespace fmres::cli
