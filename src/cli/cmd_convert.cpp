// fmres convert IN.mid -o OUT.mid: turns a General MIDI file into one the driver plays well (see
// src/gm/converter.h for what each message becomes) and writes it as a Standard MIDI File.
#include <fmt/format.h>

#include <filesystem>
#include <memory>

#include "cli/commands.h"
#include "cli/common_options.h"
#include "cli/gm_options.h"
#include "cli/output_check.h"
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
  cmd->add_option("IN", args->input, "The General MIDI file (.mid)")->required();
  cmd->add_option("-o,--output", args->output,
                  "The converted file to write (.mid), or - for standard output")
      ->required();
  add_gm_options(*cmd, args->gm, false);
  add_verbosity_options(*cmd, args->verbosity);
  cmd->footer(kFooter);

  return [args]() -> int {
    const bool to_stdout = formats::is_standard_output(args->output);
    if (const std::string error =
            collision_problem({{"input", args->input}}, {{"-o", args->output}});
        !error.empty()) {
      fmt::print(stderr, "fmres convert: {}\n", error);
      return kExitBadInput;
    }
    if (const std::string error = output_problem(args->output, OutputKind::kOther);
        !error.empty()) {
      fmt::print(stderr, "fmres convert: {}\n", error);
      return kExitBadInput;
    }
    auto song = read_song(args->input, "convert", false);
    if (!song) return kExitBadInput;
    const auto bank = load_gm_bank(args->gm, "convert");
    if (!bank) return kExitBadInput;
    ConvertedSong converted;
    try {
      converted = convert_song(*bank, args->gm, *song);
    } catch (const gm::ConvertError& e) {
      fmt::print(stderr, "fmres convert: {}: {}\n", args->input, e.what());
      return kExitBadInput;
    }
    for (const std::string& warning : converted.warnings) {
      if (args->verbosity.quiet) break;
      fmt::print(stderr, "fmres convert: {}: warning: {}\n", args->input, warning);
    }
    formats::OutputTarget out(args->output, "MIDI file");
    out.write(song->bytes);
    out.commit();
    if (args->verbosity.quiet) return 0;
    // Standard output carries the file then: the summary goes with the messages.
    fmt::print(to_stdout ? stderr : stdout, "{} -> {}: {}\n", args->input,
               to_stdout ? "standard output" : args->output, converted.summary);
    return 0;
  };
}

}  // namespace fmres::cli
