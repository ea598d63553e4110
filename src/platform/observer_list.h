// Passes the machine's events on to every observer the host added, in the order they were added.
#pragma once

#include <vector>

#include "platform/devices/machine_observer.h"

namespace fmres::platform {

class ObserverList final : public MachineObserver {
 public:
  // Observers are added while the machine is set up, before it runs; null is rejected.
  void add(MachineObserver* observer);
  bool empty() const { return observers_.empty(); }
  // Events after clock `at` are not passed on, and a finish after it is reported at `at`: what
  // the observers write (audio, logs, exports) ends there whatever the machine does later.
  void set_horizon(Ticks at) { horizon_ = at; }
  Ticks horizon() const { return horizon_; }

  void on_opl_write(Ticks at, uint8_t reg, uint8_t value) override;
  void on_pit_divisor(Ticks at, uint16_t divisor) override;
  void on_finish(Ticks at) override;

 private:
  std::vector<MachineObserver*> observers_;
  Ticks horizon_ = ~Ticks{0};
};

}  // namespace fmres::platform
