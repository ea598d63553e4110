/*
 * Two writes to port 0x40 make up a divisor, and next_request_ is the single deadline that write()
 * and update() both move.
 */
#include "platform/devices/pit.h"

namespace fmres::platform {

namespace {
constexpr uint8_t kChannelBits = 0xC0;  // 00 = channel 0
constexpr uint8_t kAccessBits = 0x30;   // 11 = low byte then high byte
constexpr uint8_t kLowThenHigh = 0x30;
}  // namespace

Pit::Pit(Pic& pic, MachineObserver& observer) : pic_(pic), observer_(observer) {}

uint8_t Pit::read(uint16_t /*port*/, Ticks /*at*/) {
  return IoBus::kOpenBus;
}

void Pit::write(uint16_t port, uint8_t value, Ticks at) {
  // Raise what fell due under the old period first, because a new divisor overwrites
  // next_request_.
  update(at);
  if (port == kControlPort) {
    if ((value & kChannelBits) == 0 && (value & kAccessBits) == kLowThenHigh) {
      expect_high_byte_ = false;
    }
    return;
  }
  if (!expect_high_byte_) {
    low_byte_ = value;
    expect_high_byte_ = true;
    return;
  }
  expect_high_byte_ = false;
  divisor_ = static_cast<uint16_t>(low_byte_ | (value << 8));
  period_ = period_of(divisor_);
  next_request_ = at + period_;
  observer_.on_pit_divisor(at, divisor_);
}

void Pit::update(Ticks now) {
  if (now < next_request_) return;
  // With period 100 and next_request_ 500, now = 750 gives 3 requests and moves the deadline to
  // 800, past now.
  const Ticks due = (now - next_request_) / period_ + 1;
  pic_.request_irq0(due);
  next_request_ += due * period_;
}

}  // namespace fmres::platform
