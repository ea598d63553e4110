/*
 * Formats numbers and far addresses for fault messages; hex() pads with zeros but does not cut
 * longer values.
 */
#include "platform/devices/machine_fault.h"

#include <cstdio>

namespace fmres::platform {

std::string hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
  return text;
}

std::string describe(FarPtr at) {
  return hex(at.seg, 4) + ":" + hex(at.off, 4);
}

}  // namespace fmres::platform
