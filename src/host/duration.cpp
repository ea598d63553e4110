#include "host/duration.h"

#include <cctype>
#include <charconv>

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

namespace {

// Scripts keep to us, ms and s (their format is fixed); options also take minutes and hours.
std::optional<uint64_t> parse_number_and_unit(std::string_view text, std::string_view default_unit,
                                              bool allow_long_units) {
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
  } else if (unit == "m" && allow_long_units) {
    ns_per_unit = 60'000'000'000;
  } else if (unit == "h" && allow_long_units) {
    ns_per_unit = 3'600'000'000'000;
  } else {
    return std::nullopt;
  }
  // Up to about 584 years; anything larger is not a duration anyone means.
  if (mantissa > UINT64_MAX / ns_per_unit) return std::nullopt;
  return mantissa * ns_per_unit / scale;
}

// A whole number of at most two digits below 60: the minutes or seconds field of a clock reading.
std::optional<uint64_t> clock_field(std::string_view text) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text.size() > 2 || ec != std::errc{} || end != text.data() + text.size() ||
      value >= 60) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<uint64_t> parse_duration_ns(std::string_view text, std::string_view default_unit) {
  return parse_number_and_unit(text, default_unit, false);
}

std::optional<uint64_t> parse_option_duration_ns(std::string_view text) {
  const size_t last_colon = text.rfind(':');
  if (last_colon == std::string_view::npos) return parse_number_and_unit(text, "s", true);
  // The seconds field: two digits (below 60) and an optional fraction, no unit.
  const std::string_view seconds_text = text.substr(last_colon + 1);
  const size_t dot = seconds_text.find('.');
  if (!clock_field(seconds_text.substr(0, dot)) ||
      seconds_text.find_first_not_of("0123456789.") != std::string_view::npos) {
    return std::nullopt;
  }
  const auto seconds = parse_number_and_unit(seconds_text, "s", false);
  if (!seconds) return std::nullopt;
  std::string_view rest = text.substr(0, last_colon);
  uint64_t minutes = 0;
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos) {
    // M:SS: the minutes may run past an hour ("90:00").
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), minutes);
    if (rest.empty() || ec != std::errc{} || end != rest.data() + rest.size()) return std::nullopt;
  } else {
    uint64_t hours = 0;
    const std::string_view hours_text = rest.substr(0, colon);
    const auto [end, ec] =
        std::from_chars(hours_text.data(), hours_text.data() + hours_text.size(), hours);
    const auto minute_field = clock_field(rest.substr(colon + 1));
    if (hours_text.empty() || ec != std::errc{} || end != hours_text.data() + hours_text.size() ||
        !minute_field || hours > 1'000'000) {
      return std::nullopt;
    }
    minutes = hours * 60 + *minute_field;
  }
  constexpr uint64_t kNsPerMinute = 60'000'000'000;
  if (minutes > (UINT64_MAX - *seconds) / kNsPerMinute) return std::nullopt;
  return minutes * kNsPerMinute + *seconds;
}

}  // namespace fmres::host
