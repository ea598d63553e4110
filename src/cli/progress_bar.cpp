/*
 * Draws a progress line that overwrites itself and keeps it apart from ordinary lines on the same
 * stream. update(), print_line() and finish() share one mutex, and shown_ records whether a bar
 * must be erased first.
 */
#include "cli/progress_bar.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace fmres::cli {

namespace {
constexpr auto kQuietTime = std::chrono::seconds(1);
constexpr int kBarWidth = 30;
}  // namespace

ProgressBar::ProgressBar(std::FILE* out)
    : out_(out),
      terminal_(::isatty(::fileno(out)) != 0),
      start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() {
  finish();
}

// The caller holds mutex_, which is not recursive. Nothing is written unless a bar was drawn, so
// redirected output gets no escape codes from here.
void ProgressBar::clear_locked() {
  if (shown_) {
    std::fputs("\r\033[K", out_);
    shown_ = false;
  }
}

void ProgressBar::update(double fraction, size_t done, size_t total) {
  std::lock_guard lock(mutex_);
  if (!terminal_) return;
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  if (elapsed < kQuietTime) return;
  fraction = std::clamp(fraction, 0.0, 1.0);
  const int filled = static_cast<int>(fraction * kBarWidth);
  const double seconds = std::chrono::duration<double>(elapsed).count();
  std::string eta;
  // Assumes a steady pace: 10 s spent at 0.25 gives 10 / 0.25 - 10 = 30 s left. Up to 1% there is
  // no estimate, which also avoids dividing by zero.
  if (fraction > 0.01) eta = fmt::format(", {:.0f} s left", seconds / fraction - seconds);
  fmt::print(out_, "\r\033[K[{}{}] {:3.0f}%  {}/{} files{}", std::string(filled, '#'),
             std::string(kBarWidth - filled, '-'), fraction * 100.0, done, total, eta);
  std::fflush(out_);
  shown_ = true;
}

void ProgressBar::print_line(std::string_view line) {
  std::lock_guard lock(mutex_);
  clear_locked();
  fmt::print(out_, "{}\n", line);
  std::fflush(out_);
}

void ProgressBar::finish() {
  std::lock_guard lock(mutex_);
  clear_locked();
  std::fflush(out_);
}

}  // namespace fmres::cli
