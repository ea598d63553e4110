// The name a Standard MIDI File gives its song: the first track-name meta event (FF 03) of its
// first track, where sequencers put the title.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace fmres::midi {

// Nothing when the file has no such event or is too damaged to find one. Never throws for any
// content.
std::optional<std::string> midi_song_title(std::span<const uint8_t> file);

}  // namespace fmres::midi
