/*
 * Turns the bytes of a Standard MIDI File into one time-ordered event list. The header is checked
 * first, then the chunks are walked and each track chunk is decoded through a bounded cursor into
 * a shared list, which is sorted and stripped of its track numbers at the end. Decoding a track
 * also updates the song's end tick and card event count directly. Structural damage becomes a
 * warning, while a bad header or a file without tracks throws ConvertError.
 */
#include "gm/source_song.h"

#include <fmt/format.h>

#include <algorithm>

namespace fmres::gm {

namespace {

constexpr uint8_t kMeta = 0xFF, kSysex = 0xF0, kSysexContinuation = 0xF7;
constexpr uint8_t kMetaEndOfTrack = 0x2F, kMetaTempo = 0x51, kMetaSequencer = 0x7F;
constexpr uint8_t kCardMaker[3] = {0x00, 0x00, 0x3F};

// A bounded cursor over one track's bytes; reading past the end yields 0 and sets `overrun`.
struct Cursor {
  std::span<const uint8_t> data;
  size_t at = 0;
  bool overrun = false;
  bool done() const { return at >= data.size(); }
  uint8_t peek() const { return at < data.size() ? data[at] : 0; }
  uint8_t next() {
    if (at >= data.size()) {
      overrun = true;
      return 0;
    }
    return data[at++];
  }
  // The bytes 81 48 give 1 << 7 | 0x48 = 200. A fourth byte ends the number even with its high bit
  // set, so the result stays below 2^28.
  uint32_t vlq() {  // at most 4 bytes, as the standard allows
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t byte = next();
      value = value << 7 | (byte & 0x7F);
      if ((byte & 0x80) == 0) break;
    }
    return value;
  }
  // Compares with the bytes left, not with `at + count`, so a huge count cannot wrap around; it
  // lands on the end, which stops the caller's loop without setting `overrun`.
  void skip(uint32_t count) {
    at = count > data.size() - std::min(at, data.size()) ? data.size() : at + count;
  }
};

// Does no bounds check: the caller makes sure that four bytes exist at `at`.
uint32_t be32(std::span<const uint8_t> f, size_t at) {
  return uint32_t{f[at]} << 24 | uint32_t{f[at + 1]} << 16 | uint32_t{f[at + 2]} << 8 | f[at + 3];
}

struct Placed {
  SourceEvent event;
  uint32_t track;
};

// Reads one track's events; `end_tick` receives the time of its last event.
void read_track(std::span<const uint8_t> data, uint32_t track, std::vector<Placed>& out,
                SourceSong& song) {
  uint32_t& end_tick = song.end_tick;
  Cursor c{data};
  uint32_t tick = 0;
  uint8_t running = 0;
  while (!c.done() && !c.overrun) {
    tick += c.vlq();
    // Taken before the event is decoded, so that the end-of-track event's own delta counts.
    end_tick = std::max(end_tick, tick);
    uint8_t status = c.peek();
    if (status & 0x80) {
      c.next();
    } else {
      status = running;  // running status (a data byte first in the track has none: skipped)
    }
    if (status == kMeta) {
      const uint8_t type = c.next();
      const uint32_t length = c.vlq();
      if (type == kMetaEndOfTrack) break;
      // Reads the payload without moving the cursor; the skip below steps over all `length` bytes
      // whatever was read. The payload 07 A1 20 gives 500000.
      if (type == kMetaTempo && length >= 3 && c.at + 3 <= data.size()) {
        SourceEvent e{.tick = tick, .status = kMeta};
        e.tempo = uint32_t{data[c.at]} << 16 | uint32_t{data[c.at + 1]} << 8 | data[c.at + 2];
        out.push_back({e, track});
      }
      if (type == kMetaSequencer && length >= 3 && c.at + 3 <= data.size() &&
          std::equal(kCardMaker, kCardMaker + 3, data.begin() + static_cast<ptrdiff_t>(c.at))) {
        ++song.card_events;
      }
      c.skip(length);
    } else if (status == kSysex || status == kSysexContinuation) {
      c.skip(c.vlq());
    } else if (status >= 0x80 && status < 0xF0) {
      // Only channel messages set `running`, so a data byte after a meta or sysex event still
      // continues the last channel message.
      running = status;
      SourceEvent e{.tick = tick, .status = status};
      e.data1 = c.next() & 0x7F;
      const uint8_t kind = status & 0xF0;
      if (kind != 0xC0 && kind != 0xD0) e.data2 = c.next() & 0x7F;
      // A message cut off by the end of the track would carry made-up zeros, so it is dropped.
      if (!c.overrun) out.push_back({e, track});
    } else if (status > kSysex) {
      // System common or real-time bytes have no place in a file; step over the byte alone.
    } else {
      c.next();  // a data byte with no running status to give it meaning
    }
  }
}

}  // namespace

SourceSong read_source_song(std::span<const uint8_t> file) {
  if (file.size() < 14 || !std::equal(file.begin(), file.begin() + 4, "MThd")) {
    throw ConvertError("not a Standard MIDI File (no MThd header)");
  }
  SourceSong song;
  const uint32_t header_length = be32(file, 4);
  const uint32_t announced = uint32_t{file[10]} << 8 | file[11];
  song.division = static_cast<uint16_t>(file[12] << 8 | file[13]);

  const uint32_t format = uint32_t{file[8]} << 8 | file[9];
  std::vector<Placed> placed;
  uint32_t tracks = 0;
  // 64 bits, so that adding 32-bit lengths cannot wrap and send the walk backwards.
  uint64_t chunk = 8 + uint64_t{header_length};
  while (tracks < announced && chunk + 8 <= file.size()) {
    const uint64_t length = be32(file, chunk + 4);
    const uint64_t start = chunk + 8;
    const uint64_t end = std::min<uint64_t>(start + length, file.size());
    if (std::equal(file.begin() + static_cast<ptrdiff_t>(chunk),
                   file.begin() + static_cast<ptrdiff_t>(chunk + 4), "MTrk")) {
      if (start + length > file.size()) {
        song.warnings.push_back(fmt::format(
            "track {}: its chunk of {} bytes runs {} bytes past the end of the file; it is read "
            "to the end of the file",
            tracks, length, start + length - file.size()));
      }
      read_track(file.subspan(start, end - start), tracks, placed, song);
      ++tracks;
    }
    // Advances by the claimed length, so after a chunk that overruns the file the loop condition
    // fails.
    chunk = start + length;  // chunks of other types are skipped
  }
  if (tracks == 0) throw ConvertError("the file has no track (no MTrk chunk)");
  if (tracks < announced) {
    song.warnings.push_back(
        fmt::format("the header announces {} tracks but the file holds {}; those are converted",
                    announced, tracks));
  }
  if (format == 2 && tracks > 1) {
    song.warnings.push_back(fmt::format(
        "format 2: its {} independent sequences are played together, merged by time, as one song",
        tracks));
  }

  // Stable, since events of one track at the same tick compare equal and must keep their file
  // order.
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    if (a.event.tick != b.event.tick) return a.event.tick < b.event.tick;
    return a.track < b.track;
  });
  song.events.reserve(placed.size());
  for (const Placed& p : placed) song.events.push_back(p.event);
  return song;
}

}  // namespace fmres::gm
