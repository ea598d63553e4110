// Standard MIDI Files built in code for tests, well-formed or deliberately broken: tracks of events
// (TrackBuilder), chunks whose declared length may lie, headers of any format, track count and
// length, and whole files of them (smf). The fuzz targets' seeds come from here too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fmres::testing {

using Bytes = std::vector<uint8_t>;

inline void append(Bytes& out, std::initializer_list<uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
inline void append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}
inline void append_be(Bytes& out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
// A variable-length quantity, most significant group first.
inline Bytes vlq(uint32_t value) {
  Bytes groups{static_cast<uint8_t>(value & 0x7F)};
  while ((value >>= 7) != 0)
    groups.insert(groups.begin(), static_cast<uint8_t>(0x80 | (value & 0x7F)));
  return groups;
}
inline void append_vlq(Bytes& out, uint32_t value) {
  append(out, vlq(value));
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) append(out, part);
  return out;
}

// The end-of-track event at delta 0, as raw track bytes.
inline const Bytes kEndOfTrack{0x00, 0xFF, 0x2F, 0x00};

// The events of one track (without the chunk header), and the length its chunk declares if that
// is not their real size.
struct TrackBuilder {
  TrackBuilder() = default;
  // Raw track bytes: delta times and events as given, broken or not.
  TrackBuilder(Bytes events) : data(std::move(events)) {}

  TrackBuilder& event(uint32_t delta, std::initializer_list<uint8_t> bytes) {
    append_vlq(data, delta);
    append(data, bytes);
    return *this;
  }
  TrackBuilder& tempo(uint32_t delta, uint32_t usec) {
    append_vlq(data, delta);
    append(data, {0xFF, 0x51, 0x03});
    append_be(data, usec, 3);
    return *this;
  }
  // The card's own meta event (FF 7F, maker 00 00 3F): a function code and its bytes.
  TrackBuilder& card(uint32_t delta, uint16_t code, const Bytes& payload) {
    append_vlq(data, delta);
    append(data, {0xFF, 0x7F});
    append_vlq(data, static_cast<uint32_t>(5 + payload.size()));
    append(data, {0x00, 0x00, 0x3F});
    append_be(data, code, 2);
    append(data, payload);
    return *this;
  }
  TrackBuilder& end(uint32_t delta = 0) { return event(delta, {0xFF, 0x2F, 0x00}); }
  // More raw bytes (another track's events, or ones no event builder makes).
  TrackBuilder& bytes(const Bytes& more) {
    append(data, more);
    return *this;
  }
  // The chunk claims `length` bytes, whatever it holds.
  TrackBuilder& declare_length(uint32_t length) {
    declared_length = length;
    return *this;
  }

  Bytes data;
  std::optional<uint32_t> declared_length;
};

// A chunk: four type bytes, the big-endian length (the real one unless given), then the data.
inline Bytes chunk(const char* type, const Bytes& data,
                   std::optional<uint32_t> declared_length = std::nullopt) {
  Bytes out(type, type + 4);
  append_be(out, declared_length.value_or(static_cast<uint32_t>(data.size())), 4);
  append(out, data);
  return out;
}

inline Bytes track_chunk(const TrackBuilder& track) {
  return chunk("MTrk", track.data, track.declared_length);
}

// The header chunk; a length past 6 is filled with note-ons, which would show if they were read.
inline Bytes header(uint16_t format, uint16_t tracks, uint16_t division, uint32_t length = 6) {
  Bytes data;
  append_be(data, format, 2);
  append_be(data, tracks, 2);
  append_be(data, division, 2);
  for (uint32_t i = 6; i < length; ++i) data.push_back(0x90);
  return chunk("MThd", data, length);
}

// A whole file: the header, then each track in a chunk of its own.
inline Bytes smf(uint16_t format, uint16_t division, const std::vector<TrackBuilder>& tracks) {
  Bytes out = header(format, static_cast<uint16_t>(tracks.size()), division);
  for (const TrackBuilder& t : tracks) append(out, track_chunk(t));
  return out;
}

// A two-note song of one track at 96 ticks per quarter note, half a second long.
inline Bytes small_song() {
  return smf(0, 96,
             {TrackBuilder{}
                  .event(0, {0x90, 60, 100})
                  .event(48, {0x80, 60, 0})
                  .event(0, {0x90, 64, 100})
                  .event(48, {0x80, 64, 0})
                  .end()});
}

// A short song of two tracks: a tempo, a few notes on two channels with a pitch bend, pressure
// and a controller, about half a second long at division 96.
inline Bytes two_channel_song() {
  const TrackBuilder melody = TrackBuilder{}
                                  .tempo(0, 500'000)
                                  .event(0, {0x90, 60, 100})
                                  .event(24, {0xE0, 0x00, 0x50})
                                  .event(24, {0x80, 60, 0})
                                  .event(0, {0x90, 64, 90})
                                  .event(0, {0xD0, 70})
                                  .event(48, {0x90, 64, 0})
                                  .end();
  const TrackBuilder bass = TrackBuilder{}
                                .event(0, {0x91, 36, 110})
                                .event(12, {0xB1, 7, 100})
                                .event(36, {0x81, 36, 64})
                                .end(24);
  return smf(1, 96, {melody, bass});
}

// One track at 96 ticks per quarter note (the default 120 bpm): a rising line of `notes` quarter
// notes on channel 0, so the song lasts notes/2 seconds.
inline Bytes rising_song(int notes) {
  TrackBuilder track;
  for (int i = 0; i < notes; ++i) {
    const auto note = static_cast<uint8_t>(60 + i % 12);
    track.event(0, {0x90, note, 0x64}).event(96, {0x80, note, 0x40});
  }
  return smf(0, 96, {track.end()});
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A test's name as one path component (parameterized tests are named "Test/0").
inline std::string safe_name(std::string name) {
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

}  // namespace fmres::testing
