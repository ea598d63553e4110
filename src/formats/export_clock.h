// The clock of a timed export (VGM, DRO): register writes arrive in clock order, none after the
// run's end, and the end does not come before the last write. The machine guarantees all of this,
// so a break is a fault in the caller and throws std::logic_error.
#pragma once

#include <string>

#include "platform/devices/clock.h"

namespace fmres::formats {

class ExportClock {
 public:
  // `name` names the file in messages ("VGM file 'song.vgm'").
  explicit ExportClock(std::string name) : name_(std::move(name)) {}

  // A register write at `at`: not before the last event, and not after the end.
  void write(platform::Ticks at);
  // The end of the run at `at`: not before the last write.
  void finish(platform::Ticks at);
  // The clock of the end once the run has ended; until then, of the last write.
  platform::Ticks end() const { return last_; }

 private:
  std::string name_;
  platform::Ticks last_ = 0;
  bool finished_ = false;
};

}  // namespace fmres::formats
