// Real-mode far addresses: a 16-bit segment and a 16-bit offset naming one byte of the 1 MiB
// address space (segment * 16 + offset, wrapping at 1 MiB as on an 8086).
#pragma once

#include <cstdint>

namespace fmres::platform {

inline constexpr uint32_t kAddressSpace = 1u << 20;  // 1 MiB
inline constexpr uint32_t kAddressMask = kAddressSpace - 1;

struct FarPtr {
  uint16_t seg = 0;
  uint16_t off = 0;

  // The linear address this far address names, wrapped to 1 MiB.
  constexpr uint32_t linear() const { return ((uint32_t{seg} << 4) + off) & kAddressMask; }
  constexpr bool is_null() const { return seg == 0 && off == 0; }

  // Offset arithmetic as 16-bit code does it: the offset wraps inside its segment.
  constexpr FarPtr offset_by(int32_t delta) const {
    return FarPtr{seg, static_cast<uint16_t>(off + delta)};
  }

  // Linear arithmetic: the result is normalised (offset 0..15) and so carries into the segment.
  static constexpr FarPtr from_linear(uint32_t linear) {
    linear &= kAddressMask;
    return FarPtr{static_cast<uint16_t>(linear >> 4), static_cast<uint16_t>(linear & 0xF)};
  }
  constexpr FarPtr advanced(uint32_t delta) const { return from_linear(linear() + delta); }

  friend constexpr bool operator==(const FarPtr&, const FarPtr&) = default;
};

}  // namespace fmres::platform
