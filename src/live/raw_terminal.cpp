#include "live/raw_terminal.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

namespace fmres::live {

namespace {

// Alternate screen on, cursor hidden, cleared; and the reverse.
constexpr std::string_view kEnterView = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
constexpr std::string_view kLeaveView = "\x1b[?25h\x1b[?1049l";

}  // namespace

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

RawTerminal::RawTerminal(int input_fd, int output_fd, bool alternate_screen)
    : input_fd_(input_fd), output_fd_(output_fd), alternate_screen_(alternate_screen) {
  if (tcgetattr(input_fd_, &saved_) != 0) {
    throw std::system_error(errno, std::generic_category(), "reading the terminal's mode");
  }
  termios raw = saved_;
  // Keys one by one, unechoed, with no signal keys and no flow control; output processing stays
  // on so that a newline still starts a new line.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(input_fd_, TCSAFLUSH, &raw) != 0) {
    throw std::system_error(errno, std::generic_category(), "setting the terminal's mode");
  }
  active_ = true;
  if (alternate_screen_) write_all(output_fd_, kEnterView.data(), kEnterView.size());
}

RawTerminal::~RawTerminal() {
  restore();
}

void RawTerminal::restore() {
  if (!active_) return;
  active_ = false;
  if (alternate_screen_) write_all(output_fd_, kLeaveView.data(), kLeaveView.size());
  tcsetattr(input_fd_, TCSAFLUSH, &saved_);
}

}  // namespace fmres::live
