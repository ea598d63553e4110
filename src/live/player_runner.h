// `fmres play`'s machine: the driver and a MIDI song played by the host player, as a DOS client
// would play it, with the live commands made as that client's service calls.
#pragma once

#include <cstdint>
#include <span>

#include "host/machine.h"
#include "host/player.h"
#include "live/runner.h"

namespace fmres::live {

class PlayerRunner final : public MachineRunner {
 public:
  // Throws std::invalid_argument for a song too big for the client's memory.
  PlayerRunner(std::span<const uint8_t> song, const platform::PcSettings& machine,
               const host::PlayOptions& play);

  platform::Pc& pc() override { return machine_.pc(); }
  void start() override { player_.start(); }
  bool finished() const override { return player_.finished(); }
  void step(platform::Ticks limit) override { player_.step(limit); }
  void command(LiveCommand command) override;
  void quit() override;
  void capture(LiveSnapshot& out) override;

  host::Machine& machine() { return machine_; }
  const host::PlayReport& report() const { return player_.report(); }

 private:
  host::Machine machine_;
  host::Player player_;
};

}  // namespace fmres::live
