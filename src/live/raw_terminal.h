// The terminal while the live view is up: keys arrive one at a time without echo (Ctrl-C too, as
// a key, so quitting is always the program's own orderly exit), and for a full view the
// alternate screen is used with the cursor hidden. Whatever way the program leaves the scope
// (normal end, exception, a signal turned into a quit), the destructor puts everything back.
#pragma once

#include <termios.h>

#include <cstddef>

namespace fmres::live {

class RawTerminal {
 public:
  // Takes over the terminal on `input_fd` (and the screen of `output_fd` when
  // `alternate_screen`); throws std::system_error when the input is not a terminal or its mode
  // cannot be changed.
  RawTerminal(int input_fd, int output_fd, bool alternate_screen = true);
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  // Puts the terminal back now (idempotent); the destructor calls it too.
  void restore();

 private:
  int input_fd_;
  int output_fd_;
  termios saved_{};
  bool alternate_screen_;
  bool active_ = false;
};

// Writes all of `size` bytes, retrying short writes and interruptions; gives up quietly when the
// terminal is gone (nothing useful can be done about a view that cannot be shown).
void write_all(int fd, const char* data, size_t size);

}  // namespace fmres::live
