// Small pieces the platform tests share: a client to run as, the observer that records what the
// machine reports, and the chip's register-write sequence as the driver makes it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/devices/clock.h"
#include "platform/interface/program_image.h"
#include "platform/pc.h"
#include "support/recording_observer.h"

namespace fmres::testing {

inline platform::ProgramImage small_client() {
  platform::ProgramImage image;
  image.code_bytes = 0x100;
  image.initialised_data = {1, 2, 3};
  image.zeroed_data_bytes = 0x20;
  image.stack_bytes = 0x400;
  return image;
}

// One chip register write with the driver's settling reads: address, 6 status reads, data, 35
// status reads.
inline void write_chip_register(platform::Pc& pc, uint8_t reg, uint8_t value,
                                uint16_t base = 0x388) {
  pc.outp(base, reg);
  for (int i = 0; i < 6; ++i) pc.inp(base);
  pc.outp(static_cast<uint16_t>(base + 1), value);
  for (int i = 0; i < 35; ++i) pc.inp(base);
}

// Programs PIT channel 0 as the timer service does; returns the clock of the high-byte write.
inline platform::Ticks program_timer(platform::Pc& pc, uint16_t divisor) {
  pc.outp(0x43, 0x36);
  pc.outp(0x40, static_cast<uint8_t>(divisor));
  const platform::Ticks high_byte_at = pc.now();
  pc.outp(0x40, static_cast<uint8_t>(divisor >> 8));
  return high_byte_at;
}

}  // namespace fmres::testing
