// The console of a DOS program as the host shows it: what the program prints goes to a stream
// (standard output, or standard error when standard output carries an output file), up to a
// limit. A program that prints in a loop must not fill the disk or a log: past the limit its
// output is dropped, with one note on standard error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace fmres::host {

class ConsoleOutput {
 public:
  // `out` must outlive this object.
  ConsoleOutput(std::FILE* out, uint64_t limit);

  // Writes what fits under the limit and flushes it. Throws formats::BrokenPipe when the reader
  // of the stream has gone; other failures are not the program's concern and are ignored.
  void write(std::string_view text);

  uint64_t written() const { return written_; }
  uint64_t dropped() const { return dropped_; }

 private:
  std::FILE* out_;
  uint64_t limit_;
  uint64_t written_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace fmres::host
