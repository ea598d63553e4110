/*
 * Each look at the keyboard passes through ProgramKeys, which asks its pace hook before the inner
 * source; the terminal's source may sleep there until wall time catches up. Both classes end a run
 * by requesting a stop from the core while still handing the program its Ctrl-C.
 */
#include "host/guest_keyboard.h"

#include <stdexcept>
#include <thread>

#include "platform/pc.h"

namespace fmres::host {

PacedTerminalKeys::PacedTerminalKeys(int fd, platform::X86Core& core, bool hold_to_wall_clock)
    : keys_(fd),
      core_(core),
      start_(std::chrono::steady_clock::now()),
      hold_to_wall_clock_(hold_to_wall_clock) {}

std::optional<uint16_t> PacedTerminalKeys::peek(platform::Ticks now) {
  // Tick 0 falls at construction, so `now` equal to kMasterHz is due one second after start_.
  const auto due = start_ + std::chrono::nanoseconds(static_cast<int64_t>(
                                static_cast<double>(now) * 1e9 / platform::kMasterHz));
  if (hold_to_wall_clock_ && due > std::chrono::steady_clock::now()) {
    std::this_thread::sleep_until(due);
  }
  const std::optional<uint16_t> key = keys_.peek(now);
  // Only the ASCII byte is compared, so 03 counts under any scan code.
  if (key && (*key & 0xFF) == (kCtrlCKey & 0xFF)) {
    interrupted_ = true;
    core_.request_stop();
  }
  return key;
}

std::optional<uint16_t> ProgramKeys::peek(platform::Ticks now) {
  if (pace_ && pace_(now)) {
    core_.request_stop();
    quitting_ = true;
    return kCtrlCKey;
  }
  return inner_ != nullptr ? inner_->peek(now) : std::nullopt;
}

void ProgramKeys::take() {
  // The Ctrl-C from the hook never was in inner_; taking it there could eat a real key.
  if (!quitting_ && inner_ != nullptr) inner_->take();
}

platform::Ticks ProgramKeys::next_key_time() const {
  return inner_ != nullptr ? inner_->next_key_time() : platform::Pc::kNever;
}

RawKeyboard::RawKeyboard(int fd) : fd_(fd) {
  if (tcgetattr(fd_, &saved_) != 0) throw std::runtime_error("not a terminal");
  termios raw = saved_;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  // With both at 0, a read returns at once even when nothing was typed.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd_, TCSAFLUSH, &raw) != 0) throw std::runtime_error("terminal mode not set");
  active_ = true;
}

void RawKeyboard::restore() {
  if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
  active_ = false;
}

}  // namespace fmres::host
