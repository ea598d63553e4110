#include "live/quiet_stderr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace fmres::live {

QuietStderr::QuietStderr() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;  // nothing to hide behind: the noise shows
  // A full pipe must not stop the library that writes: what does not fit is lost.
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  std::fflush(stderr);
  saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_ < 0 || dup2(ends[1], STDERR_FILENO) < 0) {
    if (saved_ >= 0) close(saved_);
    saved_ = -1;
    close(ends[0]);
    close(ends[1]);
    return;
  }
  close(ends[1]);
  pipe_read_ = ends[0];
}

QuietStderr::~QuietStderr() {
  if (saved_ < 0) return;
  std::fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  close(saved_);
  close(pipe_read_);
}

}  // namespace fmres::live
