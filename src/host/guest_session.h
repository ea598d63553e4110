// One run of a DOS program on the emulated PC with the driver resident (`fmres dos`): the PC
// booted, the program's keyboard (a schedule, the terminal, or none), DOS over its drive and the
// program loaded; then either a run that writes what the chip did to files, in steps of emulated
// time, or the pieces a live run (live/guest_live.h) drives from the audio device. How the run
// ended is told on standard error and gives the exit status.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dos/guest_dos.h"
#include "host/boot.h"
#include "host/console_output.h"
#include "host/guest_keyboard.h"
#include "host/interrupt_watch.h"
#include "host/outputs.h"
#include "platform/x86/core.h"

namespace fmres::host {

// Exit statuses of a run: the program's own exit code, or these.
inline constexpr int kGuestExitFailed = 1;         // fmres ended the program (a fault)
inline constexpr int kGuestExitInterrupted = 130;  // Ctrl-C

// What stops a run before it starts: the outputs cannot be opened, the program cannot be loaded.
// The message is for "WHO: MESSAGE"; the run's status is then that of bad input.
class GuestSetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct GuestSessionOptions {
  const char* who = "fmres dos";  // the name messages start with
  std::filesystem::path program;  // .COM or .EXE
  std::vector<std::string> args;  // its command tail
  std::filesystem::path drive;    // drive C:
  bool read_only = false;
  uint64_t drive_limit = 0;  // new data the program may write to the drive
  // The keys of a schedule; without one the terminal's when standard input is one, else none.
  std::unique_ptr<dos::KeySource> keys;
  platform::PcSettings machine;
  platform::Ticks instruction_time = platform::kDefaultInstructionTime;
  platform::Ticks cap = 0;     // hard limit on emulated time
  platform::Ticks tail = 0;    // audio kept after the program ends
  uint64_t console_limit = 0;  // most console output kept
  // The files to write (none for a live run), the emulator and its rate; the title and the fade
  // at the end are the session's.
  OutputOptions outputs;
  bool live = false;  // the audio device drives the run (live/guest_live.h)
  bool quiet = false;
};

class GuestSession {
 public:
  // Boots the PC and loads the program; throws GuestSetupError. A run that writes files watches
  // for Ctrl-C and SIGTERM from here on; a live run's caller makes its quit signals first.
  explicit GuestSession(GuestSessionOptions options);
  GuestSession(const GuestSession&) = delete;
  GuestSession& operator=(const GuestSession&) = delete;

  // The whole run that writes files (a session made without `live`), to its end: the exit
  // status. An interrupted run removes its unfinished outputs; a finished one gets the tail of
  // audio and its outputs take their names.
  int run_to_files();

  // For a live run: its machine, the hook that keeps the program's waits for keys to the device
  // (ProgramKeys), and its end.
  platform::Pc& pc() { return *booted_.pc; }
  service::ResidentDriver& driver() { return *booted_.driver; }
  platform::X86Core& core() { return *core_; }
  const GuestSessionOptions& options() const { return options_; }
  void set_pace(ProgramKeys::Pace pace) { program_keys_->set_pace(std::move(pace)); }
  // The terminal back as it was (before a message about a missing device, for one).
  void restore_terminal();
  // A live run that ended (`signal`: the quit signal that ended it, or 0), or that a machine fault
  // ended: the terminal put back, the end told, the status.
  int end_live(const std::optional<platform::GuestRunResult>& result, int signal);
  int end_by_fault(const platform::MachineFault& fault);

 private:
  // What ended a run from outside: Ctrl-C typed on the terminal or a signal.
  struct Interruption {
    std::string what;  // "" when nothing did
    int status = kGuestExitInterrupted;
  };
  Interruption interruption(int signal) const;
  bool ended_by(const Interruption& interruption) const;
  int finish(const std::optional<platform::GuestRunResult>& result,
             const Interruption& interruption);
  void report_fault(const platform::MachineFault& fault);

  GuestSessionOptions options_;
  std::optional<InterruptWatch> interrupt_;  // a run that writes files
  ConsoleOutput console_;
  std::unique_ptr<dos::KeySource> keys_;
  PacedTerminalKeys* terminal_keys_ = nullptr;  // keys_, when they are the terminal's
  std::optional<RawKeyboard> terminal_;
  BootedPc booted_;
  std::optional<RunOutputs> outputs_;
  platform::X86Core* core_ = nullptr;
  std::optional<ProgramKeys> program_keys_;
  std::optional<dos::GuestDos> guest_;
};

}  // namespace fmres::host
