// `fmres play`'s songs played live in turn on the sound device, each to its end, with the view of
// the voices and the keys on a terminal (n next, p previous, q quit: live/session.h) and a line
// of what each song played once it is over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "live/engine.h"

namespace fmres::live {

struct PlayListOptions {
  const char* who = "fmres play";   // for the machine's warnings
  LiveOptions live;                 // the machine, the play options, the emulator and its rate
  std::vector<std::string> titles;  // one per song, as the user named it
  std::string device;               // the audio output device; empty: the system's
  bool quiet = false;               // no line after each song
};

// Plays `songs` (at least one) and returns the exit status: 0, or 128 plus the signal that quit.
// Throws AudioDeviceError when the device cannot be opened, before anything plays.
int play_list(const std::vector<std::vector<uint8_t>>& songs, PlayListOptions options);

}  // namespace fmres::live
