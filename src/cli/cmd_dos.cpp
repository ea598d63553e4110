// fmres dos PROGRAM [ARG...]: runs a DOS program (.COM or .EXE) on the emulated PC with the driver
// resident, its console on standard output, and writes what the chip did as render does, or with
// --live plays it on the sound device as it runs.
#include <fmt/format.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli/common_options.h"
#include "cli/console_output.h"
#include "cli/given_options.h"
#include "cli/interrupt_watch.h"
#include "cli/no_device_hint.h"
#include "cli/output_check.h"
#include "dos/guest_dos.h"
#include "dos/keys.h"
#include "host/byte_size.h"
#include "host/outputs.h"
#include "live/engine.h"
#include "live/guest_runner.h"
#include "live/sdl_output.h"
#include "live/session.h"
#include "platform/devices/clock.h"
#include "platform/pc.h"
#include "platform/x86/core.h"
#include "service/resident_driver.h"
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
  std::string audio, log, vgm, dro;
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
          args.audio, args.format_given ? std::optional(args.outputs.audio_format) : std::nullopt);
      !error.empty()) {
    return error;
  }
  if (std::string error = collision_problem(
          {{"program", args.program}},
          {{"-o", args.audio}, {"--log", args.log}, {"--vgm", args.vgm}, {"--dro", args.dro}});
      !error.empty()) {
    return error;
  }
  for (const auto& [file, kind] :
       {std::pair{&args.audio, OutputKind::kAudio}, std::pair{&args.log, OutputKind::kOther},
        std::pair{&args.vgm, OutputKind::kOther}, std::pair{&args.dro, OutputKind::kOther}}) {
    if (file->empty()) continue;
    if (std::string error = output_problem(*file, kind); !error.empty()) return error;
  }
  return {};
}

// The end of a run's audio fades out over this long, so that sound cut off mid-note does not
// click.
constexpr double kDosFadeOutSeconds = 0.010;

constexpr int kExitInterrupted = 130;
// A run that writes files goes in steps of this much emulated time (a quarter of a second).
constexpr platform::Ticks kRunStep = platform::kMasterHz / 4;
constexpr uint16_t kCtrlCKey = 0x2E03;  // scan code of C, ASCII 03

// Keys typed on the terminal, with the emulated clock held to the wall clock (unless the audio
// device holds it, in a live run): a program that waits for keys would otherwise run through its
// cap in moments while the user reads the screen. The terminal is raw, so Ctrl-C arrives as a
// key: it ends the run (status 130) once the program looks at the keyboard.
class PacedTerminalKeys final : public dos::KeySource {
 public:
  PacedTerminalKeys(int fd, platform::X86Core& core, bool hold_to_wall_clock)
      : keys_(fd),
        core_(core),
        start_(std::chrono::steady_clock::now()),
        hold_to_wall_clock_(hold_to_wall_clock) {}

  std::optional<uint16_t> peek(platform::Ticks now) override {
    const auto due = start_ + std::chrono::nanoseconds(static_cast<int64_t>(
                                  static_cast<double>(now) * 1e9 / platform::kMasterHz));
    if (hold_to_wall_clock_ && due > std::chrono::steady_clock::now()) {
      std::this_thread::sleep_until(due);
    }
    const std::optional<uint16_t> key = keys_.peek(now);
    if (key && (*key & 0xFF) == (kCtrlCKey & 0xFF)) {
      interrupted_ = true;
      core_.request_stop();
    }
    return key;
  }
  bool interrupted() const { return interrupted_; }
  void take() override { keys_.take(); }
  platform::Ticks next_key_time() const override { return keys_.next_key_time(); }

 private:
  dos::TerminalKeys keys_;
  platform::X86Core& core_;
  std::chrono::steady_clock::time_point start_;
  bool hold_to_wall_clock_;
  bool interrupted_ = false;
};

// The keyboard as the program sees it: the keys of `inner` (the terminal's, a schedule, or none),
// and a pace hook asked at every look. A program that waits for a key lets emulated time pass
// inside the wait, where no chip write and no step of the run gives the command a turn: the hook
// keeps the run going at its pace there (a live run renders the audio due and waits for the
// device; a run that writes files renders its audio so far) and says when the run must end (the
// user quit, a signal came). The program then reads Ctrl-C and the run ends once it has.
class ProgramKeys final : public dos::KeySource {
 public:
  using Pace = std::function<bool(platform::Ticks now)>;  // true: end the run

