// Whether a file looks like General MIDI rather than music made for the driver, for `fmres info`
// and the one-line hint of `render` and `play`:
// a file made for the driver loads its timbres through the card's timbre events and keeps to
// channels 0-10, while a GM file chooses instruments by program change, plays drums on channel 9
// (the tenth) and may use channels 11-15, all of which the driver ignores.
#pragma once

#include <optional>
#include <string>

#include "midi/midi_info.h"

namespace fmres::gm {

// A note saying why the file looks like General MIDI and suggesting --gm; nothing when it does
// not (no notes, or timbres loaded for the driver).
std::optional<std::string> general_midi_hint(const midi::MidiInfo& info);

}  // namespace fmres::gm
