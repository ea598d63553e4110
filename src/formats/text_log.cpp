/*
 * Turns OPL writes and timer reloads into text lines and parses such lines back into entries. The
 * writer's callbacks append to one buffer through the same two formatters that to_string() uses,
 * so logged lines and printed entries agree. That buffer drains either into an OutputTarget or
 * into a caller's stream, depending on whether file_ is set. Reading splits a line into three
 * fields, checks each strictly and stops at the first malformed line. A log headed for a regular
 * file still needs commit() after the last event, since on_finish() only pushes out pending lines.
 */
#include "formats/text_log.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>
#include <string_view>

namespace fmres::formats {
namespace {

// Returns the iterator past the last character, so a caller can add the newline in place without a
// temporary string.
template <typename Out>
Out format_opl_write(Out out, uint64_t time, uint8_t reg, uint8_t value) {
  return fmt::format_to(out, FMT_COMPILE("{} {:02X} {:02X}"), time, unsigned{reg}, unsigned{value});
}

template <typename Out>
Out format_pit_divisor(Out out, uint64_t time, uint16_t divisor) {
  return fmt::format_to(out, FMT_COMPILE("{} pit {}"), time, unsigned{divisor});
}

// --- parsing ---

bool is_blank(char c) {
  // Counting '\r' as blank lets lines ending in CRLF parse, as the log file is opened in binary
  // mode.
  return c == ' ' || c == '\t' || c == '\r';
}

// Splits `line` at runs of blanks into at most `kMaxFields` fields; returns the number of fields
// found, or kMaxFields + 1 when there are more.
template <size_t kMaxFields>
size_t split_fields(std::string_view line, std::array<std::string_view, kMaxFields>& fields) {
  size_t count = 0;
  size_t pos = 0;
  while (true) {
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    if (pos == line.size()) return count;
    size_t end = pos;
    while (end < line.size() && !is_blank(line[end])) ++end;
    // Tested only once another field has begun, so trailing blanks do not count: with three fields
    // allowed, "5 B0 2E " gives 3 and "5 B0 2E x" gives 4.
    if (count == kMaxFields) return kMaxFields + 1;
    fields[count++] = line.substr(pos, end - pos);
    pos = end;
  }
}

bool all_chars(std::string_view text, bool (*accept)(char)) {
  for (char c : text) {
    if (!accept(c)) return false;
  }
  return !text.empty();
}

bool is_decimal_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_upper_hex_digit(char c) {
  return is_decimal_digit(c) || (c >= 'A' && c <= 'F');
}

// The digit check refuses signs and empty text; from_chars then catches overflow, so "65536" fails
// for a uint16_t. Leading zeros pass: "007" is 7.
template <typename T>
bool parse_decimal(std::string_view text, T& value) {
  if (!all_chars(text, is_decimal_digit)) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

// from_chars alone would take "2e" or a single digit; the length and upper-case checks hold the
// log to one spelling per byte.
bool parse_hex_byte(std::string_view text, uint8_t& value) {
  if (text.size() != 2 || !all_chars(text, is_upper_hex_digit)) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return error == std::errc{} && end == text.data() + text.size();
}

[[noreturn]] void reject(const char* problem, std::string_view line, size_t number,
                         std::string_view source) {
  throw TextLogError(source, number, std::string(problem) + ": \"" + std::string(line) + "\"");
}

LogEntry parse_line(std::string_view line, size_t number, std::string_view source) {
  std::array<std::string_view, 3> fields;
  if (split_fields(line, fields) != fields.size()) {
    reject("expected 'TIME REG VAL' or 'TIME pit DIVISOR'", line, number, source);
  }
  uint64_t time = 0;
  if (!parse_decimal(fields[0], time)) {
    reject("time must be a decimal count of PIT clocks", line, number, source);
  }
  // No register can be mistaken for this word, because a register field has exactly two
  // characters.
  if (fields[1] == "pit") {
    uint16_t divisor = 0;
    if (!parse_decimal(fields[2], divisor)) {
      reject("PIT divisor must be a decimal number from 0 to 65535", line, number, source);
    }
    return LogEntry::pit_divisor(time, divisor);
  }
  uint8_t reg = 0;
  uint8_t value = 0;
  if (!parse_hex_byte(fields[1], reg)) {
    reject("register must be two upper-case hex digits or 'pit'", line, number, source);
  }
  if (!parse_hex_byte(fields[2], value)) {
    reject("value must be two upper-case hex digits", line, number, source);
  }
  return LogEntry::opl_write(time, reg, value);
}

}  // namespace

std::string to_string(const LogEntry& entry) {
  std::string line;
  if (entry.kind == LogEntry::Kind::kPitDivisor) {
    format_pit_divisor(std::back_inserter(line), entry.time, entry.divisor);
  } else {
    format_opl_write(std::back_inserter(line), entry.time, entry.reg, entry.value);
  }
  return line;
}

std::ostream& operator<<(std::ostream& out, const LogEntry& entry) {
  return out << to_string(entry);
}

// --- writing ---

TextLogWriter::TextLogWriter(std::ostream& out) : out_(&out), description_("text log stream") {
  // Before an append the buffer holds at most 65535 bytes, so one more line of up to 32 fits the
  // reserved 65568 without reallocation.
  buffer_.reserve(kFlushThreshold + kMaxLineLength);
}

TextLogWriter::TextLogWriter(const std::filesystem::path& file)
    : file_(std::make_unique<OutputTarget>(file, "text log")), description_(file_->description()) {
  buffer_.reserve(kFlushThreshold + kMaxLineLength);
}

TextLogWriter::~TextLogWriter() {
  if (file_) return;  // an unfinished file goes with its target
  try {
    write_pending();
    out_->flush();
  } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor must not throw
  }
}

void TextLogWriter::on_opl_write(platform::Ticks at, uint8_t reg, uint8_t value) {
  auto out = format_opl_write(std::back_inserter(buffer_), platform::to_pit_clocks(at), reg, value);
  *out = '\n';
  // Checked only after the newline is in, so each piece handed on ends at a line boundary.
  flush_if_full();
}

void TextLogWriter::on_pit_divisor(platform::Ticks at, uint16_t divisor) {
  auto out = format_pit_divisor(std::back_inserter(buffer_), platform::to_pit_clocks(at), divisor);
  *out = '\n';
  flush_if_full();
}

void TextLogWriter::on_finish(platform::Ticks /*at*/) {
  flush();
}

void TextLogWriter::flush() {
  write_pending();
  if (file_) return;  // written straight to the descriptor: nothing is held back
  out_->flush();
  // A stream records failure in its state, whereas OutputTarget::write() throws by itself.
  if (!*out_) throw std::runtime_error("cannot write " + description_);
}

void TextLogWriter::commit() {
  // Must come first: file_->commit() closes the target, and a write after that throws
  // std::logic_error.
  flush();
  if (file_) file_->commit();
}

void TextLogWriter::flush_if_full() {
  if (buffer_.size() >= kFlushThreshold) {
    write_pending();
    // out_ is null when the writer has a file.
    if (out_ != nullptr && !*out_) throw std::runtime_error("cannot write " + description_);
  }
}

void TextLogWriter::write_pending() {
  if (buffer_.empty()) return;
  if (file_) {
    file_->write(buffer_.data(), buffer_.size());
  } else {
    out_->write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  }
  buffer_.clear();  // keeps the capacity: no allocation for the next lines
}

// --- reading ---

TextLogError::TextLogError(std::string_view source, size_t line, const std::string& message)
    : std::runtime_error(std::string(source) + " line " + std::to_string(line) + ": " + message),
      line_(line) {}

std::vector<LogEntry> read_text_log(std::istream& in, std::string_view source) {
  std::vector<LogEntry> entries;
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    // Comments and blank lines count too, so error messages give the line's real position in the
    // log.
    ++number;
    const std::string_view text(line);
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || text[first] == '#') continue;
    entries.push_back(parse_line(text, number, source));
  }
  // Reaching the end also sets failbit, so only badbit tells a read error from a normal finish.
  if (in.bad()) throw std::runtime_error("cannot read " + std::string(source));
  return entries;
}

std::vector<LogEntry> read_text_log(const std::filesystem::path& file) {
  const std::string source = "text log '" + file.string() + "'";
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) throw std::runtime_error("cannot open " + source);
  return read_text_log(in, source);
}

}  // namespace fmres::formats
