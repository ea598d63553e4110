/*
 * Runs the guest core in steps and keeps the result that ends the run.
 */
#include "live/guest_runner.h"

namespace fmres::live {

void GuestRunner::step(platform::Ticks limit) {
  const platform::GuestRunResult result = core_.run(cap_, limit);
  // A paused run leaves result_ unset, so finished() stays false and stepping goes on.
  if (result.end != platform::GuestRunResult::End::kPaused) result_ = result;
}

}  // namespace fmres::live