  ProgramKeys(dos::KeySource* inner, platform::X86Core& core) : inner_(inner), core_(core) {}
  void set_pace(Pace pace) { pace_ = std::move(pace); }

  std::optional<uint16_t> peek(platform::Ticks now) override {
    if (pace_ && pace_(now)) {
      core_.request_stop();
      quitting_ = true;
      return kCtrlCKey;
    }
    return inner_ != nullptr ? inner_->peek(now) : std::nullopt;
  }
  void take() override {
    if (!quitting_ && inner_ != nullptr) inner_->take();
  }
  platform::Ticks next_key_time() const override {
    return inner_ != nullptr ? inner_->next_key_time() : platform::Pc::kNever;
  }

 private:
  dos::KeySource* inner_;
  platform::X86Core& core_;
  Pace pace_;
  bool quitting_ = false;
};

// The terminal in raw mode for the program's keys (one at a time, unechoed, Ctrl-C as a key),
// the screen left as it is so that the program's output stays after it ends. The mode is put back
// on every way out of the scope.
class RawKeyboard {
 public:
  explicit RawKeyboard(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) throw std::runtime_error("not a terminal");
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd_, TCSAFLUSH, &raw) != 0) throw std::runtime_error("terminal mode not set");
    active_ = true;
  }
  ~RawKeyboard() { restore(); }
  RawKeyboard(const RawKeyboard&) = delete;
  RawKeyboard& operator=(const RawKeyboard&) = delete;
  void restore() {
    if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
    active_ = false;
  }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
}

