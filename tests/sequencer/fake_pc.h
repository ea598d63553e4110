// A bare PC for sequencer tests: 1 MiB of memory, an interrupt vector table, routines by address
// and a record of port writes. It keeps no time and raises no interrupts.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/interface/dos_platform.h"

namespace fmres::testing {

// Backs the platform interface with plain containers, so code under test runs synchronously and a
// test can inspect the effects. Memory access goes through peek and poke, and the interrupt
// vectors live in that same memory. Routines sit apart in a map, so a test must define one before
// a call can reach it.
class FakePc : public platform::DosPlatform {
 public:
  struct PortWrite {
    uint16_t port;
    uint8_t value;
    friend bool operator==(const PortWrite&, const PortWrite&) = default;
  };

  FakePc() : memory_(platform::kAddressSpace, 0) {}

  uint8_t inp(uint16_t /*port*/) override { return 0xFF; }
  void outp(uint16_t port, uint8_t value) override { port_writes.push_back({port, value}); }

  platform::Registers& registers() override { return registers_; }

  uint8_t peek(platform::FarPtr at) override { return memory_[at.linear()]; }
  void poke(platform::FarPtr at, uint8_t value) override { memory_[at.linear()] = value; }
  // Copies upward one byte at a time, so where dst overlaps src one byte higher, the first byte is
  // repeated through the range.
  void copy(platform::FarPtr dst, platform::FarPtr src, uint16_t n) override {
    for (uint16_t i = 0; i < n; ++i) {
      poke(dst.offset_by(i), peek(src.offset_by(i)));
    }
  }

  // Returns the flags as they were before the clear, so nested sections put back the outer state
  // instead of always enabling interrupts.
  uint16_t save_flags_and_disable() override {
    const uint16_t saved = registers_.flags;
    registers_.flags &= static_cast<uint16_t>(~platform::kFlagInterrupt);
    return saved;
  }
  void restore_flags(uint16_t saved) override { registers_.flags = saved; }
  void disable_interrupts() override {
    registers_.flags &= static_cast<uint16_t>(~platform::kFlagInterrupt);
  }
  void enable_interrupts() override { registers_.flags |= platform::kFlagInterrupt; }

  // Keyed by linear address, so different segment:offset pairs for the same byte find the same
  // routine; defining one again replaces it.
  void define_routine(platform::FarPtr at, platform::Routine routine) override {
    routines_[at.linear()] = std::move(routine);
  }
  // Runs the routine directly on the caller's stack and leaves the flags register alone; an
  // undefined address throws.
  void call_as_interrupt(platform::FarPtr routine) override {
    const auto found = routines_.find(routine.linear());
    if (found == routines_.end()) {
      throw std::runtime_error("no routine at the called address");
    }
    found->second();
  }

  // Entries are four bytes, low byte first, offset before segment: vector 8 has its offset at
  // 32-33 and its segment at 34-35.
  platform::FarPtr get_vector(uint8_t number) override {
    const platform::FarPtr entry{0, static_cast<uint16_t>(number * 4)};
    return {static_cast<uint16_t>(peek(entry.offset_by(2)) | peek(entry.offset_by(3)) << 8),
            static_cast<uint16_t>(peek(entry) | peek(entry.offset_by(1)) << 8)};
  }
  void set_vector(uint8_t number, platform::FarPtr handler) override {
    const platform::FarPtr entry{0, static_cast<uint16_t>(number * 4)};
    poke(entry, static_cast<uint8_t>(handler.off));
    poke(entry.offset_by(1), static_cast<uint8_t>(handler.off >> 8));
    poke(entry.offset_by(2), static_cast<uint8_t>(handler.seg));
    poke(entry.offset_by(3), static_cast<uint8_t>(handler.seg >> 8));
  }
  void stay_resident(uint8_t /*exit_code*/, uint16_t /*paragraphs*/) override {}

  // Copies bytes to a linear address, wrapping at 1 MiB.
  void load(uint32_t linear, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      memory_[(linear + i) & platform::kAddressMask] = bytes[i];
    }
  }

  std::vector<PortWrite> port_writes;

 private:
  std::vector<uint8_t> memory_;
  platform::Registers registers_{};
  std::map<uint32_t, platform::Routine> routines_;
};

}  // namespace fmres::testing
