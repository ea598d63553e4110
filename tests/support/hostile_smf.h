// Builds small Standard MIDI Files in code, well-formed or deliberately broken, for the hostile
// input tests and as seeds of the fuzz targets.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace fmres::hostile {

using Bytes = std::vector<uint8_t>;

inline void append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

inline void append_be32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

inline void append_be16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// A variable-length quantity, most significant group first.
inline Bytes vlq(uint32_t n) {
  Bytes out{static_cast<uint8_t>(n & 0x7F)};
  for (n >>= 7; n != 0; n >>= 7) out.insert(out.begin(), static_cast<uint8_t>(0x80 | (n & 0x7F)));
  return out;
}

// One event: delta time, then its bytes.
inline Bytes event(uint32_t delta, std::initializer_list<uint8_t> body) {
  Bytes out = vlq(delta);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes end_of_track(uint32_t delta = 0) {
  return event(delta, {0xFF, 0x2F, 0x00});
}

inline Bytes tempo(uint32_t delta, uint32_t usec) {
  return event(delta, {0xFF, 0x51, 0x03, static_cast<uint8_t>(usec >> 16),
                       static_cast<uint8_t>(usec >> 8), static_cast<uint8_t>(usec)});
}

// A chunk: four type bytes, the big-endian length (the real one unless given), then the data.
inline Bytes chunk(const char (&type)[5], const Bytes& data, int64_t declared_length = -1) {
  Bytes out(type, type + 4);
  append_be32(out, static_cast<uint32_t>(declared_length < 0 ? static_cast<int64_t>(data.size())
                                                             : declared_length));
  append(out, data);
  return out;
}

inline Bytes track(const Bytes& events, int64_t declared_length = -1) {
  return chunk("MTrk", events, declared_length);
}

// The header chunk: length 6, format, track count and division as given.
inline Bytes header(uint16_t format, uint16_t tracks, uint16_t division) {
  Bytes data;
  append_be16(data, format);
  append_be16(data, tracks);
  append_be16(data, division);
  return chunk("MThd", data);
}

// A whole file of the given tracks (each already a chunk).
inline Bytes smf(uint16_t division, std::initializer_list<Bytes> tracks) {
  Bytes out = header(tracks.size() > 1 ? 1 : 0, static_cast<uint16_t>(tracks.size()), division);
  for (const Bytes& t : tracks) append(out, t);
  return out;
}

// A short well-formed song: a tempo, a few notes on two channels with a pitch bend, pressure and
// a controller, about half a second long at division 96.
inline Bytes short_song() {
  Bytes melody;
  append(melody, tempo(0, 500'000));
  append(melody, event(0, {0x90, 60, 100}));
  append(melody, event(24, {0xE0, 0x00, 0x50}));
  append(melody, event(24, {0x80, 60, 0}));
  append(melody, event(0, {0x90, 64, 90}));
  append(melody, event(0, {0xD0, 70}));
  append(melody, event(48, {0x90, 64, 0}));
  append(melody, end_of_track());
  Bytes bass;
  append(bass, event(0, {0x91, 36, 110}));
  append(bass, event(12, {0xB1, 7, 100}));
  append(bass, event(36, {0x81, 36, 64}));
  append(bass, end_of_track(24));
  return smf(96, {track(melody), track(bass)});
}

}  // namespace fmres::hostile
