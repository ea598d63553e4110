// `fmres dos --live`'s machine: a DOS program on the guest CPU with the driver resident, run in
// steps up to the clock the audio device needs next. The program ends the run by exiting (its
// exit routine asks the core to stop), by a fault, or at the time cap.
#pragma once

#include <optional>

#include "live/runner.h"
#include "platform/x86/core.h"
#include "service/resident_driver.h"

namespace fmres::live {

class GuestRunner final : public MachineRunner {
 public:
  // The machine, its driver and its core belong to the caller and outlive the runner; the
  // program is loaded and ready to run from the CPU's registers.
  GuestRunner(platform::Pc& pc, service::ResidentDriver& driver, platform::X86Core& core,
              platform::Ticks cap)
      : pc_(pc), driver_(driver), core_(core), cap_(cap) {}

  platform::Pc& pc() override { return pc_; }
  bool finished() const override { return result_.has_value(); }
  void step(platform::Ticks limit) override;
  void capture(LiveSnapshot& out) override { capture_driver_state(driver_, out); }

  // How the core's run ended (kStopped or kCapReached); nothing when it ended by a quit or a
  // fault, or has not ended.
  const std::optional<platform::GuestRunResult>& result() const { return result_; }

 private:
  platform::Pc& pc_;
  service::ResidentDriver& driver_;
  platform::X86Core& core_;
  platform::Ticks cap_;
  std::optional<platform::GuestRunResult> result_;
};

}  // namespace fmres::live
