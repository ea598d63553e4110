// The JSON report of `fmres info --json` for one song: what midi::inspect_midi found, as one
// object, for the command and for libfmres (fmres_song_info_json) alike.
#pragma once

#include <string>
#include <string_view>

#include "midi/midi_info.h"

namespace fmres::midi {

// The report, ending in a newline; `file` is the name shown for the song ("file").
std::string midi_info_json(std::string_view file, const MidiInfo& info);

}  // namespace fmres::midi
