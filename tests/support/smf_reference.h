// An independent reading of a Standard MIDI File for tests: every event with its absolute tick,
// merged across tracks in the order the driver processes them (time, then track number), and the
// timer divisor each tempo asks for. It shares no code with the sequencer, so tests can hold the
// driver's timing against it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace fmres::testing {

struct SmfEvent {
  uint32_t tick = 0;
  int track = 0;
  uint8_t status = 0;  // running status applied; 0xFF meta, 0xF0/0xF7 sysex
  uint8_t meta_type = 0;
  uint8_t data1 = 0, data2 = 0;
  uint32_t tempo = 0;  // meta 0x51
};

struct SmfReference {
  uint16_t division = 0;
  std::vector<SmfEvent> events;  // merged: by tick, then track, then file order
  bool track0_starts_at_zero = true;
};

// A variable-length quantity at `p`, read no further than `end`; `p` moves past it.
inline uint32_t read_reference_vlq(const std::vector<uint8_t>& f, size_t& p, size_t end) {
  uint32_t v = 0;
  while (p < end) {
    const uint8_t b = f[p++];
    v = v << 7 | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  return v;
}

// Reads a well-formed file; nothing for anything it cannot read cleanly.
inline std::optional<SmfReference> read_smf_reference(const std::vector<uint8_t>& f) {
  auto be32 = [&](size_t at) {
    return uint32_t{f[at]} << 24 | uint32_t{f[at + 1]} << 16 | uint32_t{f[at + 2]} << 8 | f[at + 3];
  };
  if (f.size() < 14 || f[0] != 'M' || f[1] != 'T' || f[2] != 'h' || f[3] != 'd') return {};
  SmfReference ref;
  const uint32_t header = be32(4);
  const int tracks = f[10] << 8 | f[11];
  ref.division = static_cast<uint16_t>(f[12] << 8 | f[13]);
  size_t chunk = 8 + header;
  for (int t = 0; t < tracks; ++t) {
    if (chunk + 8 > f.size()) return {};
    const size_t end = chunk + 8 + be32(chunk + 4);
    if (end > f.size()) return {};
    size_t p = chunk + 8;
    uint32_t tick = 0;
    uint8_t running = 0;
    bool first = true;
    auto vlq = [&] { return read_reference_vlq(f, p, end); };
    while (p < end) {
      const uint32_t delta = vlq();
      if (t == 0 && first && delta != 0) ref.track0_starts_at_zero = false;
      first = false;
      tick += delta;
      if (p >= end) return {};
      if (f[p] & 0x80) running = f[p++];
      SmfEvent e{tick, t, running};
      if (running == 0xFF) {
        e.meta_type = f[p++];
        const uint32_t len = vlq();
        if (e.meta_type == 0x51 && len == 3) e.tempo = be32(p - 1) & 0xFFFFFF;
        if (e.meta_type == 0x2F) break;
        p += len;
      } else if (running == 0xF0 || running == 0xF7) {
        p += vlq();
      } else {
        const int kind = (running >> 4) & 7;
        const int count = (kind == 4 || kind == 5) ? 1 : 2;
        e.data1 = f[p];
        if (count == 2) e.data2 = f[p + 1];
        p += static_cast<size_t>(count);
      }
      ref.events.push_back(e);
    }
    chunk = end;
  }
  std::stable_sort(ref.events.begin(), ref.events.end(), [](const SmfEvent& a, const SmfEvent& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
  });
  return ref;
}

// PIT clocks per MIDI tick for a tempo, with the driver's rounding: whole milliseconds per quarter
// note times 1194 clocks per millisecond, divided by the ticks per quarter note.
inline uint32_t pit_clocks_per_tick(uint16_t division, uint32_t usec) {
  if (division == 0 || usec < 1000) return 65536;
  return (usec / 1000) * 1194 / division;
}

}  // namespace fmres::testing
