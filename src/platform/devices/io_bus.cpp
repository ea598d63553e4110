/*
 * Routes each port access to the device whose claim covers the port, searching a table that
 * attach() keeps free of overlaps, so at most one claim can match. Reads and writes both end in
 * finish_access(), which charges the I/O time.
 */
#include "platform/devices/io_bus.h"

#include "platform/devices/machine_fault.h"

namespace fmres::platform {

IoBus::IoBus(MasterClock& clock, Ticks io_time) : clock_(clock), io_time_(io_time) {}

void IoBus::attach(IoDevice& device, uint16_t first, uint16_t count) {
  // Held in 32 bits so that a range may reach the last port: 0xFFFF with count 1 ends at 0x10000
  // and passes, count 2 faults.
  const uint32_t end = uint32_t{first} + count;
  if (count == 0 || end > 0x10000) {
    throw MachineFault("bad port range " + hex(first, 4) + "h+" + std::to_string(count));
  }
  for (std::size_t i = 0; i < claim_count_; ++i) {
    if (first < claims_[i].end && claims_[i].first < end) {
      throw MachineFault("port " + hex(first, 4) + "h range is already claimed by another device");
    }
  }
  if (claim_count_ == kMaxClaims) throw MachineFault("too many device port ranges");
  claims_[claim_count_++] = Claim{first, end, &device};
}

IoDevice* IoBus::device_at(uint16_t port) const {
  for (std::size_t i = 0; i < claim_count_; ++i) {
    if (port >= claims_[i].first && port < claims_[i].end) return claims_[i].device;
  }
  return nullptr;
}

void IoBus::finish_access() {
  // The clock moves first, so the listener runs at the time after the access.
  clock_.advance(io_time_);
  if (listener_ != nullptr) listener_->after_io();
}

uint8_t IoBus::read(uint16_t port) {
  ++reads_;
  IoDevice* device = device_at(port);
  const uint8_t value = device != nullptr ? device->read(port, clock_.now()) : kOpenBus;
  finish_access();
  return value;
}

void IoBus::write(uint16_t port, uint8_t value) {
  ++writes_;
  if (IoDevice* device = device_at(port)) device->write(port, value, clock_.now());
  finish_access();
}

}  // namespace fmres::platform
