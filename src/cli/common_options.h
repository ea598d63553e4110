// Options shared by the commands that run the machine: its settings, and the outputs of a run.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "host/outputs.h"
#include "platform/pc.h"

namespace fmres::cli {

struct MachineArgs {
  uint64_t io_time = 12;  // master ticks per port access
  bool strict_opl = false;
  platform::PcSettings settings() const {
    return platform::PcSettings{.io_time = io_time, .opl_present = true, .strict_opl = strict_opl};
  }
};

void add_machine_options(CLI::App& cmd, MachineArgs& args);

// How much a command says besides its errors, which always print: quiet drops summaries, progress
// bars, notes and warnings; verbose adds the settings each run uses.
struct Verbosity {
  bool quiet = false;
  bool verbose = false;
  bool says_more() const { return verbose && !quiet; }
};
// -q/--quiet and -v/--verbose, which exclude each other; every command adds them.
void add_verbosity_options(CLI::App& cmd, Verbosity& verbosity);
// The machine's settings as one line for --verbose ("machine: io-time 12 ticks, ...").
std::string machine_settings_line(const MachineArgs& args);
// --format TYPE, --emulator NAME, --rate HZ, and the audio level options below (the options that
// name the outputs: cli/output_kinds.h).
void add_audio_settings_options(CLI::App& cmd, host::OutputOptions& outputs);
// --gain DB, --normalize, --channels N, --bits 16|24|32f, --quality Q.
void add_audio_level_options(CLI::App& cmd, host::OutputOptions& outputs);
// What is wrong with the audio options for the audio output `audio` (float FLAC, a quality for
// anything but Ogg), or an empty string.
std::string audio_options_problem(const std::string& audio, const host::OutputOptions& outputs);
// The value of a duration option (`name`: "--tail"; see host::parse_option_duration_ns for what it
// takes) as master clock ticks rounded to whole PIT clocks; nullopt after a message on standard
// error from `who`.
std::optional<platform::Ticks> duration_option(const std::string& text, const char* name,
                                               const char* who);

}  // namespace fmres::cli
