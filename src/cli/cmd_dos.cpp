// fmres dos PROGRAM [ARG...]: runs a DOS program (.COM or .EXE) on the emulated PC with the driver
// resident, its console on standard output, and writes what the chip did as render does, or with
// --live plays it on the sound device as it runs.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common_options.h"
#include "cli/given_options.h"
#include "cli/no_device_hint.h"
#include "cli/output_check.h"
#include "cli/output_kinds.h"
#include "dos/keys.h"
#include "host/byte_size.h"
#include "host/guest_session.h"
#include "host/key_schedule.h"
#include "host/outputs.h"
#include "live/guest_live.h"
#include "live/sdl_output.h"
#include "platform/devices/clock.h"
#include "synth/backend.h"

namespace fmres::cli {

namespace {

struct DosArgs {
  std::string program;
  std::vector<std::string> args;
  std::string drive;
  std::string keys;
  platform::Ticks instruction_time = platform::kDefaultInstructionTime;
  std::string drive_limit = "1G";
  bool read_only = false;
  bool live = false;
  OutputFiles files;
  host::OutputOptions outputs;
  MachineArgs machine;
  std::string cap = "3600";
  std::string tail = "0.5";
  std::string output_limit = "64M";
  // For --live: the same run writing a WAV file instead, for when there is no sound device.
  std::vector<std::string> file_command;
  bool format_given = false;  // --format was on the command line
  Verbosity verbosity;
};

// Every check of the files the run writes, before it starts; the message, or empty when all is
// well. The program itself is an input that no output may overwrite.
std::string dos_output_problem(const DosArgs& args) {
  if (std::string error = format_problem(
          args.files.audio(),
          args.format_given ? std::optional(args.outputs.audio_format) : std::nullopt);
      !error.empty()) {
    return error;
  }
  if (std::string error = collision_problem({{"program", args.program}}, named_outputs(args.files));
      !error.empty()) {
    return error;
  }
  return output_files_problem(args.files);
}

constexpr const char* kFooter =
    "The driver is resident (INT 65h) before the program starts. ARGs become the program's\n"
    "command tail. C: is --drive (default: the program's directory); nothing outside it is ever\n"
    "opened, created or deleted. Keys come from --keys (e.g. \"2s:space 5.5s:q\", times in\n"
    "emulated time from power-on) or, when standard input is a terminal, from the keyboard (the\n"
    "emulated clock then keeps to the wall clock). --live plays the chip on the sound device as\n"
    "the program runs, emulated time locked to the audio; it writes no files. Every guest\n"
    "instruction costs --instruction-time master clock ticks (14.318 MHz); the default, 8\n"
    "(559 ns), is an 8 MHz 80286 averaging 4-5 clocks an instruction. Exit status: the program's "
    "own exit code; 1 when\n"
    "fmres ends it (CPU fault, divide overflow, HLT with interrupts off, no code at CS:IP);\n"
    "0 with a note when the --cap stops a program still running; 130 when Ctrl-C ends it (143\n"
    "for SIGTERM, 141 when the reader of the console or an output goes away; unfinished outputs\n"
    "are removed); 2 for bad input. The console goes to standard error when an output is -\n"
    "(standard output); past --output-limit it is dropped.";

int run_dos(const DosArgs& args) {
  const char* who = "fmres dos";
  const auto cap = duration_option(args.cap, "--cap", who);
  const auto tail = duration_option(args.tail, "--tail", who);
  if (!cap || !tail) return kExitBadInput;
  const std::optional<uint64_t> output_limit = host::parse_byte_size(args.output_limit);
  if (!output_limit) {
    fmt::print(stderr, "{}: --output-limit '{}' is not a size (bytes, or with K, M or G)\n", who,
               args.output_limit);
    return kExitBadInput;
  }
  if (std::string error = standard_output_problem(args.files.values);
      !error.empty() ||
      !(error = audio_options_problem(args.files.audio(), args.outputs)).empty()) {
    fmt::print(stderr, "{}: {}\n", who, error);
    return kExitBadInput;
  }
  const std::filesystem::path program = args.program;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(program, ec)) {
    fmt::print(stderr, "{}: {}: no such program file\n", who, args.program);
    return kExitBadInput;
  }
  std::filesystem::path drive = args.drive.empty()
                                    ? std::filesystem::absolute(program).parent_path()
                                    : std::filesystem::path(args.drive);
  if (!std::filesystem::is_directory(drive, ec)) {
    fmt::print(stderr, "{}: --drive {}: not a directory\n", who, drive.string());
    return kExitBadInput;
  }
  const std::optional<uint64_t> drive_limit = host::parse_byte_size(args.drive_limit);
  if (!drive_limit) {
    fmt::print(stderr, "{}: --drive-limit '{}' is not a size (bytes, or with K, M or G)\n", who,
               args.drive_limit);
    return kExitBadInput;
  }
  if (args.live && any_output(args.files)) {
    fmt::print(stderr,
               "{}: --live plays on the sound device and writes no files; drop -o, --log, "
               "--vgm and --dro, or run without --live\n",
               who);
    return kExitBadInput;
  }
  if (const std::string error = dos_output_problem(args); !error.empty()) {
    fmt::print(stderr, "{}: {}\n", who, error);
    return kExitBadInput;
  }
  if (args.verbosity.says_more()) {
    fmt::print(stderr, "{}: {}; {} master clock ticks per instruction; cap {:.3f} s\n", who,
               machine_settings_line(args.machine), args.instruction_time,
               static_cast<double>(*cap) / static_cast<double>(platform::kMasterHz));
  }
  host::GuestSessionOptions session;
  session.who = who;
  session.program = program;
  session.args = args.args;
  session.drive = drive;
  session.read_only = args.read_only;
  session.drive_limit = *drive_limit;
  session.machine = args.machine.settings();
  session.instruction_time = args.instruction_time;
  session.cap = *cap;
  session.tail = *tail;
  session.console_limit = *output_limit;
  session.quiet = args.verbosity.quiet;
  if (!args.keys.empty()) {
    try {
      session.keys = std::make_unique<dos::ScheduledKeys>(host::parse_key_schedule(args.keys));
    } catch (const std::exception& e) {
      fmt::print(stderr, "{}: --keys: {}\n", who, e.what());
      return kExitBadInput;
    }
  }
  host::OutputOptions& outputs = session.outputs;
  outputs = args.outputs;
  try {
    synth::make_synth_backend(outputs.emulator, outputs.sample_rate);
    if (!args.live) set_output_files(args.files, outputs);
  } catch (const std::exception& e) {
    fmt::print(stderr, "{}: {}\n", who, e.what());
    return kExitBadInput;
  }
  try {
    if (args.live) return live::run_guest_live(std::move(session));
    return host::GuestSession(std::move(session)).run_to_files();
  } catch (const host::GuestSetupError& e) {
    fmt::print(stderr, "{}: {}\n", who, e.what());
    return kExitBadInput;
  } catch (const live::AudioDeviceError& e) {
    std::fputs(no_device_message(who, e.what(), args.file_command).c_str(), stderr);
    return kExitFailed;
  }
}

}  // namespace

