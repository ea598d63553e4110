/*
 * Turns the kOutputKinds table into parser options, checks and the paths handed to host. Values
 * and rows are tied by index alone: files.values[i] belongs to kOutputKinds[i] throughout. The
 * parser fills the values, so the other functions are meaningful only after parsing, and an empty
 * value stands for an option not given.
 */
#include "cli/output_kinds.h"

#include <algorithm>

#include "cli/common_options.h"
#include "formats/audio_file.h"

namespace fmres::cli {

namespace {

// The audio and the log lead in --help, as they always have; the exports follow the settings.
constexpr size_t kLeadingKinds = 2;

// The parser keeps a reference to `value`, so the OutputFiles it lives in must outlast parsing.
void add_output_option(CLI::App& cmd, const OutputKindRow& row, std::string& value, bool batch) {
  cmd.add_option(std::string(row.names), value, std::string(batch ? row.batch_help : row.help));
}

}  // namespace

void add_output_options(CLI::App& cmd, OutputFiles& files, host::OutputOptions& outputs,
                        OutputChoice choice) {
  const size_t kinds = std::min(choice.kinds, kOutputKinds.size());
  // With kinds = 2 this loop adds both rows and the later one none; with 4 the later loop adds
  // rows 2 and 3 after the audio settings.
  for (size_t i = 0; i < std::min(kinds, kLeadingKinds); ++i) {
    add_output_option(cmd, kOutputKinds[i], files.values[i], choice.batch);
  }
  add_audio_settings_options(cmd, outputs);
  for (size_t i = kLeadingKinds; i < kinds; ++i) {
    add_output_option(cmd, kOutputKinds[i], files.values[i], choice.batch);
  }
}

std::vector<NamedFile> named_outputs(const OutputFiles& files) {
  std::vector<NamedFile> named;
  for (size_t i = 0; i < kOutputKinds.size(); ++i) {
    named.push_back({std::string(kOutputKinds[i].option), files.values[i]});
  }
  return named;
}

std::string output_files_problem(const OutputFiles& files) {
  for (size_t i = 0; i < kOutputKinds.size(); ++i) {
    if (files.values[i].empty()) continue;
    if (std::string error = output_problem(files.values[i], kOutputKinds[i].check);
        !error.empty()) {
      return error;
    }
  }
  return {};
}

bool any_output(const OutputFiles& files) {
  return std::any_of(files.values.begin(), files.values.end(),
                     [](const std::string& value) { return !value.empty(); });
}

void set_output_files(const OutputFiles& files, host::OutputOptions& outputs) {
  for (size_t i = 0; i < kOutputKinds.size(); ++i) {
    // `file` is a pointer to member, so the row picks the field to set. A kind not given keeps
    // what `outputs` already holds.
    if (!files.values[i].empty()) outputs.*kOutputKinds[i].file = files.values[i];
  }
}

std::vector<OutputSpec> output_specs(const OutputFiles& files, const host::OutputOptions& outputs) {
  std::vector<OutputSpec> specs;
  for (size_t i = 0; i < kOutputKinds.size(); ++i) {
    const OutputKindRow& row = kOutputKinds[i];
    // Audio has no extension in its row and takes it from outputs.audio_format, which must be
    // final by now. Absent kinds still get a spec, keeping specs in table order.
    specs.push_back({files.values[i], row.extension.empty()
                                          ? formats::audio_file_extension(outputs.audio_format)
                                          : std::string(row.extension)});
  }
  return specs;
}

}  // namespace fmres::cli
