/*
 * Flattens a Standard MIDI File into one time-ordered event list. read_source_song checks the
 * header, then walks the chunks; each MTrk chunk goes through read_track, which turns delta times
 * into absolute ticks and appends to a list shared by the tracks. A final sort merges the tracks,
 * after which their numbers are dropped. Structural oddities become warnings, while a missing
 * header or track throws ConvertError.
 */
#include "gm/source_song.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "midi/smf_reader.h"

namespace fmres::gm {

namespace {

using midi::SmfEvent;

// The track number serves only as the tie-break of the merge; SourceEvent does not carry it.
struct Placed {
  SourceEvent event;
  uint32_t track;
};

// Reads the events of the track whose bytes are [from, end) of the file; `song.end_tick` receives
// the time of its last event.
void read_track(std::span<const uint8_t> file, uint64_t from, uint64_t end, uint32_t track,
                std::vector<Placed>& out, SourceSong& song) {
  midi::SmfTrackReader reader(file, from, end);
  uint32_t tick = 0;
  SmfEvent e;
  while (reader.next(e)) {
    // Skipped events advance the time too: a text event at delta 10, then a note at delta 5, puts
    // the note on tick 15.
    tick += e.delta;
    // Updated before the end-of-track break, so silence written after the last note still counts.
    song.end_tick = std::max(song.end_tick, tick);
    const midi::SmfCursor& in = reader.cursor();
    if (e.kind == SmfEvent::Kind::kMeta) {
      if (e.meta_type == midi::kSmfMetaEndOfTrack) break;
      // Both the declared length and the cursor's end must cover the three bytes read by position
      // below.
      const bool three_bytes = e.length >= 3 && e.data + 3 <= in.end();
      if (e.meta_type == midi::kSmfMetaTempo && three_bytes) {
        SourceEvent tempo{.tick = tick, .status = midi::kSmfMeta};
        // Big-endian: 07 A1 20 gives 500000 microseconds per quarter note.
        tempo.tempo = uint32_t{in.byte_at(e.data)} << 16 | uint32_t{in.byte_at(e.data + 1)} << 8 |
                      in.byte_at(e.data + 2);
        out.push_back({tempo, track});
      }
      if (e.meta_type == midi::kSmfMetaSequencerSpecific && three_bytes &&
          in.byte_at(e.data) == midi::kCardMakerId[0] &&
          in.byte_at(e.data + 1) == midi::kCardMakerId[1] &&
          in.byte_at(e.data + 2) == midi::kCardMakerId[2]) {
        // Counted only; these events do not enter the song's event list.
        ++song.card_events;
      }
    } else if (e.kind == SmfEvent::Kind::kChannel && !reader.overrun()) {
      out.push_back(
          {{.tick = tick, .status = e.status, .data1 = e.data1, .data2 = e.data2}, track});
    }
    // System exclusive data is stepped over; so are bytes with no place in a file.
  }
}

}  // namespace

SourceSong read_source_song(std::span<const uint8_t> file) {
  if (file.size() < midi::kSmfHeaderBytes || !midi::starts_like_smf(file)) {
    throw ConvertError("not a Standard MIDI File (no MThd header)");
  }
  SourceSong song;
  const midi::SmfHeader header = midi::read_smf_header(file);
  song.division = header.division;

  std::vector<Placed> placed;
  uint32_t tracks = 0;
  uint64_t at = header.first_chunk();
  while (tracks < header.tracks) {
    const std::optional<midi::SmfChunk> chunk = midi::smf_chunk_at(file, at);
    if (!chunk) break;
    if (chunk->is("MTrk")) {
      if (chunk->end() > file.size()) {
        song.warnings.push_back(fmt::format(
            "track {}: its chunk of {} bytes runs {} bytes past the end of the file; it is read "
            "to the end of the file",
            tracks, chunk->length, chunk->end() - file.size()));
      }
      // `tracks` is still the number of tracks finished before this one, so numbering starts at 0.
      read_track(file, chunk->data(), std::min<uint64_t>(chunk->end(), file.size()), tracks, placed,
                 song);
      ++tracks;
    }
    at = chunk->end();  // chunks of other types are skipped
  }
  if (tracks == 0) throw ConvertError("the file has no track (no MTrk chunk)");
  if (tracks < header.tracks) {
    song.warnings.push_back(
        fmt::format("the header announces {} tracks but the file holds {}; those are converted",
                    header.tracks, tracks));
  }
  if (header.format == 2 && tracks > 1) {
    song.warnings.push_back(fmt::format(
        "format 2: its {} independent sequences are played together, merged by time, as one song",
        tracks));
  }

  // Stability keeps file order within a track at equal ticks, so a program change stays ahead of
  // the note it precedes.
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    if (a.event.tick != b.event.tick) return a.event.tick < b.event.tick;
    return a.track < b.track;
  });
  song.events.reserve(placed.size());
  for (const Placed& p : placed) song.events.push_back(p.event);
  return song;
}

}  // namespace fmres::gm
