// What `fmres info --json` reports of one song, for libfmres's fmres_song_info_json: the same
// reader, the same General MIDI hint among the notes, the same JSON (midi::midi_info_json).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fmres::lib {

// The report with `file` as the song's name. Throws LibError (FMRES_ERR_BAD_SONG) for bytes
// `fmres info` rejects, with its message.
std::string song_info_json(std::span<const uint8_t> bytes, std::string_view file);

}  // namespace fmres::lib
