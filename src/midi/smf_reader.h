// Standard MIDI File structure read with bounds: the header, the chunks walked by their declared
// lengths, a cursor over a chunk's bytes with variable-length quantities, and a track's events
// with running status and the lengths of their meta and system-exclusive data.
//
// Nothing here reads outside the file, whatever it holds: a byte at or past the end of what is
// read (a chunk, the file) reads as 0, as the zeroed memory after a loaded file does; a count,
// however large, only moves a position up to that end; and every step moves forward, so any bytes
// are read in time bounded by their size.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "service_api/card_events.h"

namespace fmres::midi {

inline constexpr uint64_t kSmfHeaderBytes = 14;      // "MThd", length, format, tracks, division
inline constexpr uint64_t kSmfChunkHeaderBytes = 8;  // type, length
inline constexpr uint8_t kSmfSysex = 0xF0;
inline constexpr uint8_t kSmfSysexContinuation = 0xF7;
inline constexpr uint8_t kSmfMeta = 0xFF;
inline constexpr uint8_t kSmfMetaTrackName = 0x03;
inline constexpr uint8_t kSmfMetaEndOfTrack = 0x2F;
inline constexpr uint8_t kSmfMetaTempo = 0x51;
inline constexpr uint8_t kSmfMetaSequencerSpecific = 0x7F;
// The card maker's manufacturer ID, which opens the data of its sequencer-specific events.
inline constexpr const auto& kCardMakerId = card_events::kMakerId;

// The big-endian number in the `bytes` bytes at `at` (bytes past the file's end read as 0).
uint32_t smf_big_endian(std::span<const uint8_t> file, uint64_t at, int bytes);

// Whether the file starts with the header's tag, "MThd".
bool starts_like_smf(std::span<const uint8_t> file);

struct SmfHeader {
  uint32_t length = 0;  // of the header's data, 6 in every file written to the standard
  uint16_t format = 0;
  uint16_t tracks = 0;    // as announced
  uint16_t division = 0;  // the raw 16 bits
  uint64_t first_chunk() const { return kSmfChunkHeaderBytes + uint64_t{length}; }
};
// The header's fields (bytes the file lacks read as 0).
SmfHeader read_smf_header(std::span<const uint8_t> file);

struct SmfChunk {
  uint64_t offset = 0;  // of the chunk's 8-byte header in the file
  std::array<uint8_t, 4> type{};
  uint32_t length = 0;  // as declared
  bool is(std::string_view tag) const;
  uint64_t data() const { return offset + kSmfChunkHeaderBytes; }
  uint64_t end() const { return data() + length; }  // may lie past the end of the file
};
// The chunk whose header starts at `offset`; nullopt when its 8 header bytes are not all inside
// the file.
std::optional<SmfChunk> smf_chunk_at(std::span<const uint8_t> file, uint64_t offset);

// A read position over the bytes [from, end) of a file. `end` may lie past the file's end (the
// inspector reads as far as the driver would, over zeros); a walk then costs up to `end`, so
// callers bound it: by the file's size, or by the driver's own limit.
class SmfCursor {
 public:
  SmfCursor(std::span<const uint8_t> file, uint64_t from, uint64_t end);

  uint64_t pos() const { return pos_; }
  uint64_t end() const { return end_; }
  bool done() const { return pos_ >= end_; }
  // Whether a byte was asked for at the end.
  bool overrun() const { return overrun_; }

  // The byte at `at`: 0 outside [.., end) and past the end of the file.
  uint8_t byte_at(uint64_t at) const { return at < end_ && at < file_.size() ? file_[at] : 0; }
  uint8_t peek() const { return byte_at(pos_); }
  // The byte at the position, which moves on by one; at the end, 0, and the position stays.
  uint8_t next();
  // Moves on by `count` bytes, to the end at most.
  void skip(uint64_t count) { pos_ = count > end_ - pos_ ? end_ : pos_ + count; }
  // A variable-length quantity of at most four bytes, as the standard has them; a byte missing
  // at the end reads as 0.
  uint32_t quantity();

 private:
  std::span<const uint8_t> file_;
  uint64_t pos_;
  uint64_t end_;
  bool overrun_ = false;
};

// One event of a track.
struct SmfEvent {
  enum class Kind : uint8_t {
    kChannel,  // a channel message (status 0x80-0xEF) with its data bytes
    kMeta,     // a meta event: its type and `length` bytes of data at `data`
    kSysex,    // system exclusive (0xF0) or its continuation (0xF7): `length` bytes at `data`
    kSystem,   // a status byte 0xF1-0xFE, which has no place in a file: the byte alone
    kStray,    // a data byte with no running status to give it meaning: the byte alone
  };
  uint32_t delta = 0;  // ticks since the track's previous event
  Kind kind = Kind::kStray;
  uint8_t status = 0;
  uint8_t data1 = 0, data2 = 0;  // a channel message's data, 7 bits each (0 where it has none)
  uint8_t meta_type = 0;
  uint32_t length = 0;  // of meta or sysex data, as declared
  uint64_t data = 0;    // where that data starts in the file
};

// A track's events in order. Running status is the last channel message's status (meta and
// system-exclusive events leave it as it was); meta and sysex data are stepped over by their
// declared lengths.
class SmfTrackReader {
 public:
  SmfTrackReader(std::span<const uint8_t> file, uint64_t from, uint64_t end)
      : in_(file, from, end) {}

  // Reads the next event into `event`; false when the track's bytes are used up or an event
  // before ran past them. An event cut by the end comes with overrun() set.
  bool next(SmfEvent& event);
  bool overrun() const { return in_.overrun(); }
  const SmfCursor& cursor() const { return in_; }

 private:
  SmfCursor in_;
  uint8_t running_ = 0;
};

}  // namespace fmres::midi
