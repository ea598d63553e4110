#include "host/guest_session.h"

#include <fmt/format.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "formats/output_target.h"
#include "host/machine_warnings.h"
#include "platform/devices/clock.h"

namespace fmres::host {

namespace {

// The end of a run's audio fades out over this long, so that sound cut off mid-note does not
// click.
constexpr double kFadeOutSeconds = 0.010;
// A run that writes files goes in steps of this much emulated time (a quarter of a second).
constexpr platform::Ticks kRunStep = platform::kMasterHz / 4;

// Standard output carries an output file then: the console goes with the messages.
std::FILE* console_stream(const OutputOptions& outputs) {
  for (const auto* file : {&outputs.audio, &outputs.log, &outputs.vgm, &outputs.dro}) {
    if (*file && formats::is_standard_output(**file)) return stderr;
  }
  return stdout;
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

}  // namespace

GuestSession::GuestSession(GuestSessionOptions options)
    : options_(std::move(options)),
      console_(console_stream(options_.outputs), options_.console_limit),
      keys_(std::move(options_.keys)) {
  OutputOptions& outputs = options_.outputs;
  outputs.title = options_.program.filename().string();
  outputs.level.fade_out_frames =
      static_cast<size_t>(kFadeOutSeconds * static_cast<double>(outputs.sample_rate));
  // Before any thread starts, so that every thread leaves these signals to the watch that ends a
  // run with files to write (a live run's caller has made its quit signals by now).
  if (!options_.live) interrupt_.emplace();

  // Power-on, the driver resident, then the program.
  booted_ = boot_with_driver(options_.machine);
  platform::Pc& pc = *booted_.pc;
  if (!options_.live) {
    try {
      outputs_.emplace(pc, outputs);
    } catch (const std::exception& e) {
      throw GuestSetupError(e.what());
    }
  }
  platform::X86Core& core = pc.enable_guest_cpu(options_.instruction_time);
  core_ = &core;

  if (!keys_ && ::isatty(0) != 0) {
    try {
      terminal_.emplace(0);
      auto paced = std::make_unique<PacedTerminalKeys>(0, core, !options_.live);
      terminal_keys_ = paced.get();
      keys_ = std::move(paced);
    } catch (const std::exception&) {
      // Not a usable terminal after all: the program runs without a keyboard.
    }
  }
  // The program always looks at the keyboard through ProgramKeys, even without one, so that a
  // program waiting for a key keeps to the device.
  program_keys_.emplace(keys_.get(), core);

  dos::GuestDosOptions dos_options;
  dos_options.drive = options_.drive;
  dos_options.read_only = options_.read_only;
  dos_options.drive_limit = options_.drive_limit;
  dos_options.keys = &*program_keys_;
  dos_options.cap = options_.cap;
  dos_options.console = [this](std::string_view text) { console_.write(text); };
  dos_options.diagnostics = write_stderr;
  dos::GuestDos& guest = guest_.emplace(pc, dos_options);
  guest.install();
  guest.set_on_exit([&core] { core.request_stop(); });
  try {
    guest.load(options_.program, options_.args);
  } catch (const dos::LoadError& e) {
    restore_terminal();
    throw GuestSetupError(e.what());
  }

  pc.set_interrupt_cutoff(options_.cap);
  // Nothing after the cap reaches an output, even a string of port writes that crosses it.
  pc.set_observer_horizon(options_.cap);
  // A signal ends the run within a slice of guest code, not only between steps.
  if (interrupt_) core.set_interrupt_flag(&interrupt_->flag());
}

void GuestSession::restore_terminal() {
  if (terminal_) terminal_->restore();
}

// What ended the run from outside: a live run's quit signal (0: none), else Ctrl-C typed on the
// terminal. A live run writes no files, and every way of quitting it gives 130.
GuestSession::Interruption GuestSession::interruption(int signal) const {
  if (signal != 0) return {strsignal(signal)};
  if (terminal_keys_ != nullptr && terminal_keys_->interrupted()) return {"Ctrl-C"};
  return {};
}

// True when `interruption` ended the run: the program had not ended by itself first (a program
// that read the Ctrl-C the interruption typed for it, through DOS, ended by it).
bool GuestSession::ended_by(const Interruption& interruption) const {
  return !interruption.what.empty() &&
         (!guest_->exit() || guest_->exit()->reason == dos::Exit::Reason::kCtrlBreak);
}

// How the run ended, told on standard error, and the exit status it gives.
int GuestSession::finish(const std::optional<platform::GuestRunResult>& result,
                         const Interruption& interruption) {
  const char* who = options_.who;
  platform::Pc& pc = *booted_.pc;
  const std::optional<dos::Exit>& exit = guest_->exit();
  if (ended_by(interruption)) {
    fmt::print(stderr, "{}: interrupted ({})\n", who, interruption.what);
    return interruption.status;
  }
  if (!exit || (result && result->end == platform::GuestRunResult::End::kCapReached)) {
    if (options_.quiet) return 0;
    fmt::print(stderr, "{}: stopped at the time cap ({:.3f} s) with the program still running\n",
               who, static_cast<double>(pc.now()) / platform::kMasterHz);
    return 0;
  }
  if (exit->reason == dos::Exit::Reason::kDivideOverflow) {
    const platform::FarPtr at = core_->last_divide_error().value_or(platform::FarPtr{});
    fmt::print(stderr, "{}: divide overflow at {} (bytes {})\n", who, platform::describe(at),
               bytes_text(pc.memory(), at));
    return kGuestExitFailed;
  }
  return exit->code;
}

void GuestSession::report_fault(const platform::MachineFault& fault) {
  const char* who = options_.who;
  platform::Pc& pc = *booted_.pc;
  const platform::Registers& r = pc.registers();
  if (dynamic_cast<const platform::GuestFault*>(&fault) != nullptr) {
    fmt::print(stderr, "{}: {}\n", who, fault.what());
  } else {
    const platform::FarPtr at{r.cs, r.ip};
    fmt::print(stderr, "{}: {} (CPU at {}, bytes {})\n", who, fault.what(), platform::describe(at),
               bytes_text(pc.memory(), at));
  }
}

int GuestSession::end_live(const std::optional<platform::GuestRunResult>& result, int signal) {
  restore_terminal();
  const int status = finish(result, interruption(signal));
  report_machine(*booted_.pc, options_.who, options_.quiet);
  return status;
}

int GuestSession::end_by_fault(const platform::MachineFault& fault) {
  restore_terminal();
  report_fault(fault);
  report_machine(*booted_.pc, options_.who, options_.quiet);
  return kGuestExitFailed;
}

int GuestSession::run_to_files() {
  platform::Pc& pc = *booted_.pc;
  platform::X86Core& core = *core_;
  const platform::Ticks cap = options_.cap;
  int status = 0;
  Interruption ended;
  program_keys_->set_pace([this, next = platform::Ticks{0}](platform::Ticks now) mutable {
    if (now >= next) {
      outputs_->catch_up();
      next = now + kRunStep;
    }
    return interrupt_->interrupted();
  });
  try {
    // In steps of emulated time, which run exactly as one run does: between them the audio so
    // far is rendered and a signal ends the run.
    platform::GuestRunResult result;
    do {
      result = core.run(cap, std::min(cap, pc.now() + kRunStep));
      outputs_->catch_up();
    } while (result.end == platform::GuestRunResult::End::kPaused && !interrupt_->interrupted());
    restore_terminal();
    // A signal gives the status a shell reports for it (130, 143), as render and run do.
    if (interrupt_->interrupted()) {
      ended = {strsignal(interrupt_->exit_status() - 128), interrupt_->exit_status()};
    } else {
      ended = interruption(0);
    }
    status = finish(result, ended);
  } catch (const platform::MachineFault& e) {
    restore_terminal();
    report_fault(e);
    status = kGuestExitFailed;
  }
  if (ended_by(ended)) {
    // Unfinished: the outputs go with their temporary files.
    outputs_.reset();
    fmt::print(stderr, "{}: unfinished outputs were removed\n", options_.who);
    return status;
  }
  // The sound the program left goes on for the tail (audio only: the machine stays where the
  // program ended, so the logs do not change).
  outputs_->extend_audio(std::min(cap, pc.now() + options_.tail));
  outputs_->commit();
  report_machine(pc, options_.who, options_.quiet);
  return status;
}

}  // namespace fmres::host
