// Bounds-checked reading of a bank file's bytes: every read past the end throws a BankError that
// names the file, the item being read and the byte where it ran out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "gm/bank.h"

namespace fmres::gm {

class BankBytes {
 public:
  BankBytes(std::span<const uint8_t> bytes, std::string_view source)
      : bytes_(bytes), source_(source) {}

  size_t size() const { return bytes_.size(); }
  const std::string& source() const { return source_; }

  // The `count` bytes at `at`, which hold `what` (e.g. "instrument 17"); throws when they run
  // past the end.
  std::span<const uint8_t> take(size_t at, size_t count, std::string_view what) const;

  // A BankError "<source>: <message>".
  [[noreturn]] void fail(std::string_view message) const;

 private:
  std::span<const uint8_t> bytes_;
  std::string source_;
};

inline uint16_t le16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
inline uint16_t be16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}
// A fixed-size text field: up to the first NUL, trailing spaces dropped.
std::string text_field(std::span<const uint8_t> field);

}  // namespace fmres::gm
