// A one-line progress bar on standard error for work that takes a while: shown only when standard
// error is a terminal and the work has run for more than a second, redrawn in place, and cleared
// before other lines are printed so that messages and the bar never mix.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string_view>

namespace fmres::cli {

class ProgressBar {
 public:
  explicit ProgressBar(std::FILE* out = stderr);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Redraws the bar with `fraction` (0..1) done and `done` of `total` items finished.
  void update(double fraction, size_t done, size_t total);
  // Prints one line (without its newline) above the bar.
  void print_line(std::string_view line);
  // Clears the bar for good.
  void finish();

 private:
  void clear_locked();

  std::FILE* out_;
  bool terminal_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
};

}  // namespace fmres::cli
