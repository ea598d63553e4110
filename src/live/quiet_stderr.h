// Audio libraries below SDL (ALSA's, above all) print their own diagnostics straight to standard
// error while a device is looked for: lines that mean nothing to a user, who gets one message of
// ours instead. While one of these lives, whatever is written to descriptor 2 goes into a pipe
// that is thrown away; the destructor puts standard error back.
#pragma once

namespace fmres::live {

class QuietStderr {
 public:
  QuietStderr();
  ~QuietStderr();
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
  int pipe_read_ = -1;
};

}  // namespace fmres::live
