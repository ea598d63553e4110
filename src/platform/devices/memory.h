// The 1 MiB real-mode memory of the emulated PC, with the fixed places that the BIOS and the
// interrupt system use: the interrupt vector table at 0000:0000 and the BIOS data area at
// 0040:0000.
//
// The ROM, F0000-FFFFF, holds the entry stubs of the host routines (BIOS, DOS, the core's return
// stub). Once the machine has booted (protect_rom(), at the end of the PC's power-on), writes to
// it are dropped, whoever makes them: the CPU (the x86 core applies the rule in its own memory
// handler) and host code alike, so that a file read, a copy or a result byte that a program aims
// at the ROM cannot replace a routine's entry. Firmware places its stubs through load_rom(), the
// one path that writes there afterwards.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/interface/far_ptr.h"

namespace fmres::platform {

// Conventional memory, where DOS and its programs live, ends at 640 KiB (segment A000), where
// video memory and the adapters' ROMs begin.
inline constexpr uint16_t kConventionalMemoryEnd = 0xA000;  // segment
inline constexpr uint32_t kConventionalMemoryBytes = uint32_t{kConventionalMemoryEnd} * 16;
inline constexpr uint16_t kConventionalMemoryKiB = kConventionalMemoryBytes / 1024;

// The read-only ROM: its segment, where the entry stubs of host routines sit, and its first byte.
inline constexpr uint16_t kRomSegment = 0xF000;
inline constexpr uint32_t kRomStart = uint32_t{kRomSegment} * 16;

// The BIOS data area, where the BIOS keeps its state for programs to read.
inline constexpr uint16_t kBiosDataSegment = 0x0040;
inline constexpr FarPtr kEquipmentList{kBiosDataSegment, 0x0010};  // word, as INT 11h returns it
inline constexpr FarPtr kMemorySizeKiB{kBiosDataSegment, 0x0013};  // word, as INT 12h returns it
inline constexpr FarPtr kShiftFlags{kBiosDataSegment, 0x0017};
inline constexpr FarPtr kFloppyStatus{kBiosDataSegment, 0x0041};  // of the last disk operation
inline constexpr FarPtr kVideoMode{kBiosDataSegment, 0x0049};
inline constexpr FarPtr kScreenColumns{kBiosDataSegment, 0x004A};   // word
inline constexpr FarPtr kCursorPosition{kBiosDataSegment, 0x0050};  // page 0: column, row
inline constexpr FarPtr kCursorShape{kBiosDataSegment, 0x0060};     // word
inline constexpr FarPtr kActivePage{kBiosDataSegment, 0x0062};
// The time-of-day count (ticks since midnight, a dword) and the flag that the timer handler sets
// when the count passes midnight.
inline constexpr FarPtr kTimeOfDay{kBiosDataSegment, 0x006C};
inline constexpr FarPtr kMidnightFlag{kBiosDataSegment, 0x0070};
inline constexpr FarPtr kHardDiskStatus{kBiosDataSegment, 0x0074};  // of the last disk operation
inline constexpr FarPtr kScreenLastRow{kBiosDataSegment, 0x0084};   // rows less one

class Memory {
 public:
  Memory();

  uint8_t read(uint32_t linear) const { return bytes_[linear & kAddressMask]; }
  void write(uint32_t linear, uint8_t value) {
    linear &= kAddressMask;
    if (linear < rom_start_) bytes_[linear] = value;
  }
  uint8_t read(FarPtr at) const { return read(at.linear()); }
  void write(FarPtr at, uint8_t value) { write(at.linear(), value); }

  // Words and dwords are little-endian. Their bytes follow each other inside the segment (the
  // offset wraps at 64 KiB), as the 8086 fetches them.
  uint16_t read_word(FarPtr at) const;
  void write_word(FarPtr at, uint16_t value);
  uint32_t read_dword(FarPtr at) const;
  void write_dword(FarPtr at, uint32_t value);
  // A far pointer as stored in memory: offset word, then segment word.
  FarPtr read_far_ptr(FarPtr at) const;
  void write_far_ptr(FarPtr at, FarPtr value);

  // Blocks run through linear addresses (so they may be larger than a segment), wrapping at 1 MiB.
  void write_bytes(FarPtr at, std::span<const uint8_t> data);
  void read_bytes(FarPtr at, std::span<uint8_t> out) const;
  void fill(FarPtr at, uint32_t count, uint8_t value);
  // From now on writes to the ROM are dropped (the machine has booted).
  void protect_rom() { rom_start_ = kRomStart; }
  // Firmware's path: writes `data` even into a protected ROM (the entry stubs of host routines).
  void load_rom(FarPtr at, std::span<const uint8_t> data);
  // The whole address space at once, for hosts that compare snapshots of the machine's memory.
  std::span<const uint8_t> bytes() const { return bytes_; }
  // The same, writable, for the x86 core's memory handler (kAddressSpace bytes).
  uint8_t* data() { return bytes_.data(); }

  // The interrupt vector table: vector n at 0000:(4 * n).
  FarPtr interrupt_vector(uint8_t number) const { return read_far_ptr(vector_slot(number)); }
  void set_interrupt_vector(uint8_t number, FarPtr handler) {
    write_far_ptr(vector_slot(number), handler);
  }

 private:
  static constexpr FarPtr vector_slot(uint8_t number) {
    return FarPtr{0, static_cast<uint16_t>(number * 4u)};
  }

  std::vector<uint8_t> bytes_;          // kAddressSpace bytes, allocated once with the machine
  uint32_t rom_start_ = kAddressSpace;  // writes from here on are dropped
};

}  // namespace fmres::platform
