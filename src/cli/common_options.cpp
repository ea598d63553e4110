#include "cli/common_options.h"

#include <fmt/format.h>

#include <cstdio>
#include <map>

#include "host/duration.h"
#include "synth/backend.h"

namespace fmres::cli {

void add_machine_options(CLI::App& cmd, MachineArgs& args) {
  cmd.add_option("--io-time", args.io_time,
                 "Master clock ticks (14.318 MHz) per port access; 12 is one PIT clock")
      ->check(CLI::Range(uint64_t{1}, uint64_t{1'000'000}))
      ->default_val(args.io_time);
  cmd.add_flag("--strict-opl", args.strict_opl,
               "Lose chip writes that come too soon after the previous one, as the real chip does");
}

void add_verbosity_options(CLI::App& cmd, Verbosity& verbosity) {
  CLI::Option* quiet = cmd.add_flag("-q,--quiet", verbosity.quiet,
                                    "Print only errors: no summary, progress bar, note or warning");
  cmd.add_flag("-v,--verbose", verbosity.verbose,
               "Print more: the settings of the machine and of each song")
      ->excludes(quiet);
}

std::string machine_settings_line(const MachineArgs& args) {
  return fmt::format("machine: {} master clock ticks per port access, {} chip timing", args.io_time,
                     args.strict_opl ? "strict" : "lenient");
}

void add_output_options(CLI::App& cmd, std::string& audio, std::string& log,
                        host::OutputOptions& outputs) {
  cmd.add_option("-o,--output", audio,
                 "Audio file to write (.wav, .flac or .ogg), or - for standard output");
  cmd.add_option("--log", log, "Text register log to write, or - for standard output");
  const std::map<std::string, formats::AudioFileFormat> types{
      {"wav", formats::AudioFileFormat::kWav},
      {"flac", formats::AudioFileFormat::kFlac},
      {"ogg", formats::AudioFileFormat::kOgg}};
  cmd.add_option("--format", outputs.audio_format,
                 "Audio type (wav, flac, ogg) where -o does not name one: - (standard output), "
                 "a device or FIFO")
      ->transform(CLI::CheckedTransformer(types, CLI::ignore_case))
      ->default_str("wav");
  std::string names;
  for (auto n : synth::synth_backend_names()) names += (names.empty() ? "" : ", ") + std::string(n);
  cmd.add_option("--emulator", outputs.emulator, "OPL emulator: " + names)
      ->default_val(std::string(synth::kDefaultSynthBackend));
  cmd.add_option("--rate", outputs.sample_rate, "Audio sample rate in Hz")
      ->check(CLI::Range(synth::kMinSynthSampleRate, synth::kMaxSynthSampleRate))
      ->default_val(outputs.sample_rate);
}

void finish_output_options(const std::string& audio, const std::string& log,
                           host::OutputOptions& outputs) {
  if (!audio.empty()) outputs.audio = audio;
  if (!log.empty()) outputs.log = log;
}

std::string machine_warnings(const platform::Pc& pc, const char* who) {
  const auto counters = pc.counters();
  if (counters.opl_settling_violations == 0) return {};
  return fmt::format("{}: warning: {} chip writes broke the settling rules{}", who,
                     counters.opl_settling_violations,
                     pc.settings().strict_opl ? " and were lost" : "");
}

void report_machine(const platform::Pc& pc, const char* who, bool quiet) {
  if (const std::string warnings = machine_warnings(pc, who); !warnings.empty() && !quiet) {
    // fputs: after `play` the terminal may be gone, and a warning nobody can read is no failure.
    std::fputs((warnings + '\n').c_str(), stderr);
  }
}

std::optional<platform::Ticks> duration_option(const std::string& text, const char* name,
                                               const char* who) {
  const auto ns = host::parse_option_duration_ns(text);
  if (!ns) {
    fmt::print(stderr,
               "{}: {} '{}' is not a duration (seconds, or with us, ms, s, m or h; or M:SS, "
               "H:MM:SS)\n",
               who, name, text);
    return std::nullopt;
  }
  return platform::pit_clocks(host::pit_clocks_from_nanoseconds(*ns));
}

}  // namespace fmres::cli
