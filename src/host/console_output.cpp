/*
 * Splits each text at the room left under the limit: the front is sent and flushed at once, the
 * remainder only counted.
 */
#include "host/console_output.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "formats/output_target.h"
#include "host/byte_size.h"

namespace fmres::host {

ConsoleOutput::ConsoleOutput(std::FILE* out, uint64_t limit) : out_(out), limit_(limit) {}

void ConsoleOutput::write(std::string_view text) {
  // Cannot wrap, since written_ never passes limit_. With a limit of 10 and 8 written, a 5-byte
  // text keeps 2 and drops 3.
  const uint64_t room = limit_ - written_;
  const size_t kept = static_cast<size_t>(std::min<uint64_t>(room, text.size()));
  if (kept < text.size()) {
    if (dropped_ == 0) {
      std::fputs(fmt::format("fmres dos: the program's console output reached the --output-limit "
                             "of {}; the rest is dropped\n",
                             host::describe_byte_size(limit_))
                     .c_str(),
                 stderr);
    }
    dropped_ += text.size() - kept;
  }
  if (kept == 0) return;
  // Counted before the write, so bytes lost to a failed write still use up the limit.
  written_ += kept;
  errno = 0;
  const bool sent = std::fwrite(text.data(), 1, kept, out_) == kept && std::fflush(out_) == 0;
  if (!sent && errno == EPIPE) {
    throw formats::BrokenPipe(
        fmt::format("cannot write the program's console output to {}: its reader has gone "
                    "(broken pipe)",
                    out_ == stdout ? "standard output" : "standard error"));
  }
  std::clearerr(out_);
}

}  // namespace fmres::host
