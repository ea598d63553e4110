// A fake PC for the FM driver's tests: it logs every port access in order, answers port reads
// from a programmable function, and decodes the log into chip register writes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "platform/interface/dos_platform.h"

namespace fmres::testing {

struct PortAccess {
  enum class Kind { kIn, kOut };
  Kind kind;
  uint16_t port;
  uint8_t value;  // written, or returned by the read
  friend bool operator==(const PortAccess&, const PortAccess&) = default;
};

// Readable failure messages: "in 388=C0", "out 389=FF".
inline void PrintTo(const PortAccess& a, std::ostream* os) {
  *os << (a.kind == PortAccess::Kind::kIn ? "in " : "out ") << std::hex << a.port << '='
      << int{a.value} << std::dec;
}

inline PortAccess In(uint16_t port, uint8_t value = 0) {
  return {PortAccess::Kind::kIn, port, value};
}
inline PortAccess Out(uint16_t port, uint8_t value) {
  return {PortAccess::Kind::kOut, port, value};
}

struct RegWrite {
  uint8_t reg;
  uint8_t value;
  friend bool operator==(const RegWrite&, const RegWrite&) = default;
};

inline void PrintTo(const RegWrite& w, std::ostream* os) {
  *os << std::hex << "[" << int{w.reg} << "]=" << int{w.value} << std::dec;
}

class RecordingPlatform final : public platform::DosPlatform {
 public:
  static constexpr uint16_t kBase = 0x388;

  // Answers every port read. By default a chip at kBase whose timer 1 overflows at once: the
  // status shows IRQ and timer 1 (0xC0) from the start of timer 1 (0x21 to register 0x04) until
  // a flag reset (bit 7 to register 0x04).
  std::function<uint8_t(uint16_t port)> read_value = [this](uint16_t) { return running_status_; };
  std::vector<PortAccess> log;

  uint8_t inp(uint16_t port) override {
    const uint8_t v = read_value(port);
    log.push_back(In(port, v));
    return v;
  }
  void outp(uint16_t port, uint8_t value) override {
    log.push_back(Out(port, value));
    if (port == kBase) selected_ = value;
    if (port == kBase + 1 && selected_ == 0x04) {
      if ((value & 0x80) != 0) {
        running_status_ = 0;
      } else if (value == 0x21) {
        running_status_ = 0xC0;
      }
    }
  }

  platform::Registers& registers() override { return regs_; }
  uint8_t peek(platform::FarPtr) override { return 0; }
  void poke(platform::FarPtr, uint8_t) override {}
  void copy(platform::FarPtr, platform::FarPtr, uint16_t) override {}
  uint16_t save_flags_and_disable() override { return regs_.flags; }
  void restore_flags(uint16_t) override {}
  void disable_interrupts() override {}
  void enable_interrupts() override {}
  void define_routine(platform::FarPtr, platform::Routine) override {}
  void call_as_interrupt(platform::FarPtr) override {}
  platform::FarPtr get_vector(uint8_t) override { return {}; }
  void set_vector(uint8_t, platform::FarPtr) override {}
  void stay_resident(uint8_t, uint16_t) override {}

  // Chip register writes in the log: each data-port write paired with the address write before
  // it (the chip's register select persists, as on the card).
  std::vector<RegWrite> register_writes(uint16_t base = kBase) const {
    std::vector<RegWrite> writes;
    uint8_t selected = 0;
    for (const PortAccess& a : log) {
      if (a.kind != PortAccess::Kind::kOut) continue;
      if (a.port == base) selected = a.value;
      if (a.port == base + 1) writes.push_back({selected, a.value});
    }
    return writes;
  }

  // The last value written to every register, -1 where none was written.
  std::array<int, 256> register_image(uint16_t base = kBase) const {
    std::array<int, 256> image;
    image.fill(-1);
    for (const RegWrite& w : register_writes(base)) image[w.reg] = w.value;
    return image;
  }

  void clear() { log.clear(); }

 private:
  platform::Registers regs_;
  uint8_t selected_ = 0;
  uint8_t running_status_ = 0;
};

}  // namespace fmres::testing
