// The kinds of file a run writes, in one table: the option that names each, its help, the
// extension its files take in a batch directory, how its name is judged, and where host's
// OutputOptions keeps it (which RunOutputs opens). The options, the checks of their values and
// the outputs handed to host all read the table, so a new kind is one row here (and its writer in
// host/outputs.cpp).
#pragma once

#include <CLI/CLI.hpp>
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output_check.h"
#include "cli/output_names.h"
#include "host/outputs.h"

namespace fmres::cli {

struct OutputKindRow {
  std::string_view option;      // as messages name it: "-o"
  std::string_view names;       // as the parser takes it: "-o,--output"
  std::string_view help;        // for a command that writes one file of the kind
  std::string_view batch_help;  // for render, where it may name a directory
  std::string_view what;        // in --verbose lines: "audio"
  // The extension of a batch's files; none for audio, whose type (--format) says it.
  std::string_view extension;
  // Extensions that show a value names a file, not a batch's directory.
  std::array<std::string_view, 3> file_extensions;
  OutputKind check;  // how output_problem() judges a name
  std::optional<std::filesystem::path> host::OutputOptions::*file;
};

inline const std::array<OutputKindRow, 4> kOutputKinds = {{
    {"-o",
     "-o,--output",
     "Audio file to write (.wav, .flac, .ogg or .raw), or - for standard output",
     "Audio file to write (.wav, .flac, .ogg or .raw, by its extension), or a directory",
     "audio",
     "",
     {".wav", ".flac", ".ogg"},
     OutputKind::kAudio,
     &host::OutputOptions::audio},
    {"--log",
     "--log",
     "Text register log to write, or - for standard output",
     "Text register log to write, or a directory",
     "log",
     ".log",
     {".log"},
     OutputKind::kOther,
     &host::OutputOptions::log},
    {"--vgm",
     "--vgm",
     "VGM file (YM3812) to write",
     "VGM file (YM3812) to write, or a directory",
     "VGM",
     ".vgm",
     {".vgm"},
     OutputKind::kOther,
     &host::OutputOptions::vgm},
    {"--dro",
     "--dro",
     "DOSBox raw OPL (DRO v2) file to write",
     "DOSBox raw OPL (DRO v2) file to write, or a directory",
     "DRO",
     ".dro",
     {".dro"},
     OutputKind::kOther,
     &host::OutputOptions::dro},
}};

// The value given for each kind, in the table's order; empty when the option is absent.
struct OutputFiles {
  std::array<std::string, kOutputKinds.size()> values;
  const std::string& audio() const { return values[0]; }
};

// Which kinds a command writes (the first `kinds` rows: `run` takes the audio and the log), and
// whether its values may name directories of a batch (render).
struct OutputChoice {
  size_t kinds = kOutputKinds.size();
  bool batch = false;
};

// The options of the chosen kinds, with --format TYPE, --emulator NAME, --rate HZ and the audio
// level options between the log and the exports, where --help has them.
void add_output_options(CLI::App& cmd, OutputFiles& files, host::OutputOptions& outputs,
                        OutputChoice choice = {});

// The outputs as files named by their options, for collision_problem().
std::vector<NamedFile> named_outputs(const OutputFiles& files);
// Empty when every output given can be written (output_problem()), otherwise the first message.
std::string output_files_problem(const OutputFiles& files);
// True when any output is given.
bool any_output(const OutputFiles& files);
// The files of every output given, into `outputs`.
void set_output_files(const OutputFiles& files, host::OutputOptions& outputs);
// What each kind's value names in a batch, with the extension its files there take.
std::vector<OutputSpec> output_specs(const OutputFiles& files, const host::OutputOptions& outputs);

}  // namespace fmres::cli
