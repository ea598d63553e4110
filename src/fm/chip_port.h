// The chip's two I/O ports: one register write with its settling delays, and the board test.
//
// Every register write of the driver passes through write_register. The settling delays are counted
// in status-port reads, never in measured time: on a real card each read takes a fixed bus time,
// and the emulated PC charges the same.
#pragma once

#include <cstdint>

#include "platform/interface/dos_platform.h"

namespace fmres::fm {

class ChipPort {
 public:
  // Status-port reads after the address write and after the data write of one register write.
  static constexpr int kReadsAfterAddress = 6;
  static constexpr int kReadsAfterData = 35;
  // Status-port reads that the board test spends waiting for timer 1 to overflow.
  static constexpr int kBoardTestWaitReads = 200;

  explicit ChipPort(platform::DosPlatform& pc) : pc_(pc) {}

  // The chip's I/O base. 0 until the cold initialisation names it; while it is 0 no access
  // reaches any port (ports 0 and 1 belong to the DMA controller, not to the chip).
  uint16_t chip_io_base() const { return chip_io_base_; }
  void set_chip_io_base(uint16_t port) { chip_io_base_ = port; }

  // (Documented as SNDOUTPUT.) Writes the low byte of `value` to the chip register named by the low
  // byte of `reg`: address write, 6 status reads, data write, 35 status reads. Checks nothing else.
  void write_register(uint16_t reg, uint16_t value);

  // Runs timer 1 once from preset 0xFF and reports whether the status byte showed exactly the
  // interrupt and timer 1 flags afterwards (and no flag before). 1 = a chip answered, else 0.
  // Leaves both timers masked and stopped with their flags reset, whatever the result.
  int16_t board_installed();

 private:
  void discard_status_reads(int count);

  platform::DosPlatform& pc_;
  uint16_t chip_io_base_ = 0;
};

}  // namespace fmres::fm
