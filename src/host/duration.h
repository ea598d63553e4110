// Durations as users write them ("250ms", "1.5s", "40us", "20m", "1:30") and their exact conversion
// to PIT clocks: floor(seconds * 14,318,180 / 12), so that 1 ms is 1193 clocks and 1.5 s is
// 1,789,772.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/devices/clock.h"

namespace fmres::host {

// PIT clocks in `nanoseconds`, truncated.
platform::Ticks pit_clocks_from_nanoseconds(uint64_t nanoseconds);

// Parses a decimal number with an optional fraction followed by a unit (us, ms or s; or the
// `default_unit` when the text has none and one is given). Returns nanoseconds, or nothing when the
// text is not such a duration.
std::optional<uint64_t> parse_duration_ns(std::string_view text,
                                          std::string_view default_unit = {});

// A duration option's value: seconds alone ("90", "1.5"), a number with a unit (us, ms, s, m for
// minutes, h for hours), or a clock reading M:SS or H:MM:SS, its seconds with a fraction if
// wanted ("1:30", "1:02:03.5"). Returns nanoseconds, or nothing when the text is none of these.
std::optional<uint64_t> parse_option_duration_ns(std::string_view text);

}  // namespace fmres::host
