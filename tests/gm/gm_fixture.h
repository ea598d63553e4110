// Shared by the conversion tests: a small instrument bank made in code, GM songs built with the
// SMF builder, and a reading of a converted file as the driver sees it (which timbre each voice
// holds, its key, volume and bend when each note starts).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "gm/bank.h"
#include "gm/converter.h"
#include "gm/sound_length.h"
#include "support/smf_builder.h"
#include "support/smf_reference.h"

namespace fmres::testing {

// A timbre that names its instrument: words 4 and 6 (the modulator's sustain level and decay rate)
// hold the id's low and high four bits; the rest is a plain sound with the carrier at `level`.
inline gm::Timbre named_timbre(int id, uint16_t carrier_level = 0) {
  gm::Timbre t{};
  t[1] = 1;   // modulator multiple
  t[3] = 15;  // attack
  t[4] = static_cast<uint16_t>(id & 15);
  t[6] = static_cast<uint16_t>((id >> 4) & 15);
  t[7] = 5;   // release
  t[8] = 20;  // modulator level
  t[12] = 1;  // frequency modulation
  t[13 + 1] = 1;
  t[13 + 3] = 15;
  t[13 + 4] = 2;
  t[13 + 6] = 2;
  t[13 + 7] = 5;
  t[13 + 8] = carrier_level;
  return t;
}
inline int timbre_id(const gm::Timbre& t) {
  return (t[4] & 15) | (t[6] & 15) << 4;
}

// Melodic program p has timbre id p; percussion key k has id 128 + (k & 127) ... kept below 256:
// the second voice of a double instrument has id 200 + p.
inline gm::Bank test_bank() {
  gm::Bank bank;
  bank.source = "test bank";
  for (int p = 0; p < 128; ++p) {
    gm::Instrument& in = bank.melodic[static_cast<size_t>(p)];
    in.present = true;
    in.voices[0].timbre = named_timbre(p);
  }
  for (int k = 35; k <= 81; ++k) {
    gm::Instrument& in = bank.percussion[static_cast<size_t>(k)];
    in.present = true;
    in.fixed_pitch = true;
    in.fixed_note = static_cast<uint8_t>(k + 10);
    in.voices[0].timbre = named_timbre(128 + (k - 35));
  }
  return bank;
}

// Sustaining melodic instruments that ring 300 ms after release; drums that die 200 ms after
// key-on and 100 ms after key-off.
inline gm::BankSoundLengths test_lengths() {
  gm::BankSoundLengths lengths;
  for (auto& l : lengths.melodic) l = {UINT32_MAX, 300};
  for (auto& l : lengths.percussion) l = {200, 100};
  return lengths;
}

// One event of the converted file.
struct OutEvent {
  uint32_t tick = 0;
  uint8_t status = 0;  // 0xFF: meta
  uint8_t data1 = 0, data2 = 0;
  uint8_t meta_type = 0;
  std::vector<uint8_t> meta;
};

struct OutFile {
  uint16_t format = 0, tracks = 0, division = 0;
  std::vector<OutEvent> events;
};

// Reads a converted file (one track, running status as the driver applies it).
inline std::optional<OutFile> read_out(const Bytes& f) {
  if (f.size() < 22) return std::nullopt;
  OutFile out;
  out.format = static_cast<uint16_t>(f[8] << 8 | f[9]);
  out.tracks = static_cast<uint16_t>(f[10] << 8 | f[11]);
  out.division = static_cast<uint16_t>(f[12] << 8 | f[13]);
  size_t p = 22;
  const size_t end =
      22 + (uint32_t{f[18]} << 24 | uint32_t{f[19]} << 16 | uint32_t{f[20]} << 8 | f[21]);
  if (end != f.size()) return std::nullopt;
  auto vlq = [&] { return read_reference_vlq(f, p, end); };
  uint32_t tick = 0;
  uint8_t running = 0;
  while (p < end) {
    tick += vlq();
    if (f[p] & 0x80) running = f[p++];
    OutEvent e;
    e.tick = tick;
    e.status = running;
    if (running == 0xFF) {
      e.meta_type = f[p++];
      const uint32_t len = vlq();
      e.meta.assign(f.begin() + static_cast<ptrdiff_t>(p),
                    f.begin() + static_cast<ptrdiff_t>(p + len));
      p += len;
    } else {
      e.data1 = f[p++];
      const uint8_t kind = running & 0xF0;
      if (kind != 0xC0 && kind != 0xD0) e.data2 = f[p++];
    }
    out.events.push_back(e);
    if (e.status == 0xFF && e.meta_type == 0x2F) break;
  }
  return out;
}

// A note as the driver starts it, with the state of its voice at that moment.
struct DriverNote {
  uint32_t tick = 0;
  int voice = 0;
  int pitch = 0;
  int volume = 0;
  int timbre = -1;  // id of the last timbre loaded into the voice (-1: none)
  int bend = 0x2000;
};

// What the driver does with a converted file, voice by voice.
struct DriverView {
  std::vector<DriverNote> notes;
  std::vector<OutEvent> pressure;  // channel pressure events, the volume changes
  std::vector<OutEvent> bends;
  int pitch_range = 1;
  bool percussive = false;
  int timbre_loads = 0;
  bool timbre_after_note = false;  // a timbre reached a voice whose key was on
};

inline DriverView view_of(const OutFile& out) {
  DriverView view;
  std::array<int, 11> timbre{}, volume{}, bend{};
  std::array<bool, 11> key_on{};
  timbre.fill(-1);
  bend.fill(0x2000);
  for (const OutEvent& e : out.events) {
    if (e.status == 0xFF) {
      if (e.meta_type != 0x7F || e.meta.size() < 6) continue;
      const int code = e.meta[3] << 8 | e.meta[4];
      if (code == 1 && e.meta.size() >= 34) {
        gm::Timbre t{};
        for (size_t i = 0; i < 28; ++i) t[i] = e.meta[6 + i];
        const int v = e.meta[5];
        timbre[static_cast<size_t>(v)] = timbre_id(t);
        if (key_on[static_cast<size_t>(v)]) view.timbre_after_note = true;
        ++view.timbre_loads;
      }
      if (code == 2) view.percussive = e.meta[5] != 0;
      if (code == 3) view.pitch_range = e.meta[5];
      continue;
    }
    const size_t v = e.status & 0x0F;
    switch (e.status & 0xF0) {
      case 0x90:
        if (e.data2 == 0) {
          key_on[v] = false;
          break;
        }
        volume[v] = e.data2;
        key_on[v] = true;
        view.notes.push_back({e.tick, static_cast<int>(v), e.data1, e.data2, timbre[v], bend[v]});
        break;
      case 0x80:
        key_on[v] = false;
        break;
      case 0xD0:
        volume[v] = e.data1;
        view.pressure.push_back(e);
        break;
      case 0xE0:
        bend[v] = e.data2 << 7 | e.data1;
        view.bends.push_back(e);
        break;
      default:
        break;
    }
  }
  return view;
}

// A GM song written by absolute ticks: channel messages go to one track per channel (format 1,
// track 0 holds the tempo changes), in the order they were added at each tick.
struct GmSong {
  struct Ev {
    uint32_t tick;
    int seq;
    int track;
    std::vector<uint8_t> bytes;
  };
  std::vector<Ev> evs;
  uint16_t division = 96;

