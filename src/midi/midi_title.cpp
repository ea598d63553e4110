#include "midi/midi_title.h"

#include <algorithm>

#include "midi/smf_reader.h"

namespace fmres::midi {

std::optional<std::string> midi_song_title(std::span<const uint8_t> file) {
  const std::optional<SmfChunk> header = smf_chunk_at(file, 0);
  if (!header || !header->is("MThd")) return std::nullopt;
  const std::optional<SmfChunk> track = smf_chunk_at(file, header->end());
  if (!track || !track->is("MTrk")) return std::nullopt;
  const uint64_t end = std::min<uint64_t>(file.size(), track->end());
  // Only a name that comes before anything a title could not follow counts: every status byte,
  // meta and system exclusive ones too, is taken as the running status, and a stray byte ends
  // the search.
  SmfCursor in(file, track->data(), end);
  uint8_t status = 0;
  while (!in.done()) {
    in.quantity();  // delta time
    uint8_t first = in.next();
    if (first >= 0x80) {
      status = first;
      if (status < kSmfSysex) first = in.next();
    }
    if (status == kSmfMeta) {
      const uint8_t type = in.next();
      const uint32_t length = in.quantity();
      if (type == kSmfMetaTrackName) {
        const uint64_t from = in.pos();
        const uint64_t to = std::min(end, from + length);
        std::string name(file.begin() + static_cast<std::ptrdiff_t>(from),
                         file.begin() + static_cast<std::ptrdiff_t>(to));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
        if (name.empty()) return std::nullopt;
        return name;
      }
      if (type == kSmfMetaEndOfTrack) break;
      in.skip(length);
    } else if (status == kSmfSysex || status == kSmfSysexContinuation) {
      in.skip(in.quantity());
    } else if (status >= 0x80 && status < kSmfSysex) {
      const uint8_t kind = status & 0xF0;
      if (kind != 0xC0 && kind != 0xD0) in.next();  // the second data byte
    } else {
      break;  // nothing a title could follow
    }
  }
  return std::nullopt;
}

}  // namespace fmres::midi
