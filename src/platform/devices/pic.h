// The interrupt controller (8259) as far as this PC uses it: one line, IRQ0 from the timer,
// delivered as INT 8.
//
// A request sets the request bit; requests that come while one is pending merge into it. The
// request is delivered when the CPU's interrupt flag is set, IRQ0 is not in service and not
// masked; delivery moves it from "requested" to "in service". An end of interrupt (0x20 to port
// 0x20) clears the in-service bit. Port 0x21 holds the mask (bit 0 masks IRQ0).
#pragma once

#include <cstdint>

#include "platform/devices/clock.h"
#include "platform/devices/io_bus.h"

namespace fmres::platform {

class Pic final : public IoDevice {
 public:
  static constexpr uint16_t kCommandPort = 0x20;
  static constexpr uint16_t kMaskPort = 0x21;
  static constexpr uint8_t kEndOfInterrupt = 0x20;
  static constexpr uint8_t kIrq0Vector = 0x08;

  uint8_t read(uint16_t port, Ticks at) override;
  void write(uint16_t port, uint8_t value, Ticks at) override;

  // The timer's output: raises IRQ0. `count` requests that fell due together merge into one.
  void request_irq0(uint64_t count = 1);
  // True when a request would be delivered now if the CPU's interrupt flag were set.
  bool irq0_ready() const { return requested_ && accepts_irq0(); }
  // True when a new request would be delivered at once (not in service, not masked).
  bool accepts_irq0() const { return !in_service_ && (mask_ & 1) == 0; }
  // The CPU takes the interrupt: request cleared, in service set.
  void acknowledge_irq0();

  bool irq0_requested() const { return requested_; }
  bool irq0_in_service() const { return in_service_; }
  uint8_t mask() const { return mask_; }
  uint64_t requests() const { return requests_; }
  // Requests that came while an earlier one was still pending and so were merged into it.
  uint64_t merged_requests() const { return merged_; }

 private:
  bool requested_ = false;
  bool in_service_ = false;
  uint8_t mask_ = 0;
  bool read_in_service_ = false;  // OCW3 selects what port 0x20 reads: requests or in-service
  uint64_t requests_ = 0;
  uint64_t merged_ = 0;
};

}  // namespace fmres::platform
