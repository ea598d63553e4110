// Standard MIDI Files built in code for the tests of the fmres command and the song inspector:
// a header and tracks of raw event bytes, with helpers for the usual events.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace fmres::testing {

using Bytes = std::vector<uint8_t>;

inline void append(Bytes& out, std::initializer_list<uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
inline void append_be(Bytes& out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void append_vlq(Bytes& out, uint32_t value) {
  Bytes groups{static_cast<uint8_t>(value & 0x7F)};
  while ((value >>= 7) != 0)
    groups.insert(groups.begin(), static_cast<uint8_t>(0x80 | (value & 0x7F)));
  out.insert(out.end(), groups.begin(), groups.end());
}

// Track data (events without the chunk header).
struct TrackBuilder {
  Bytes data;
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
  TrackBuilder& card(uint32_t delta, uint16_t code, std::initializer_list<uint8_t> payload) {
    append_vlq(data, delta);
    append(data, {0xFF, 0x7F});
    append_vlq(data, static_cast<uint32_t>(5 + payload.size()));
    append(data, {0x00, 0x00, 0x3F});
    append_be(data, code, 2);
    append(data, payload);
    return *this;
  }
  TrackBuilder& end(uint32_t delta = 0) { return event(delta, {0xFF, 0x2F, 0x00}); }
};

inline Bytes chunk(const char* type, const Bytes& data, uint32_t declared_length) {
  Bytes out(type, type + 4);
  append_be(out, declared_length, 4);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline Bytes smf(uint16_t format, uint16_t division, const std::vector<TrackBuilder>& tracks) {
  Bytes out{'M', 'T', 'h', 'd'};
  append_be(out, 6, 4);
  append_be(out, format, 2);
  append_be(out, static_cast<uint32_t>(tracks.size()), 2);
  append_be(out, division, 2);
  for (const auto& t : tracks) {
    const Bytes c = chunk("MTrk", t.data, static_cast<uint32_t>(t.data.size()));
    out.insert(out.end(), c.begin(), c.end());
  }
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
