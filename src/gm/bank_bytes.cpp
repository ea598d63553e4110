/*
 * Gives bounds-checked access to a bank file's bytes, with failures thrown as BankError under the
 * source's name, and decodes zero-terminated or space-padded text fields.
 */
#include "gm/bank_bytes.h"

#include <fmt/format.h>

namespace fmres::gm {

std::span<const uint8_t> BankBytes::take(size_t at, size_t count, std::string_view what) const {
  // Testing `at` first keeps the subtraction from wrapping; with 100 bytes, at 96 and count 8
  // fails because 8 > 4.
  if (at > bytes_.size() || count > bytes_.size() - at) {
    fail(fmt::format("{} is truncated (it needs bytes {} to {}, the file has {})", what, at,
                     at + count - 1, bytes_.size()));
  }
  return bytes_.subspan(at, count);
}

void BankBytes::fail(std::string_view message) const {
  throw BankError(fmt::format("{}: {}", source_, message));
}

std::string text_field(std::span<const uint8_t> field) {
  std::string text;
  for (uint8_t c : field) {
    if (c == 0) break;
    text.push_back(static_cast<char>(c));
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace fmres::gm
