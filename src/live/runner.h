// What live playback runs: a machine that the producer advances to a clock on request, one step
// at a time, with the user's commands carried out between steps.
#pragma once

#include <cstdint>

#include "live/snapshot.h"
#include "platform/devices/clock.h"
#include "platform/pc.h"

namespace fmres::live {

enum class LiveCommand : uint8_t {
  kToggleMute,     // function 16
  kToggleLooping,  // function 17 with the loop flag flipped
  kStop,           // function 4, looping turned off first
  kRestart,        // function 2 again
  kQuit,           // functions 4 and 5, then the audio drains
};

class MachineRunner {
 public:
  virtual ~MachineRunner() = default;

  virtual platform::Pc& pc() = 0;
  // Once, before the first step.
  virtual void start() {}
  // True once nothing more will run.
  virtual bool finished() const = 0;
  // Runs the machine until its clock reaches `limit` (a handler that was running may take it a
  // little past) or the run is over.
  virtual void step(platform::Ticks limit) = 0;
  // A user's command between two steps (kQuit is the engine's own and never comes here).
  virtual void command(LiveCommand) {}
  // The user quits before the run is over: leave the machine as a client told to go would.
  virtual void quit() {}
  // The runner's part of the published state.
  virtual void capture(LiveSnapshot&) {}
};

}  // namespace fmres::live
