// `fmres play`'s machine: the driver and a MIDI song played by the host player, as a DOS client
// would play it, with the live commands made as that client's service calls.
#pragma once

#include <cstdint>
#include <optional>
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
  bool finished() const override { return player_.finished() || ended_; }
  void step(platform::Ticks limit) override;
  void command(LiveCommand command) override;
  void quit() override;
  void capture(LiveSnapshot& out) override;

  host::Machine& machine() { return machine_; }
  const host::PlayReport& report() const { return ended_ ? ended_report_ : player_.report(); }

 private:
  // With `hold` the player never ends a run by itself (so that a stopped song can be started
  // again); the song's own end is then found here, from the play-throughs the polls count, and
  // the run ends as the player would end it: the tail, then functions 4 and 5.
  void notice_song_end();
  void step_through_tail(platform::Ticks limit);
  void end_run(bool hit_cap);

  host::Machine machine_;
  host::Player player_;
  host::PlayOptions play_;
  uint32_t play_throughs_seen_ = 0;
  uint32_t play_throughs_at_restart_ = 0;
  bool stopped_by_user_ = false;
  std::optional<platform::Ticks> tail_end_;
  bool ended_ = false;
  host::PlayReport ended_report_;
};

}  // namespace fmres::live
