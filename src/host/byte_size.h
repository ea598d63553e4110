// Sizes given on the command line: a count of bytes, or with a K, M or G suffix (also KiB, MiB,
// GiB), which count in powers of 1024 as memory does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fmres::host {

// The size `text` names ("65536", "64K", "64M", "1GiB"), or nothing when it names none (or one past
// 2^64 - 1).
std::optional<uint64_t> parse_byte_size(std::string_view text);

// `bytes` as people read it: "64 MiB", "1536 KiB", "100 bytes".
std::string describe_byte_size(uint64_t bytes);

}  // namespace fmres::host
