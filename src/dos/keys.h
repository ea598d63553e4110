// Keyboards for guest programs: a schedule of keys pressed at given emulated times (for renders
// and tests; host/key_schedule.h reads one from text such as "2s:space 5.5s:q"), and a terminal
// read without blocking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/guest_dos.h"

namespace fmres::dos {

// The BIOS key (scan code << 8 | ASCII) for a key name: one printable character ("q", "Q", "1",
// ",", " "), or space, comma, enter, esc, tab, backspace, up, down, left, right, home, end, pgup,
// pgdn, ins, del, f1-f10, ctrl-a … ctrl-z (case-insensitive). Nothing for an unknown name.
std::optional<uint16_t> key_from_name(std::string_view name);
// The BIOS key for a byte typed on a terminal (CR is Enter, DEL is Backspace).
uint16_t key_from_ascii(uint8_t c);

class ScheduledKeys final : public KeySource {
 public:
  struct Press {
    platform::Ticks at;  // emulated master ticks since power-on
    uint16_t key;
  };

  // Presses in any order; keys at one time keep their order (host/key_schedule.h reads them
  // from text).
  explicit ScheduledKeys(std::vector<Press> presses);

  std::optional<uint16_t> peek(platform::Ticks now) override;
  void take() override;
  platform::Ticks next_key_time() const override;

 private:
  std::vector<Press> presses_;
  std::size_t next_ = 0;
};

// Keys typed on a terminal already in raw mode (see live/raw_terminal.h), read from `fd` without
// blocking. Escape sequences for the arrow and function keys become their BIOS keys.
class TerminalKeys final : public KeySource {
 public:
  explicit TerminalKeys(int fd) : fd_(fd) {}

  std::optional<uint16_t> peek(platform::Ticks now) override;
  void take() override;
  platform::Ticks next_key_time() const override { return platform::Pc::kNever; }

 private:
  void read_available();

  int fd_;
  std::string pending_;  // bytes read but not yet turned into keys
  std::deque<uint16_t> keys_;
};

}  // namespace fmres::dos
