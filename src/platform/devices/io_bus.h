// The I/O port space of the emulated PC. Devices claim port ranges; a port that no device claims
// reads 0xFF and ignores writes, as an open ISA bus does.
//
// Every access happens at the current clock and then advances it by the bus's I/O time; after
// each access the bus tells its listener (the machine), which brings the timer up to date and
// takes a pending hardware interrupt if the interrupt flag allows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/devices/clock.h"
#include "platform/devices/master_clock.h"

namespace fmres::platform {

class IoDevice {
 public:
  // `at` is the clock of the access (before the bus advances it).
  virtual uint8_t read(uint16_t port, Ticks at) = 0;
  virtual void write(uint16_t port, uint8_t value, Ticks at) = 0;

 protected:
  ~IoDevice() = default;
};

class IoListener {
 public:
  virtual void after_io() = 0;

 protected:
  ~IoListener() = default;
};

class IoBus {
 public:
  static constexpr std::size_t kMaxClaims = 16;
  static constexpr uint8_t kOpenBus = 0xFF;

  IoBus(MasterClock& clock, Ticks io_time);
  IoBus(const IoBus&) = delete;
  IoBus& operator=(const IoBus&) = delete;

  // Gives ports [first, first + count) to `device`. Overlapping claims are a MachineFault.
  void attach(IoDevice& device, uint16_t first, uint16_t count);
  void set_listener(IoListener* listener) { listener_ = listener; }

  uint8_t read(uint16_t port);
  void write(uint16_t port, uint8_t value);

  Ticks io_time() const { return io_time_; }
  uint64_t reads() const { return reads_; }
  uint64_t writes() const { return writes_; }

 private:
  struct Claim {
    uint32_t first = 0;
    uint32_t end = 0;  // one past the last port
    IoDevice* device = nullptr;
  };

  IoDevice* device_at(uint16_t port) const;
  void finish_access();

  MasterClock& clock_;
  Ticks io_time_;
  IoListener* listener_ = nullptr;
  std::array<Claim, kMaxClaims> claims_{};
  std::size_t claim_count_ = 0;
  uint64_t reads_ = 0;
  uint64_t writes_ = 0;
};

}  // namespace fmres::platform
