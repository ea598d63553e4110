/*
 * Inspects a song's bytes and turns the findings into JSON, refusing an unplayable song before any
 * is written.
 */
#include "lib/song_report.h"

#include "gm/gm_hint.h"
#include "lib/session.h"
#include "midi/midi_info.h"
#include "midi/midi_info_json.h"

namespace fmres::lib {

std::string song_info_json(std::span<const uint8_t> bytes, std::string_view file) {
  midi::MidiInfo info = midi::inspect_midi(bytes);
  // Only the first error is passed on.
  if (!info.playable()) throw LibError(FMRES_ERR_BAD_SONG, info.errors.front());
  if (auto hint = gm::general_midi_hint(info)) info.notes.push_back(*hint);
  return midi::midi_info_json(file, info);
}

}  // namespace fmres::lib
