// Sizes as users write them for limits: a whole number of bytes, or with a K, M or G suffix for
// KiB, MiB or GiB ("4096", "640K", "1G").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace fmres::host {

// Bytes, or nothing when the text is not such a size (or does not fit in 64 bits).
std::optional<uint64_t> parse_byte_size(std::string_view text);

}  // namespace fmres::host
