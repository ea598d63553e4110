/*
 * Turns size text into a byte count and back, both directions walking one table of power-of-1024
 * units.
 */
#include "host/byte_size.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <utility>

namespace fmres::host {

namespace {

struct Unit {
  char letter;
  const char* name;
  uint64_t bytes;
};

// Largest first, because describe_byte_size takes the first unit that divides evenly: in the
// reverse order 1 GiB would read as 1048576 KiB.
constexpr std::array<Unit, 3> kUnits{{
    {'G', "GiB", uint64_t{1} << 30},
    {'M', "MiB", uint64_t{1} << 20},
    {'K', "KiB", uint64_t{1} << 10},
}};

}  // namespace

std::optional<uint64_t> parse_byte_size(std::string_view text) {
  uint64_t count = 0;
  const char* end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data(), end, count);
  if (error != std::errc{} || rest == text.data()) return std::nullopt;
  const std::string_view suffix(rest, static_cast<size_t>(end - rest));
  if (suffix.empty()) return count;
  for (const Unit& unit : kUnits) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(suffix[0])));
    if (letter != unit.letter || (suffix.size() != 1 && suffix.substr(1) != "iB")) continue;
    // Dividing the limit avoids a wrapped product: for G the largest count is 2^34 - 1, so
    // 17179869184G yields nothing.
    if (count > std::numeric_limits<uint64_t>::max() / unit.bytes) return std::nullopt;
    return count * unit.bytes;
  }
  return std::nullopt;
}

std::string describe_byte_size(uint64_t bytes) {
  for (const Unit& unit : kUnits) {
    // Zero divides by every unit, so without the first test it would read as 0 GiB.
    if (bytes != 0 && bytes % unit.bytes == 0)
      return fmt::format("{} {}", bytes / unit.bytes, unit.name);
  }
  return fmt::format("{} bytes", bytes);
}

}  // namespace fmres::host
