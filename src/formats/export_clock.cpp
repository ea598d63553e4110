/*
 * Checks that an export's events come in clock order, keeping the latest clock as the bound for
 * the next one.
 */
#include "formats/export_clock.h"

#include <stdexcept>

namespace fmres::formats {

void ExportClock::write(platform::Ticks at) {
  // Equal clocks pass, and after finish() a write at exactly the end clock is still accepted.
  if (at < last_ || (finished_ && at > last_)) {
    throw std::logic_error(name_ + ": register write at clock " + std::to_string(at) +
                           " out of order (last event at clock " + std::to_string(last_) + ")");
  }
  last_ = at;
}

void ExportClock::finish(platform::Ticks at) {
  if (at < last_) {
    throw std::logic_error(name_ + ": finished at clock " + std::to_string(at) +
                           " before the last write at clock " + std::to_string(last_));
  }
  last_ = at;
  finished_ = true;
}

}  // namespace fmres::formats
