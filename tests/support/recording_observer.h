// An observer that records everything the machine reports: every chip write the OPL2 accepted,
// every timer divisor and every finish, each with its clock. Given a list and a name, it also
// adds the name to the list at each chip write, so that tests can see the order in which several
// observers were called.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/devices/clock.h"
#include "platform/devices/machine_observer.h"

namespace fmres::testing {

struct OplWrite {
  platform::Ticks at;
  uint8_t reg;
  uint8_t value;
  friend bool operator==(const OplWrite&, const OplWrite&) = default;
};

struct DivisorWrite {
  platform::Ticks at;
  uint16_t divisor;
  friend bool operator==(const DivisorWrite&, const DivisorWrite&) = default;
};

class RecordingObserver final : public platform::MachineObserver {
 public:
  explicit RecordingObserver(std::vector<std::string>* order = nullptr, std::string name = {})
      : order_(order), name_(std::move(name)) {}
  void on_opl_write(platform::Ticks at, uint8_t reg, uint8_t value) override {
    opl_writes.push_back({at, reg, value});
    if (order_ != nullptr) order_->push_back(name_);
  }
  void on_pit_divisor(platform::Ticks at, uint16_t divisor) override {
    divisors.push_back({at, divisor});
  }
  void on_finish(platform::Ticks at) override { finished_at.push_back(at); }

  std::vector<OplWrite> opl_writes;
  std::vector<DivisorWrite> divisors;
  std::vector<platform::Ticks> finished_at;

 private:
  std::vector<std::string>* order_;
  std::string name_;
};

}  // namespace fmres::testing
