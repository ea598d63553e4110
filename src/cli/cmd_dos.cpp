// fmres dos PROGRAM [ARG...]: runs a DOS program (.COM or .EXE) on the emulated PC with the driver
// resident, its console on standard output, and writes what the chip did as render does.
#include <fmt/format.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli/common_options.h"
#include "dos/guest_dos.h"
#include "dos/keys.h"
#include "host/outputs.h"
#include "platform/pc.h"
#include "platform/x86_core.h"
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
  bool read_only = false;
  bool live = false;
  std::string audio, log, vgm, dro;
  host::OutputOptions outputs;
  MachineArgs machine;
  std::string cap = "3600";
};

// Keys typed on the terminal, with the emulated clock held to the wall clock: a program that
// waits for keys would otherwise run through its cap in moments while the user reads the screen.
// The terminal is raw, so Ctrl-C arrives as a key: it ends the run (status 130) once the program
// looks at the keyboard.
class PacedTerminalKeys final : public dos::KeySource {
 public:
  PacedTerminalKeys(int fd, platform::X86Core& core)
      : keys_(fd), core_(core), start_(std::chrono::steady_clock::now()) {}

  std::optional<uint16_t> peek(platform::Ticks now) override {
    const auto due = start_ + std::chrono::nanoseconds(static_cast<int64_t>(
                                  static_cast<double>(now) * 1e9 / platform::kMasterHz));
    if (due > std::chrono::steady_clock::now()) std::this_thread::sleep_until(due);
    const std::optional<uint16_t> key = keys_.peek(now);
    if (key && (*key & 0xFF) == kCtrlC) {
      interrupted_ = true;
      core_.request_stop();
    }
    return key;
  }
  bool interrupted() const { return interrupted_; }
  void take() override { keys_.take(); }
  platform::Ticks next_key_time() const override { return keys_.next_key_time(); }

 private:
  static constexpr uint16_t kCtrlC = 0x03;

  dos::TerminalKeys keys_;
  platform::X86Core& core_;
  std::chrono::steady_clock::time_point start_;
  bool interrupted_ = false;
};

constexpr int kExitInterrupted = 130;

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

void write_stdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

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
    "emulated clock then keeps to the wall clock). Every guest instruction costs\n"
    "--instruction-time master clock ticks (14.318 MHz); the default, 8 (559 ns), is an 8 MHz\n"
    "80286 averaging 4-5 clocks an instruction. Exit status: the program's own exit code; 1 when\n"
    "fmres ends it (CPU fault, divide overflow, HLT with interrupts off, no code at CS:IP);\n"
    "0 with a note when the --cap stops a program still running; 2 for bad input.";

int run_dos(const DosArgs& args) {
  const char* who = "fmres dos";
  const auto cap = duration_option(args.cap, "--cap", who);
  if (!cap) return kExitBadInput;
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
  if (args.live) {
    fmt::print(stderr, "{}: --live is not available yet; render with -o and play the file\n", who);
    return kExitBadInput;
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
    finish_output_options(args.audio, args.log, outputs);
    if (!args.vgm.empty()) outputs.vgm = args.vgm;
    if (!args.dro.empty()) outputs.dro = args.dro;
  } catch (const std::exception& e) {
    fmt::print(stderr, "{}: {}\n", who, e.what());
    return kExitBadInput;
  }
  outputs.title = program.filename().string();

  // Power-on, the driver resident, then the program.
  platform::Pc pc(args.machine.settings());
  service::ResidentDriver driver(pc);
  pc.load_program(service::ResidentDriver::image(), [&driver] { driver.main(); });
  std::optional<host::RunOutputs> run_outputs;
  try {
    run_outputs.emplace(pc, outputs);
  } catch (const std::exception& e) {
    fmt::print(stderr, "{}: {}\n", who, e.what());
    return kExitBadInput;
  }
  platform::X86Core& core = pc.enable_guest_cpu(args.instruction_time);

  if (!keys && ::isatty(0) != 0) {
    try {
      terminal.emplace(0);
      auto paced = std::make_unique<PacedTerminalKeys>(0, core);
      terminal_keys = paced.get();
      keys = std::move(paced);
    } catch (const std::exception&) {
      // Not a usable terminal after all: the program runs without a keyboard.
    }
  }
  dos::GuestDosOptions options;
  options.drive = drive;
  options.read_only = args.read_only;
  options.keys = keys.get();
  options.cap = *cap;
  options.console = write_stdout;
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
  int status = 0;
  try {
    const platform::GuestRunResult result = core.run(*cap);
    if (terminal) terminal->restore();
    const std::optional<dos::Exit>& exit = guest.exit();
    if (terminal_keys != nullptr && terminal_keys->interrupted() && !exit) {
      fmt::print(stderr, "{}: interrupted (Ctrl-C)\n", who);
      status = kExitInterrupted;
    } else if (result.end == platform::GuestRunResult::End::kCapReached || !exit) {
      fmt::print(stderr, "{}: stopped at the time cap ({:.3f} s) with the program still running\n",
                 who, static_cast<double>(pc.now()) / platform::kMasterHz);
    } else if (exit->reason == dos::Exit::Reason::kDivideOverflow) {
      const platform::FarPtr at = core.last_divide_error().value_or(platform::FarPtr{});
      fmt::print(stderr, "{}: divide overflow at {} (bytes {})\n", who, platform::describe(at),
                 bytes_text(pc.memory(), at));
      status = kExitFailed;
    } else {
      status = exit->code;
    }
  } catch (const platform::MachineFault& e) {
    if (terminal) terminal->restore();
    const platform::Registers& r = pc.cpu();
    if (dynamic_cast<const platform::GuestFault*>(&e) != nullptr) {
      fmt::print(stderr, "{}: {}\n", who, e.what());
    } else {
      const platform::FarPtr at{r.cs, r.ip};
      fmt::print(stderr, "{}: {} (CPU at {}, bytes {})\n", who, e.what(), platform::describe(at),
                 bytes_text(pc.memory(), at));
    }
    status = kExitFailed;
  }
  run_outputs->commit();
  report_machine(pc, who);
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
  cmd->add_flag("--live", args->live, "Hear it through the sound device (not yet available)");
  add_machine_options(*cmd, args->machine);
  // Everything after PROGRAM is the program's (its command tail), options included.
  cmd->prefix_command();
  cmd->footer(kFooter);
  return [args, cmd]() -> int {
    args->args = cmd->remaining();
    return run_dos(*args);
  };
}

}  // namespace fmres::cli
