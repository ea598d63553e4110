// The keyboard of a DOS program run by `fmres dos`: the terminal in raw mode, its keys with the
// emulated clock held to the wall clock, and the look at the keyboard through which a run keeps
// its pace while the program waits for a key.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "dos/keys.h"
#include "platform/x86/core.h"

namespace fmres::host {

// Ctrl-C as the BIOS gives it: the scan code of C, ASCII 03.
inline constexpr uint16_t kCtrlCKey = 0x2E03;

// Keys typed on the terminal, with the emulated clock held to the wall clock (unless the audio
// device holds it, in a live run): a program that waits for keys would otherwise run through its
// cap in moments while the user reads the screen. The terminal is raw, so Ctrl-C arrives as a
// key: it ends the run (status 130) once the program looks at the keyboard.
class PacedTerminalKeys final : public dos::KeySource {
 public:
  PacedTerminalKeys(int fd, platform::X86Core& core, bool hold_to_wall_clock);

  std::optional<uint16_t> peek(platform::Ticks now) override;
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

  std::optional<uint16_t> peek(platform::Ticks now) override;
  void take() override;
  platform::Ticks next_key_time() const override;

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
  // Throws std::runtime_error when `fd` is not a terminal or its mode cannot be set.
  explicit RawKeyboard(int fd);
  ~RawKeyboard() { restore(); }
  RawKeyboard(const RawKeyboard&) = delete;
  RawKeyboard& operator=(const RawKeyboard&) = delete;
  void restore();

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

}  // namespace fmres::host
