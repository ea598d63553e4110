/*
 * Drives the chip through a port pair: the base port takes the register address and returns
 * status, and the data port takes the value. The board test sends its timer commands through the
 * same register write, so they get the same settling reads.
 */
#include "fm/chip_port.h"

#include "platform/interface/opl2_register_map.h"

namespace fmres::fm {

namespace {

constexpr uint8_t low_byte(uint16_t v) {
  return static_cast<uint8_t>(v & 0xFF);
}

// Registers and values of the board test (YM3812 timer registers).
constexpr uint16_t kMaskAndStopBoth = opl2::kTimer1Mask | opl2::kTimer2Mask;
constexpr uint16_t kStartTimer1Only = opl2::kTimer2Mask | opl2::kTimer1Start;
constexpr uint16_t kOverflowAtOnce = 0xFF;

// IRQ, timer 1, timer 2; bits 4-0 are not ours.
constexpr uint8_t kFlagBits = opl2::kStatusIrq | opl2::kStatusTimer1 | opl2::kStatusTimer2;
constexpr uint8_t kIrqAndTimer1 = opl2::kStatusIrq | opl2::kStatusTimer1;

}  // namespace

void ChipPort::discard_status_reads(int count) {
  for (int i = 0; i < count; ++i) {
    static_cast<void>(pc_.inp(chip_io_base_));
  }
}

void ChipPort::write_register(uint16_t reg, uint16_t value) {
  if (chip_io_base_ == 0) {
    return;  // no I/O base yet: the write has nowhere to go
  }
  pc_.outp(chip_io_base_, low_byte(reg));
  discard_status_reads(kReadsAfterAddress);
  pc_.outp(static_cast<uint16_t>(chip_io_base_ + opl2::kDataPort), low_byte(value));
  discard_status_reads(kReadsAfterData);
}

int16_t ChipPort::board_installed() {
  if (chip_io_base_ == 0) {
    return 0;
  }
  write_register(opl2::kTimerControl, kMaskAndStopBoth);
  // Needs its own write: while the flag reset bit is set, the chip ignores the mask and start
  // bits.
  write_register(opl2::kTimerControl, opl2::kTimerResetFlags);
  const uint8_t t1 = pc_.inp(chip_io_base_);
  // Loaded before the start bit, since the timer counts up from its preset; 0xFF overflows on the
  // first count.
  write_register(opl2::kTimer1Preset, kOverflowAtOnce);
  write_register(opl2::kTimerControl, kStartTimer1Only);
  discard_status_reads(kBoardTestWaitReads);
  const uint8_t t2 = pc_.inp(chip_io_base_);
  write_register(opl2::kTimerControl, kMaskAndStopBoth);
  write_register(opl2::kTimerControl, opl2::kTimerResetFlags);
  // With t1 = 0x06 and t2 = 0xC6, masking by 0xE0 gives 0 and 0xC0, so the result is 1; a port
  // that always reads 0xFF fails on t1.
  return ((t1 & kFlagBits) == 0 && (t2 & kFlagBits) == kIrqAndTimer1) ? 1 : 0;
}

}  // namespace fmres::fm
