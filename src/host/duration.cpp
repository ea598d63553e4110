#include "host/duration.h"

#include <cctype>

namespace fmres::host {

platform::Ticks pit_clocks_from_nanoseconds(uint64_t ns) {
  constexpr uint64_t kNsPerSecond = 1'000'000'000;
  // floor(ns * master / (12 * 1e9)) without overflow: whole seconds and the rest apart.
  const uint64_t whole = ns / kNsPerSecond;
  const uint64_t rest = ns % kNsPerSecond;
  const uint64_t a = whole * platform::kMasterHz;  // ticks in the whole seconds
  const uint64_t q = a / platform::kTicksPerPitClock;
  const uint64_t r = a % platform::kTicksPerPitClock;
  return q + (r * kNsPerSecond + rest * platform::kMasterHz) /
                 (platform::kTicksPerPitClock * kNsPerSecond);
}

std::optional<uint64_t> parse_duration_ns(std::string_view text, std::string_view default_unit) {
  size_t i = 0;
  uint64_t mantissa = 0;
  uint64_t scale = 1;  // 10^(fraction digits)
  bool digits = false;
  auto add_digit = [&](char c) -> bool {
    if (mantissa > (UINT64_MAX - 9) / 10) return false;
    mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
    digits = true;
    return true;
  };
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    if (!add_digit(text[i])) return std::nullopt;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
      if (scale >= 1'000'000'000 || !add_digit(text[i])) return std::nullopt;
      scale *= 10;
    }
  }
  if (!digits) return std::nullopt;
  std::string_view unit = text.substr(i);
  if (unit.empty()) unit = default_unit;
  uint64_t ns_per_unit = 0;
  if (unit == "us") {
    ns_per_unit = 1'000;
  } else if (unit == "ms") {
    ns_per_unit = 1'000'000;
  } else if (unit == "s") {
    ns_per_unit = 1'000'000'000;
  } else {
    return std::nullopt;
  }
  // Up to about 584 years; anything larger is not a duration anyone means.
  if (mantissa > UINT64_MAX / ns_per_unit) return std::nullopt;
  return mantissa * ns_per_unit / scale;
}

}  // namespace fmres::host
