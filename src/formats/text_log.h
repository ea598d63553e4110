// The text register log: one line per accepted OPL data write, `TIME REG VAL`, and one per reload
// of the system timer's divisor, `TIME pit DIVISOR`. TIME is in whole PIT clocks since power-on;
// REG and VAL are two upper-case hex digits; DIVISOR is decimal with 0 standing for 65536. Lines
// starting with `#` are comments and blank lines are ignored. Logs of two runs compare line by
// line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "formats/output_target.h"
#include "platform/devices/clock.h"
#include "platform/devices/machine_observer.h"

namespace fmres::formats {

// One line of a text register log.
struct LogEntry {
  enum class Kind : uint8_t { kOplWrite, kPitDivisor };

  Kind kind = Kind::kOplWrite;
  uint64_t time = 0;     // PIT clocks since power-on
  uint8_t reg = 0;       // kOplWrite only
  uint8_t value = 0;     // kOplWrite only
  uint16_t divisor = 0;  // kPitDivisor only; 0 stands for 65536

  static LogEntry opl_write(uint64_t time, uint8_t reg, uint8_t value) {
    return {Kind::kOplWrite, time, reg, value, 0};
  }
  static LogEntry pit_divisor(uint64_t time, uint16_t divisor) {
    return {Kind::kPitDivisor, time, 0, 0, divisor};
  }

  bool operator==(const LogEntry&) const = default;
};

// The entry as its log line, without the newline: "1234567 B0 2E" or "0 pit 0".
std::string to_string(const LogEntry& entry);
std::ostream& operator<<(std::ostream& out, const LogEntry& entry);

// Writes the log as the machine runs. Lines are collected in a buffer and handed to the stream
// in large pieces; on_finish() and flush() push out what is pending.
class TextLogWriter final : public platform::MachineObserver {
 public:
  // Writes to `out`, which must outlive the writer.
  explicit TextLogWriter(std::ostream& out);
  // Opens `file` as an output target (formats/output_target.h: a temporary file that takes the
  // name on commit(), or standard output, a device or FIFO written in place); throws
  // std::runtime_error naming it when it cannot be opened.
  explicit TextLogWriter(const std::filesystem::path& file);
  // Flushes what is pending to a stream given by the caller; errors are lost here, so call flush()
  // or on_finish() to see them. A file that was not committed is removed.
  ~TextLogWriter() override;

  TextLogWriter(const TextLogWriter&) = delete;
  TextLogWriter& operator=(const TextLogWriter&) = delete;

  void on_opl_write(platform::Ticks at, uint8_t reg, uint8_t value) override;
  void on_pit_divisor(platform::Ticks at, uint16_t divisor) override;
  void on_finish(platform::Ticks at) override;

  // Hands pending lines to the stream and flushes it; throws std::runtime_error (naming the file
  // when there is one) if the stream has failed, BrokenPipe when the reader of a pipe has gone.
  void flush();
  // Flushes and gives a file its name (formats/output_target.h); for a caller's stream, flush().
  void commit();
  // Standard output or a device: written in place (formats/output_target.h).
  bool streamed() const { return file_ && file_->streamed(); }

 private:
  static constexpr size_t kFlushThreshold = 64 * 1024;
  // The longest line: 20 digits of time, " pit ", 5 digits, newline.
  static constexpr size_t kMaxLineLength = 32;

  void flush_if_full();
  void write_pending();

  std::unique_ptr<OutputTarget> file_;  // used only when the writer was given a file name
  std::ostream* out_ = nullptr;         // otherwise
  std::string description_;             // the file name, or a generic name for a caller's stream
  std::string buffer_;
};

// A malformed line of a text log; the message names the log, the line number and quotes the line:
//   text log 'a.log' line 7: value must be two upper-case hex digits: "120 B0 2e"
class TextLogError : public std::runtime_error {
 public:
  TextLogError(std::string_view source, size_t line, const std::string& message);
  size_t line() const { return line_; }

 private:
  size_t line_;
};

// Reads a whole text log. Throws TextLogError at the first malformed line, naming the log as
// `source`.
std::vector<LogEntry> read_text_log(std::istream& in, std::string_view source = "text log");
// Reads a text log file; throws std::runtime_error naming it when it cannot be opened.
std::vector<LogEntry> read_text_log(const std::filesystem::path& file);

}  // namespace fmres::formats
