#include "live/live_screen.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace fmres::live {

namespace {

constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";
// A status line is kept one column short of the width: a terminal that wraps at the last column
// would otherwise start a new line with every update.
constexpr int kStatusColumnsUnknown = 79;

bool dumb_terminal(std::string_view term) {
  return term.empty() || term == "dumb";
}

}  // namespace

ScreenMode choose_screen_mode(const TerminalFacts& facts) {
  if (facts.input && facts.output && facts.error && !dumb_terminal(facts.term)) {
    return ScreenMode::kView;
  }
  if (facts.output || facts.error) return ScreenMode::kStatusLine;
  return ScreenMode::kLines;
}

bool view_fits(int rows, int cols, int lines, int columns) {
  if (rows <= 0 && cols <= 0) return true;
  return rows >= lines && cols >= columns;
}

LiveScreen::LiveScreen(int input_fd, int output_fd, int error_fd, std::string_view term)
    : input_fd_(input_fd),
      view_fd_(isatty(output_fd) == 1 ? output_fd : error_fd),
      error_fd_(error_fd),
      mode_(choose_screen_mode({.input = isatty(input_fd) == 1,
                                .output = isatty(output_fd) == 1,
                                .error = isatty(error_fd) == 1,
                                .term = term})),
      dumb_(dumb_terminal(term)) {
  if (isatty(input_fd) == 1) keys_.emplace(input_fd, view_fd_, mode_ == ScreenMode::kView);
  measure();
}

LiveScreen::~LiveScreen() {
  restore();
}

void LiveScreen::measure() {
  winsize size{};
  if (ioctl(view_fd_, TIOCGWINSZ, &size) == 0) {
    rows_ = size.ws_row;
    cols_ = size.ws_col;
  }
}

void LiveScreen::write(std::string_view text) const {
  write_all(mode_ == ScreenMode::kLines ? error_fd_ : view_fd_, text.data(), text.size());
}

void LiveScreen::show(const LiveSnapshot& s, const ViewHeader& header) {
  if (restored_ || mode_ == ScreenMode::kLines) return;
  if (mode_ == ScreenMode::kStatusLine) {
    show_status_line(s, header);
    return;
  }
  render_view(s, header, text_);
  int lines = 0;
  for (const char c : text_) lines += c == '\n' ? 1 : 0;
  if (!view_fits(rows_, cols_, lines, static_cast<int>(kKeysHelp.size()))) {
    if (full_view_up_) {
      write(kClearScreen);
      full_view_up_ = false;
      shown_.clear();
    }
    show_status_line(s, header);
    return;
  }
  frame_.clear();
  if (!full_view_up_) {
    frame_ = kClearScreen;
    full_view_up_ = true;
    shown_.clear();
    status_shown_.clear();
  }
  redraw_changes(text_, cols_ > 0 ? cols_ : 1'000, shown_, frame_);
  if (!frame_.empty()) write(frame_);
}

void LiveScreen::show_status_line(const LiveSnapshot& s, const ViewHeader& header) {
  render_status_line(s, header, text_);
  const auto width = static_cast<size_t>(cols_ > 1 ? cols_ - 1 : kStatusColumnsUnknown);
  if (text_.size() > width) text_.resize(width);
  if (text_ == status_shown_) return;
  // clear() and append, not `= "\r"`: GCC 12 at -O3 warns falsely (-Wrestrict) about assigning
  // a literal to a string that may hold text.
  frame_.clear();
  frame_ += '\r';
  frame_ += text_;
  if (dumb_) {
    // No way to clear to the end of the line: spaces over what the last line left.
    if (status_shown_.size() > text_.size()) {
      frame_.append(status_shown_.size() - text_.size(), ' ');
    }
  } else {
    frame_ += "\x1b[K";
  }
  write(frame_);
  status_shown_ = text_;
}

void LiveScreen::clear_status_line() {
  if (status_shown_.empty()) return;
  if (dumb_) {
    frame_.clear();
    frame_ += '\r';
    frame_.append(status_shown_.size(), ' ');
    frame_ += '\r';
  } else {
    frame_.clear();
    frame_ += "\r\x1b[K";
  }
  write(frame_);
  status_shown_.clear();
}

void LiveScreen::resized() {
  measure();
  if (mode_ == ScreenMode::kView && !restored_) {
    // Everything afresh on the next show(): rows may have moved or been cut.
    write(kClearScreen);
    full_view_up_ = false;
    shown_.clear();
  }
  status_shown_.clear();
}

void LiveScreen::announce(std::string_view line) {
  if (mode_ == ScreenMode::kView && !restored_) return;
  clear_status_line();
  text_ = line;
  text_ += '\n';
  write(text_);
}

void LiveScreen::report(std::string_view line) {
  if (mode_ == ScreenMode::kView && !restored_) {
    reports_.emplace_back(line);
    return;
  }
  announce(line);
}

void LiveScreen::restore() {
  if (restored_) return;
  clear_status_line();
  keys_.reset();
  restored_ = true;
  for (const std::string& line : reports_) {
    text_ = line;
    text_ += '\n';
    write_all(error_fd_, text_.data(), text_.size());
  }
  reports_.clear();
}

}  // namespace fmres::live