std::string bytes_text(const platform::Memory& memory, platform::FarPtr at) {
  std::string text;
  for (int i = 0; i < platform::X86Core::kFaultBytes; ++i) {
    text += fmt::format("{}{:02X}", i == 0 ? "" : " ", memory.read(at.offset_by(i)));
  }
  return text;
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

// What ended a run from outside: Ctrl-C typed on the terminal or a signal.
struct Interruption {
  std::string what;  // "" when nothing did
  int status = kExitInterrupted;
};

// True when `interruption` ended the run: the program had not ended by itself first (a program
// that read the Ctrl-C the interruption typed for it, through DOS, ended by it).
bool ended_by(const Interruption& interruption, const dos::GuestDos& guest) {
  return !interruption.what.empty() &&
         (!guest.exit() || guest.exit()->reason == dos::Exit::Reason::kCtrlBreak);
}

// How the run ended, told on standard error, and the exit status it gives.
int finish_run(platform::Pc& pc, platform::X86Core& core, const dos::GuestDos& guest,
               const std::optional<platform::GuestRunResult>& result,
               const Interruption& interruption, bool quiet) {
  const char* who = "fmres dos";
  const std::optional<dos::Exit>& exit = guest.exit();
  if (ended_by(interruption, guest)) {
    fmt::print(stderr, "{}: interrupted ({})\n", who, interruption.what);
    return interruption.status;
  }
  if (!exit || (result && result->end == platform::GuestRunResult::End::kCapReached)) {
    if (quiet) return 0;
    fmt::print(stderr, "{}: stopped at the time cap ({:.3f} s) with the program still running\n",
               who, static_cast<double>(pc.now()) / platform::kMasterHz);
    return 0;
  }
  if (exit->reason == dos::Exit::Reason::kDivideOverflow) {
    const platform::FarPtr at = core.last_divide_error().value_or(platform::FarPtr{});
    fmt::print(stderr, "{}: divide overflow at {} (bytes {})\n", who, platform::describe(at),
               bytes_text(pc.memory(), at));
    return kExitFailed;
  }
  return exit->code;
}

void report_fault(platform::Pc& pc, const platform::MachineFault& e) {
  const char* who = "fmres dos";
  const platform::Registers& r = pc.registers();
  if (dynamic_cast<const platform::GuestFault*>(&e) != nullptr) {
    fmt::print(stderr, "{}: {}\n", who, e.what());
  } else {
    const platform::FarPtr at{r.cs, r.ip};
    fmt::print(stderr, "{}: {} (CPU at {}, bytes {})\n", who, e.what(), platform::describe(at),
               bytes_text(pc.memory(), at));
  }
}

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
  if (std::string error = standard_output_problem({args.audio, args.log, args.vgm, args.dro});
      !error.empty() || !(error = audio_options_problem(args.audio, args.outputs)).empty()) {
    fmt::print(stderr, "{}: {}\n", who, error);
    return kExitBadInput;
  }
  // Standard output carries an output file then: the console goes with the messages.
  ConsoleOutput console(
      any_standard_output({args.audio, args.log, args.vgm, args.dro}) ? stderr : stdout,
      *output_limit);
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
  if (args.live &&
      (!args.audio.empty() || !args.log.empty() || !args.vgm.empty() || !args.dro.empty())) {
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
  std::unique_ptr<dos::KeySource> keys;
  PacedTerminalKeys* terminal_keys = nullptr;
  std::optional<RawKeyboard> terminal;
  if (!args.keys.empty()) {
    try {
      keys = std::make_unique<dos::ScheduledKeys>(dos::ScheduledKeys::parse(args.keys));
    } catch (const std::exception& e) {
      fmt::print(stderr, "{}: --keys: {}\n", who, e.what());
      return kExitBadInput;
    }
  }
  host::OutputOptions outputs = args.outputs;
  try {
    synth::make_synth_backend(outputs.emulator, outputs.sample_rate);
    if (!args.live) {
      finish_output_options(args.audio, args.log, outputs);
      if (!args.vgm.empty()) outputs.vgm = args.vgm;
      if (!args.dro.empty()) outputs.dro = args.dro;
    }
  } catch (const std::exception& e) {
    fmt::print(stderr, "{}: {}\n", who, e.what());
    return kExitBadInput;
  }
  outputs.title = program.filename().string();
  outputs.level.fade_out_frames =
      static_cast<size_t>(kDosFadeOutSeconds * static_cast<double>(outputs.sample_rate));

  // Before any thread starts (the audio device's, the producer's), so that every thread leaves
  // these signals to the live session, or to the watch that ends a run with files to write.
  std::optional<live::QuitSignals> signals;
  std::optional<InterruptWatch> interrupt;
  if (args.live) {
    signals.emplace();
  } else {
    interrupt.emplace();
  }

  // Power-on, the driver resident, then the program.
  platform::Pc pc(args.machine.settings());
  service::ResidentDriver driver(pc);
  pc.load_program(service::ResidentDriver::image(), [&driver] { driver.main(); });
  std::optional<host::RunOutputs> run_outputs;
  if (!args.live) {
    try {
      run_outputs.emplace(pc, outputs);
    } catch (const std::exception& e) {
      fmt::print(stderr, "{}: {}\n", who, e.what());
      return kExitBadInput;
    }
  }
  platform::X86Core& core = pc.enable_guest_cpu(args.instruction_time);

  if (!keys && ::isatty(0) != 0) {
    try {
      terminal.emplace(0);
      auto paced = std::make_unique<PacedTerminalKeys>(0, core, !args.live);
      terminal_keys = paced.get();
      keys = std::move(paced);
    } catch (const std::exception&) {
      // Not a usable terminal after all: the program runs without a keyboard.
    }
  }
  // The program always looks at the keyboard through ProgramKeys, even without one, so that a
  // program waiting for a key keeps to the device.
  ProgramKeys program_keys(keys.get(), core);

  dos::GuestDosOptions options;
  options.drive = drive;
  options.read_only = args.read_only;
  options.drive_limit = *drive_limit;
  options.keys = &program_keys;
  options.cap = *cap;
  options.console = [&console](std::string_view text) { console.write(text); };
  options.diagnostics = write_stderr;
  dos::GuestDos guest(pc, options);
  guest.install();
  guest.set_on_exit([&core] { core.request_stop(); });
  try {
    guest.load(program, args.args);
  } catch (const dos::LoadError& e) {
    if (terminal) terminal->restore();
    fmt::print(stderr, "{}: {}\n", who, e.what());
    return kExitBadInput;
  }

  pc.set_interrupt_cutoff(*cap);
  // Nothing after the cap reaches an output, even a string of port writes that crosses it.
  pc.set_observer_horizon(*cap);
  // A signal ends the run within a slice of guest code, not only between steps.
  if (interrupt) core.set_interrupt_flag(&interrupt->flag());
  // What ended the run from outside: a live run's quit signal (0: none), else Ctrl-C typed on the
  // terminal. A live run writes no files, and every way of quitting it gives 130.
  auto interruption = [&](int signal) -> Interruption {
    if (signal != 0) return {strsignal(signal)};
    if (terminal_keys != nullptr && terminal_keys->interrupted()) return {"Ctrl-C"};
    return {};
  };
  int status = 0;
  if (args.live) {
    live::LiveOptions live_options;
    live_options.emulator = outputs.emulator;
    live_options.sample_rate = outputs.sample_rate;
    auto runner = std::make_unique<live::GuestRunner>(pc, driver, core, *cap);
    live::GuestRunner& guest_runner = *runner;
    live::LiveEngine engine(std::move(runner), live_options);
    program_keys.set_pace([&engine](platform::Ticks now) { return engine.keep_pace(now); });
    std::unique_ptr<live::SdlAudioOutput> device;
    try {
      device = std::make_unique<live::SdlAudioOutput>(
          engine.ring(), engine.sample_rate(),
          [&engine](uint64_t frames) { engine.add_underrun(frames); });
    } catch (const live::AudioDeviceError& e) {
      if (terminal) terminal->restore();
      std::fputs(no_device_message(who, e.what(), args.file_command).c_str(), stderr);
      return kExitFailed;
    }
    engine.start();
    device->resume();
    // Keys are the program's: the session only turns the quit signals into a quit.
    const int signal = live::run_live_session(engine, *signals, live::SessionOptions{}).signal;
    try {
      engine.join();
      device.reset();
      if (terminal) terminal->restore();
      status = finish_run(pc, core, guest, guest_runner.result(), interruption(signal),
                          args.verbosity.quiet);
    } catch (const platform::MachineFault& e) {
      device.reset();
      if (terminal) terminal->restore();
      report_fault(pc, e);
      status = kExitFailed;
    }
  } else {
    Interruption ended;
    program_keys.set_pace([&, next = platform::Ticks{0}](platform::Ticks now) mutable {
      if (now >= next) {
        run_outputs->catch_up();
        next = now + kRunStep;
      }
      return interrupt->interrupted();
    });
    try {
      // In steps of emulated time, which run exactly as one run does: between them the audio so
      // far is rendered and a signal ends the run.
      platform::GuestRunResult result;
      do {
        result = core.run(*cap, std::min(*cap, pc.now() + kRunStep));
        run_outputs->catch_up();
      } while (result.end == platform::GuestRunResult::End::kPaused && !interrupt->interrupted());
      if (terminal) terminal->restore();
      // A signal gives the status a shell reports for it (130, 143), as render and run do.
      if (interrupt->interrupted()) {
        ended = {strsignal(interrupt->exit_status() - 128), interrupt->exit_status()};
      } else {
        ended = interruption(0);
      }
      status = finish_run(pc, core, guest, result, ended, args.verbosity.quiet);
    } catch (const platform::MachineFault& e) {
      if (terminal) terminal->restore();
      report_fault(pc, e);
      status = kExitFailed;
    }
    if (ended_by(ended, guest)) {
      // Unfinished: the outputs go with their temporary files.
      run_outputs.reset();
      fmt::print(stderr, "{}: unfinished outputs were removed\n", who);
      return status;
    }
    // The sound the program left goes on for the tail (audio only: the machine stays where the
    // program ended, so the logs do not change).
    run_outputs->extend_audio(std::min(*cap, pc.now() + *tail));
    run_outputs->commit();
  }
  report_machine(pc, who, args.verbosity.quiet);
  return status;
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
  add_output_options(*cmd, args->audio, args->log, args->outputs);
  cmd->add_option("--vgm", args->vgm, "VGM file (YM3812) to write");
  cmd->add_option("--dro", args->dro, "DOSBox raw OPL (DRO v2) file to write");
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
