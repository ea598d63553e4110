/*
 * Registers the command-line options that commands share and turns their text into settings for
 * the emulated machine and the audio outputs. The add functions bind options to fields of the
 * caller's structs, so those structs must outlive parsing; the commands keep them in a shared_ptr
 * that their runner also holds. Parsing fills the fields, and the runner then calls the remaining
 * functions to check combinations, convert durations and describe the machine. Range and name
 * checks happen during parsing, while rules that span several options wait for
 * audio_options_problem.
 */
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
  // Without the flag the field keeps its initial false, which machine_settings_line prints as
  // "lenient".
  cmd.add_flag("--strict-opl", args.strict_opl,
               "Lose chip writes that come too soon after the previous one, as the real chip does");
}

void add_verbosity_options(CLI::App& cmd, Verbosity& verbosity) {
  CLI::Option* quiet = cmd.add_flag("-q,--quiet", verbosity.quiet,
                                    "Print only errors: no summary, progress bar, note or warning");
  // Giving both flags is a parse error, so the runner does not start.
  cmd.add_flag("-v,--verbose", verbosity.verbose,
               "Print more: the settings of the machine and of each song")
      ->excludes(quiet);
}

std::string machine_settings_line(const MachineArgs& args) {
  return fmt::format("machine: {} master clock ticks per port access, {} chip timing", args.io_time,
                     args.strict_opl ? "strict" : "lenient");
}

void add_audio_settings_options(CLI::App& cmd, host::OutputOptions& outputs) {
  const std::map<std::string, formats::AudioFileFormat> types{
      {"wav", formats::AudioFileFormat::kWav},
      {"flac", formats::AudioFileFormat::kFlac},
      {"ogg", formats::AudioFileFormat::kOgg},
      {"raw", formats::AudioFileFormat::kRaw}};
  // The transformer maps the typed name, in any case, to the enum value. default_str changes only
  // the help text, so the real default is whatever audio_format was initialized to; the two must
  // agree.
  cmd.add_option(
         "--format", outputs.audio_format,
         "Audio type (wav, flac, ogg, raw) where -o does not name one: - (standard output), "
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
  add_audio_level_options(cmd, outputs);
}

void add_audio_level_options(CLI::App& cmd, host::OutputOptions& outputs) {
  // Set on registration, before parsing, so it is present even when no audio option is given. The
  // literals are joined at compile time, so FMRES_VERSION must be a string literal.
  outputs.software = "fmres " FMRES_VERSION;  // for the tags of FLAC and Ogg files
  cmd.add_option("--gain", outputs.level.gain_db,
                 "Level change in dB (any real number), applied before the samples are stored")
      ->default_val(0);
  cmd.add_flag("--normalize", outputs.level.normalize,
               "Bring the peak to -1 dBFS (the audio is measured first; --gain then applies on "
               "top)");
  cmd.add_option("--channels", outputs.level.channels,
                 "1 or 2 audio channels (default: the emulator's own, stereo for nuked, mono for "
                 "the others; 2 from mono doubles the channel, 1 from stereo averages)")
      ->check(CLI::IsMember({1, 2}));
  const std::map<std::string, formats::SampleFormat> bits{{"16", formats::SampleFormat::kPcm16},
                                                          {"24", formats::SampleFormat::kPcm24},
                                                          {"32f", formats::SampleFormat::kFloat32}};
  cmd.add_option("--bits", outputs.sample_format,
                 "Sample format of WAV, FLAC and raw audio: 16, 24 or 32f (32-bit float; not FLAC)")
      ->transform(CLI::CheckedTransformer(bits, CLI::ignore_case))
      ->default_str("16");
  // No default is registered, because audio_options_problem takes a set quality as a request for
  // Ogg.
  cmd.add_option("--quality", outputs.quality, "Ogg Vorbis quality, 0 (smallest) to 10 (best)")
      ->check(CLI::Range(0.0, 10.0));
}

std::string audio_options_problem(const std::string& audio, const host::OutputOptions& outputs) {
  // With no audio output the options have nothing to conflict with, so --quality alone passes.
  if (audio.empty()) return {};
  // This is the fallback when the name settles no type: a directory with --format flac and --bits
  // 32f stays kFlac and is refused below.
  formats::AudioFileFormat format = outputs.audio_format;
  try {
    format = formats::audio_output_format(audio, outputs.audio_format);
  } catch (const std::invalid_argument&) {  // NOLINT(bugprone-empty-catch): a directory, or
  }                                         // a name whose problem is reported elsewhere
  if (format == formats::AudioFileFormat::kFlac &&
      outputs.sample_format == formats::SampleFormat::kFloat32) {
    return "--bits 32f: FLAC holds 16- or 24-bit samples only (use WAV or raw for float)";
  }
  if (outputs.quality && format != formats::AudioFileFormat::kOgg) {
    return "--quality applies to Ogg Vorbis only";
  }
  return {};
}

std::optional<platform::Ticks> duration_option(const std::string& text, const char* name,
                                               const char* who) {
  // Unreadable text prints a message here, so callers only need to return their bad-input status.
  const auto ns = host::parse_option_duration_ns(text);
  if (!ns) {
    fmt::print(stderr,
               "{}: {} '{}' is not a duration (seconds, or with us, ms, s, m or h; or M:SS, "
               "H:MM:SS)\n",
               who, name, text);
    return std::nullopt;
  }
  // Passing through PIT clocks makes the result a multiple of 12 master ticks.
  return platform::pit_clocks(host::pit_clocks_from_nanoseconds(*ns));
}

}  // namespace fmres::cli
