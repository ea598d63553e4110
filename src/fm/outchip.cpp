#include "fm/outchip.h"

namespace fmres::fm {

namespace {

constexpr uint8_t low_byte(uint16_t v) {
  return static_cast<uint8_t>(v & 0xFF);
}

// Registers and values of the board test (YM3812 timer registers).
constexpr uint16_t kTimer1Preset = 0x02;
constexpr uint16_t kTimerControl = 0x04;
constexpr uint16_t kMaskAndStopBoth = 0x60;
constexpr uint16_t kResetFlags = 0x80;
constexpr uint16_t kStartTimer1Only = 0x21;
constexpr uint16_t kOverflowAtOnce = 0xFF;

constexpr uint8_t kFlagBits = 0xE0;  // IRQ, timer 1, timer 2; bits 4-0 are not ours
constexpr uint8_t kIrqAndTimer1 = 0xC0;

}  // namespace

void Outchip::discard_status_reads(int count) {
  for (int i = 0; i < count; ++i) {
    static_cast<void>(pc_.inp(genaddr_));
  }
}

void Outchip::SNDOUTPUT(uint16_t reg, uint16_t value) {
  if (genaddr_ == 0) {
    return;  // no I/O base yet: the write has nowhere to go
  }
  pc_.outp(genaddr_, low_byte(reg));
  discard_status_reads(kReadsAfterAddress);
  pc_.outp(static_cast<uint16_t>(genaddr_ + 1), low_byte(value));
  discard_status_reads(kReadsAfterData);
}

int16_t Outchip::BoardInstalled() {
  if (genaddr_ == 0) {
    return 0;
  }
  SNDOUTPUT(kTimerControl, kMaskAndStopBoth);
  SNDOUTPUT(kTimerControl, kResetFlags);
  const uint8_t t1 = pc_.inp(genaddr_);
  SNDOUTPUT(kTimer1Preset, kOverflowAtOnce);
  SNDOUTPUT(kTimerControl, kStartTimer1Only);
  discard_status_reads(kBoardTestWaitReads);
  const uint8_t t2 = pc_.inp(genaddr_);
  SNDOUTPUT(kTimerControl, kMaskAndStopBoth);
  SNDOUTPUT(kTimerControl, kResetFlags);
  return ((t1 & kFlagBits) == 0 && (t2 & kFlagBits) == kIrqAndTimer1) ? 1 : 0;
}

}  // namespace fmres::fm