Runner add_dos_command(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand(
      "dos", "Run a DOS program (.COM or .EXE) on the emulated PC with the driver resident");
  auto args = std::make_shared<DosArgs>();
  cmd->add_option("PROGRAM", args->program,
                  "The program (.COM or .EXE); the arguments after it are the program's")
      ->required();
  cmd->add_option("--drive", args->drive, "Directory that is drive C: (default: the program's)");
  cmd->add_flag("--read-only", args->read_only, "Refuse every write to the drive");
  cmd->add_option("--drive-limit", args->drive_limit,
                  "New data the program may write to the drive, in bytes or with K, M or G "
                  "(writes past it find the disk full)")
      ->default_val(args->drive_limit);
  cmd->add_option("--keys", args->keys,
                  "Keys pressed at emulated times, e.g. \"2s:space 5.5s:q\" (instead of the "
                  "terminal)");
  cmd->add_option("--instruction-time", args->instruction_time,
                  "Master clock ticks per guest instruction (default 8: an 8 MHz 80286)")
      ->check(CLI::Range(uint64_t{1}, uint64_t{1'000'000}))
      ->default_val(args->instruction_time);
  add_output_options(*cmd, args->files, args->outputs);
  cmd->add_option("--cap", args->cap, "Hard limit on emulated time")->default_val(args->cap);
  cmd->add_option("--tail", args->tail,
                  "Audio kept after the program ends (the last 10 ms fade out)")
      ->default_val(args->tail);
  cmd->add_option("--output-limit", args->output_limit,
                  "Most console output kept (bytes, or with K, M, G); the rest is dropped")
      ->default_val(args->output_limit);
  cmd->add_flag("--live", args->live,
                "Hear it on the sound device as it runs (with --emulator and --rate; no files)");
  add_machine_options(*cmd, args->machine);
  add_verbosity_options(*cmd, args->verbosity);
  // Everything after PROGRAM is the program's (its command tail), options included.
  cmd->prefix_command();
  cmd->footer(kFooter);
  return [args, cmd]() -> int {
    args->args = cmd->remaining();
    if (args->live) {
      args->file_command = {"fmres", "dos"};
      for (std::string& word : given_options(*cmd, *cmd, {"--live"})) {
        args->file_command.push_back(std::move(word));
      }
      args->file_command.insert(args->file_command.end(),
                                {"-o", wav_name_for(args->program), args->program});
      args->file_command.insert(args->file_command.end(), args->args.begin(), args->args.end());
    }
    args->format_given = cmd->get_option("--format")->count() != 0;
    return run_dos(*args);
  };
}

}  // namespace fmres::cli
