// The master clock of one emulated PC. Only port accesses and idle waits move it; everything
// else the machine does takes no emulated time.
#pragma once

#include "platform/devices/clock.h"

namespace fmres::platform {

class MasterClock {
 public:
  Ticks now() const { return now_; }
  void advance(Ticks duration) { now_ += duration; }
  // Moves the clock forward to `t`; a time already passed leaves it where it is, since emulated
  // time never runs backwards.
  void advance_to(Ticks t) {
    if (t > now_) now_ = t;
  }

 private:
  Ticks now_ = 0;
};

}  // namespace fmres::platform
