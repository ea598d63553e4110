// Where `fmres play` shows itself, chosen from what the descriptors are: the full view on a
// terminal that can move its cursor and is big enough for it; one status line updated in place
// (\r) on a terminal that cannot (TERM=dumb), that is too small, or when only one of standard
// output and error is a terminal; and with no terminal at all no redraw, only a line when a song
// starts and ends. Keys are read whenever standard input is a terminal. The screen writes only
// what changed since it last drew.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "live/raw_terminal.h"
#include "live/snapshot.h"
#include "live/terminal_view.h"

namespace fmres::live {

enum class ScreenMode : uint8_t { kView, kStatusLine, kLines };

struct TerminalFacts {
  bool input = false;     // standard input is a terminal
  bool output = false;    // standard output is ...
  bool error = false;     // standard error is ...
  std::string_view term;  // $TERM (empty when unset)
};

// The mode for these descriptors; a kView may still fall back to the status line while the
// terminal is too small for the view.
ScreenMode choose_screen_mode(const TerminalFacts& facts);

// True when a view of `lines` lines of up to `columns` characters fits a terminal of `rows` by
// `cols` (0 by 0: a terminal that does not say, taken as big enough).
bool view_fits(int rows, int cols, int lines, int columns);

class LiveScreen {
 public:
  // Takes over the terminal as the mode needs; throws std::system_error when the terminal's mode
  // cannot be set.
  LiveScreen(int input_fd, int output_fd, int error_fd, std::string_view term);
  ~LiveScreen();
  LiveScreen(const LiveScreen&) = delete;
  LiveScreen& operator=(const LiveScreen&) = delete;

  ScreenMode mode() const { return mode_; }
  // The descriptor keys come from, or -1 when there are none to read.
  int key_fd() const { return keys_ ? input_fd_ : -1; }

  // Brings the screen up to `s`, writing only what changed.
  void show(const LiveSnapshot& s, const ViewHeader& header);
  // The terminal changed its size: measure it again and draw everything afresh.
  void resized();
  // A line shown only where there is no full view (a song starts).
  void announce(std::string_view line);
  // A line that stays (a song's summary): with the full view up it is printed once the terminal
  // is given back.
  void report(std::string_view line);
  // Gives the terminal back as it was found (idempotent; the destructor does it too).
  void restore();

 private:
  void measure();
  void write(std::string_view text) const;
  void clear_status_line();
  void show_status_line(const LiveSnapshot& s, const ViewHeader& header);

  int input_fd_;
  int view_fd_;
  int error_fd_;
  ScreenMode mode_;
  bool dumb_;
  std::optional<RawTerminal> keys_;
  int rows_ = 0, cols_ = 0;
  bool restored_ = false;
  bool full_view_up_ = false;  // kView: the view (not the status line) is on the screen
  std::vector<std::string> shown_;
  std::string status_shown_;
  std::vector<std::string> reports_;
  std::string text_, frame_;
};

}  // namespace fmres::live
