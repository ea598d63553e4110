// Little-endian fields and appends for the binary exports (VGM, DRO) that build their file in a
// byte vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace fmres::formats {

inline void put_u16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void put_u32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  put_u16(out, at, v & 0xFFFF);
  put_u16(out, at + 2, v >> 16);
}

// Grows `out` and copies `bytes` into the new room. (vector::insert at the end reads, to GCC 12's
// bounds analysis at -O3, as a move past a header of known size, and warns.)
inline void append_bytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  const size_t at = out.size();
  out.resize(at + bytes.size());
  std::memcpy(out.data() + at, bytes.data(), bytes.size());
}

}  // namespace fmres::formats
