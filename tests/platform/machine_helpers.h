// Small pieces the platform tests share: a client to run as, an observer that records what the
// machine reports, and the chip's register-write sequence as the driver makes it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/devices/clock.h"
#include "platform/devices/machine_observer.h"
#include "platform/interface/program_image.h"
#include "platform/pc.h"

namespace fmres::platform::testing {

inline ProgramImage small_client() {
  ProgramImage image;
  image.code_bytes = 0x100;
  image.initialised_data = {1, 2, 3};
  image.zeroed_data_bytes = 0x20;
  image.stack_bytes = 0x400;
  return image;
}

struct OplWrite {
  Ticks at;
  uint8_t reg;
  uint8_t value;
  friend bool operator==(const OplWrite&, const OplWrite&) = default;
};

struct DivisorWrite {
  Ticks at;
  uint16_t divisor;
  friend bool operator==(const DivisorWrite&, const DivisorWrite&) = default;
};

class RecordingObserver final : public MachineObserver {
 public:
  explicit RecordingObserver(std::vector<std::string>* order = nullptr, std::string name = {})
      : order_(order), name_(std::move(name)) {}
  void on_opl_write(Ticks at, uint8_t reg, uint8_t value) override {
    opl_writes.push_back({at, reg, value});
    if (order_ != nullptr) order_->push_back(name_);
  }
  void on_pit_divisor(Ticks at, uint16_t divisor) override { divisors.push_back({at, divisor}); }
  void on_finish(Ticks at) override { finished_at.push_back(at); }

  std::vector<OplWrite> opl_writes;
  std::vector<DivisorWrite> divisors;
  std::vector<Ticks> finished_at;

 private:
  std::vector<std::string>* order_;
  std::string name_;
};

// One chip register write with the driver's settling reads: address, 6 status reads, data, 35
// status reads.
inline void write_chip_register(Pc& pc, uint8_t reg, uint8_t value, uint16_t base = 0x388) {
  pc.outp(base, reg);
  for (int i = 0; i < 6; ++i) pc.inp(base);
  pc.outp(static_cast<uint16_t>(base + 1), value);
  for (int i = 0; i < 35; ++i) pc.inp(base);
}

// Programs PIT channel 0 as the timer service does; returns the clock of the high-byte write.
inline Ticks program_timer(Pc& pc, uint16_t divisor) {
  pc.outp(0x43, 0x36);
  pc.outp(0x40, static_cast<uint8_t>(divisor));
  const Ticks high_byte_at = pc.now();
  pc.outp(0x40, static_cast<uint8_t>(divisor >> 8));
  return high_byte_at;
}

}  // namespace fmres::platform::testing