  GmSong& at(uint32_t tick, std::vector<uint8_t> bytes) {
    const int track = bytes[0] == 0xFF ? 0 : 1 + (bytes[0] & 0x0F);
    evs.push_back({tick, static_cast<int>(evs.size()), track, std::move(bytes)});
    return *this;
  }
  GmSong& note(uint32_t tick, uint32_t length, uint8_t ch, uint8_t key, uint8_t velocity = 127) {
    at(tick, {static_cast<uint8_t>(0x90 | ch), key, velocity});
    return at(tick + length, {static_cast<uint8_t>(0x80 | ch), key, 0});
  }
  GmSong& program(uint32_t tick, uint8_t ch, uint8_t p) {
    return at(tick, {static_cast<uint8_t>(0xC0 | ch), p});
  }
  GmSong& cc(uint32_t tick, uint8_t ch, uint8_t controller, uint8_t value) {
    return at(tick, {static_cast<uint8_t>(0xB0 | ch), controller, value});
  }
  GmSong& bend(uint32_t tick, uint8_t ch, uint16_t value) {
    return at(tick, {static_cast<uint8_t>(0xE0 | ch), static_cast<uint8_t>(value & 0x7F),
                     static_cast<uint8_t>(value >> 7)});
  }
  GmSong& tempo(uint32_t tick, uint32_t usec) {
    return at(tick, {0xFF, 0x51, 0x03, static_cast<uint8_t>(usec >> 16),
                     static_cast<uint8_t>(usec >> 8), static_cast<uint8_t>(usec)});
  }
  Bytes build() const {
    std::vector<Ev> sorted = evs;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Ev& a, const Ev& b) {
      return a.tick != b.tick ? a.tick < b.tick : a.seq < b.seq;
    });
    std::vector<TrackBuilder> tracks(17);
    std::array<uint32_t, 17> now{};
    for (const Ev& e : sorted) {
      auto& t = tracks[static_cast<size_t>(e.track)];
      fmres::testing::append_vlq(t.data, e.tick - now[static_cast<size_t>(e.track)]);
      t.data.insert(t.data.end(), e.bytes.begin(), e.bytes.end());
      now[static_cast<size_t>(e.track)] = e.tick;
    }
    std::vector<TrackBuilder> used;
    for (size_t i = 0; i < tracks.size(); ++i) {
      if (i == 0 || !tracks[i].data.empty()) used.push_back(tracks[i].end());
    }
    return smf(1, division, used);
  }
};

inline gm::Conversion convert(const Bytes& song, bool percussive = false) {
  static const gm::Bank bank = test_bank();
  static const gm::BankSoundLengths lengths = test_lengths();
  return gm::convert_general_midi(song, bank, lengths,
                                  gm::ConvertOptions{.percussive = percussive});
}

// What the driver sees of a conversion's file; a file that does not read back fails the test.
inline DriverView driver_view(const gm::Conversion& c) {
  const auto out = read_out(c.file);
  EXPECT_TRUE(out.has_value()) << "the converted file does not read back";
  return out ? view_of(*out) : DriverView{};
}

}  // namespace fmres::testing
