// The conversion of General MIDI files: where notes go, which timbres, bends and volumes the
// driver receives, and that the result plays through the unmodified driver.
#include "gm/converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "gm/loudness.h"
#include "gm_fixture.h"
#include "host/machine.h"
#include "host/player.h"
#include "midi/midi_info.h"
#include "support/recording_observer.h"
#include "support/smf_reference.h"

namespace fmres::gm {
namespace {

using namespace fmres::testing;

// A busy song on channels 1-4 and the drums, never more than `limit` keys down at once (notes
// that end at a tick count until that tick is over), from a fixed pseudo-random sequence.
GmSong busy_song(int limit, uint32_t seed) {
  GmSong song;
  for (uint8_t ch = 0; ch < 4; ++ch) song.program(0, ch, static_cast<uint8_t>(ch * 10 + 3));
  std::vector<uint32_t> ends;
  for (uint32_t tick = 0; tick < 96 * 64; tick += 24) {
    for (int tries = 0; tries < 3; ++tries) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t r = seed >> 8;
      std::erase_if(ends, [&](uint32_t end) { return end < tick; });
      if (static_cast<int>(ends.size()) >= limit || r % 3 == 0) continue;
      const bool drum = r % 5 == 0;
      const uint8_t ch = drum ? 9 : static_cast<uint8_t>(r % 4);
      const uint8_t key =
          drum ? static_cast<uint8_t>(35 + r % 47) : static_cast<uint8_t>(36 + r % 48);
      const uint32_t length = 24 * (1 + (r >> 6) % 8);
      song.note(tick, length, ch, key, static_cast<uint8_t>(40 + r % 88));
      ends.push_back(tick + length);
    }
  }
  return song;
}

// Source note-ons, by absolute tick and merge order.
struct SourceOn {
  uint32_t tick;
  uint8_t channel, key;
};
std::vector<SourceOn> source_note_ons(const Bytes& file) {
  std::vector<SourceOn> ons;
  const auto ref = testing::read_smf_reference(file);
  EXPECT_TRUE(ref.has_value());
  for (const auto& e : ref->events) {
    if ((e.status & 0xF0) == 0x90 && e.data2 != 0)
      ons.push_back({e.tick, static_cast<uint8_t>(e.status & 0x0F), e.data1});
  }
  return ons;
}

TEST(Convert, EveryNoteStartsAtItsOwnTickWithItsTimbreWhileNineOrFewerSound) {
  for (uint32_t seed : {1u, 7u, 99u}) {
    const Bytes file = busy_song(9, seed).build();
    const Conversion c = convert(file);
    const DriverView view = driver_view(c);
    const auto ons = source_note_ons(file);
    ASSERT_GT(ons.size(), 100u);
    EXPECT_EQ(c.stats.notes_in, ons.size());
    EXPECT_EQ(c.stats.stolen, 0u) << "seed " << seed;
    EXPECT_EQ(c.stats.dropped, 0u);
    EXPECT_EQ(c.stats.notes_out, ons.size());
    EXPECT_LE(c.stats.peak_polyphony, 9u);
    EXPECT_FALSE(view.timbre_after_note);
    // One driver note per source note, at the same tick, in the same order, with the pitch and
    // timbre of its instrument (program p on channel p/10 -> id ch*10+3; drums: fixed notes).
    ASSERT_EQ(view.notes.size(), ons.size());
    for (size_t i = 0; i < ons.size(); ++i) {
      const SourceOn& s = ons[i];
      const DriverNote& d = view.notes[i];
      EXPECT_EQ(d.tick, s.tick) << i;
      if (s.channel == 9) {
        EXPECT_EQ(d.pitch, s.key + 10) << i;
        EXPECT_EQ(d.timbre, 128 + s.key - 35) << i;
      } else {
        EXPECT_EQ(d.pitch, s.key) << i;
        EXPECT_EQ(d.timbre, s.channel * 10 + 3) << i;
      }
      EXPECT_EQ(d.bend, 0x2000) << i;
      EXPECT_LT(d.voice, 9);
    }
  }
}

TEST(Convert, TenthHeldNoteStealsByTheRule) {
  struct Case {
    const char* name;
    bool pedal_on_channel_1;  // note 4 (of 0-8) is on channel 1, released under the pedal
    int expected_victim;      // the index of the note whose voice the tenth note takes
  };
  for (const Case& c : {Case{"oldest held key", false, 0}, Case{"pedal before keys", true, 4}}) {
    GmSong song;
    if (c.pedal_on_channel_1) song.cc(0, 1, 64, 127);
    for (uint8_t i = 0; i < 9; ++i) {
      const uint8_t ch = i == 4 ? 1 : 0;
      const uint32_t length = i == 4 && c.pedal_on_channel_1 ? 20 : 2000;
      song.note(10 * i, length, ch, static_cast<uint8_t>(60 + i));
    }
    song.note(200, 100, 2, 80);
    const Conversion conv = convert(song.build());
    const DriverView view = driver_view(conv);
    ASSERT_EQ(view.notes.size(), 10u) << c.name;
    EXPECT_EQ(conv.stats.stolen, 1u) << c.name;
    EXPECT_EQ(view.notes[9].voice, view.notes[static_cast<size_t>(c.expected_victim)].voice)
        << c.name;
    EXPECT_EQ(view.notes[9].pitch, 80);
  }
}

TEST(Convert, ReleasedVoicesAreChosenSilentSameTimbreThenSilentLongestThenRinging) {
  // Nine channels play programs 0-8 on the nine voices and release them at ticks 100-108
  // (96 ticks a quarter at 500000 us: a tick is 5.2 ms; the test bank rings 300 ms after release).
  auto nine_released = [] {
    GmSong song;
    for (uint8_t ch = 0; ch < 9; ++ch) song.program(0, ch, ch);
    for (uint8_t ch = 0; ch < 9; ++ch) song.note(0, 100u + ch, ch, static_cast<uint8_t>(60 + ch));
    return song;
  };
  struct Case {
    const char* name;
    uint32_t tick;          // of the tenth note
    uint8_t program;        // of its channel (channel 10 minus one: 10)
    int expected_voice_of;  // the note (0-8) whose voice it takes
    bool loads_timbre;
  };
  const Case cases[] = {
      {"silent voice with its timbre", 400, 5, 5, false},
      {"silent longest", 400, 40, 0, true},
      {"ringing with its timbre", 110, 5, 5, false},
      {"ringing, closest to silence", 110, 40, 0, true},
  };
  for (const Case& c : cases) {
    GmSong song = nine_released();
    song.program(0, 10, c.program);
    song.note(c.tick, 50, 10, 90);
    const Conversion conv = convert(song.build());
    const DriverView view = driver_view(conv);
    ASSERT_EQ(view.notes.size(), 10u) << c.name;
    EXPECT_EQ(view.notes[9].voice, view.notes[static_cast<size_t>(c.expected_voice_of)].voice)
        << c.name;
    EXPECT_EQ(view.timbre_loads, c.loads_timbre ? 10 : 9) << c.name;
    EXPECT_EQ(conv.stats.stolen, 0u) << c.name;
  }
}

TEST(Convert, DoubleVoiceInstrumentsTakeADetunedSecondVoiceOnlyWhenOneIsFree) {
  Bank bank = test_bank();
  Instrument& organ = bank.melodic[19];
  organ.double_voice = true;
  organ.detune_cents = 25;  // a quarter semitone: 0x2000 + 8192 / 2 / 4 at the song's range 2
  organ.voices[1].timbre = named_timbre(200);
  organ.voices[1].note_offset = 12;
  GmSong song;
  song.program(0, 0, 19);
  for (uint8_t i = 0; i < 6; ++i) song.note(10 * i, 1000, 0, static_cast<uint8_t>(50 + i));
  const Conversion c = convert_general_midi(song.build(), bank, test_lengths());
  const DriverView view = driver_view(c);
  // Notes 0-3 take two voices each (eight); note 4 takes the last voice alone; note 5 steals the
  // oldest second voice, and its own second voice finds nothing free.
  ASSERT_EQ(view.notes.size(), 10u);
  EXPECT_EQ(c.stats.second_voices, 4u);
  EXPECT_EQ(c.stats.stolen, 0u);
  EXPECT_EQ(view.notes[0].timbre, 19);
  EXPECT_EQ(view.notes[1].timbre, 200);
  EXPECT_EQ(view.notes[1].pitch, view.notes[0].pitch + 12);
  EXPECT_EQ(view.notes[0].bend, 0x2000);
  EXPECT_EQ(view.notes[1].bend, 0x2000 + 1024);
  EXPECT_EQ(view.notes[9].voice, view.notes[1].voice);
  EXPECT_EQ(view.notes[9].timbre, 19);
}

TEST(Convert, BendsReachTheChannelsVoicesScaledToTheSongsOneRange) {
  GmSong song;
  song.cc(0, 0, 101, 0).cc(0, 0, 100, 0).cc(0, 0, 6, 12);  // channel 1: range 12 semitones
  song.note(0, 500, 0, 60).note(0, 500, 0, 64).note(0, 500, 1, 67);
  song.bend(100, 0, 0x3FFF);  // +12 semitones on channel 1
  song.bend(200, 1, 0x3FFF);  // +2 semitones (the default range) on channel 2
  song.bend(300, 0, 0x0000);
  const Conversion c = convert(song.build());
  const DriverView view = driver_view(c);
  EXPECT_EQ(view.pitch_range, 12);
  EXPECT_EQ(c.stats.pitch_range, 12);
  ASSERT_EQ(view.notes.size(), 3u);
  const int v0 = view.notes[0].voice, v1 = view.notes[1].voice, v2 = view.notes[2].voice;
  auto bends_at = [&](uint32_t tick) {
    std::map<int, int> out;
    for (const OutEvent& e : view.bends) {
      if (e.tick == tick) out[e.status & 0x0F] = e.data2 << 7 | e.data1;
    }
    return out;
  };
  EXPECT_EQ(bends_at(100), (std::map<int, int>{{v0, 0x3FFF}, {v1, 0x3FFF}}));
  EXPECT_EQ(bends_at(200), (std::map<int, int>{{v2, 0x2000 + 1365}}));  // 8191 * 2 / 12
  EXPECT_EQ(bends_at(300), (std::map<int, int>{{v0, 0}, {v1, 0}}));
}

TEST(Convert, LoudnessChangesReachOnlyTheChannelsSoundingVoices) {
  GmSong song;
  song.note(0, 500, 0, 60, 100).note(0, 500, 0, 64, 50).note(0, 500, 1, 67, 100);
  song.cc(100, 0, 7, 64);
  song.cc(200, 0, 11, 32);
  const Conversion c = convert(song.build());
  const DriverView view = driver_view(c);
  ASSERT_EQ(view.notes.size(), 3u);
  // The note-ons carry velocity, default volume 100 and full expression.
  EXPECT_EQ(view.notes[0].volume, driver_volume(gm_attenuation_db(100, 100, 127), 63));
  EXPECT_EQ(view.notes[1].volume, driver_volume(gm_attenuation_db(50, 100, 127), 63));
  std::map<std::pair<uint32_t, int>, int> pressure;
  for (const OutEvent& e : view.pressure) pressure[{e.tick, e.status & 0x0F}] = e.data1;
  const int v0 = view.notes[0].voice, v1 = view.notes[1].voice;
  EXPECT_EQ(pressure, (std::map<std::pair<uint32_t, int>, int>{
                          {{100, v0}, driver_volume(gm_attenuation_db(100, 64, 127), 63)},
                          {{100, v1}, driver_volume(gm_attenuation_db(50, 64, 127), 63)},
                          {{200, v0}, driver_volume(gm_attenuation_db(100, 64, 32), 63)},
                          {{200, v1}, driver_volume(gm_attenuation_db(50, 64, 32), 63)},
                      }));
}

TEST(Convert, SustainPedalAllNotesOffAndResetAllControllers) {
  GmSong song;
  song.cc(0, 0, 64, 127).note(0, 50, 0, 60);  // released at 50 under the pedal
  song.cc(100, 0, 64, 0);                     // the pedal lets it go at 100
  song.at(200, {0x90, 62, 100}).at(200, {0x90, 64, 100});
  song.bend(210, 0, 0x3000).cc(220, 0, 11, 20);
  song.cc(300, 0, 121, 0);  // reset all controllers: bend centred, full expression
  song.cc(400, 0, 123, 0);  // all notes off: both keys released
  const Conversion c = convert(song.build());
  const auto out = read_out(c.file);
  ASSERT_TRUE(out);
  std::vector<uint32_t> offs;
  for (const OutEvent& e : out->events) {
    if ((e.status & 0xF0) == 0x80) offs.push_back(e.tick);
  }
  EXPECT_EQ(offs, (std::vector<uint32_t>{100, 400, 400}));
  const DriverView view = view_of(*out);
  std::vector<std::pair<uint32_t, int>> bends, volumes;
  for (const OutEvent& e : view.bends) {
    if (e.tick >= 210) bends.push_back({e.tick, e.data2 << 7 | e.data1});
  }
  for (const OutEvent& e : view.pressure) volumes.push_back({e.tick, e.data1});
  ASSERT_EQ(bends.size(), 4u);  // the two sounding voices bent at 210, both back at 300
  EXPECT_EQ(bends[2], std::make_pair(300u, 0x2000));
  EXPECT_EQ(bends[3], std::make_pair(300u, 0x2000));
  ASSERT_EQ(volumes.size(), 4u);  // expression at 220 and its reset at 300
  EXPECT_EQ(volumes[2].first, 300u);
  EXPECT_EQ(volumes[2].second, driver_volume(gm_attenuation_db(100, 100, 127), 63));
}

TEST(Convert, PercussiveModePlaysDrumsOnTheRhythmVoicesAndSixMelodicVoices) {
  GmSong song;
  const std::pair<uint8_t, int> drums[] = {{36, 6}, {38, 7}, {45, 8}, {49, 9}, {42, 10}};
  uint32_t tick = 0;
  for (const auto& [key, voice] : drums) song.note(tick += 10, 5, 9, key);
  song.note(100, 5, 9, 56);  // cowbell: a melodic voice with its percussion timbre
  for (uint8_t i = 0; i < 7; ++i) song.note(200 + i, 500, 0, static_cast<uint8_t>(60 + i));
  const Conversion c = convert(song.build(), true);
  const DriverView view = driver_view(c);
  EXPECT_TRUE(view.percussive);
  ASSERT_EQ(view.notes.size(), 13u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(view.notes[i].voice, drums[i].second) << i;
  EXPECT_LT(view.notes[5].voice, 6);
  EXPECT_EQ(view.notes[5].timbre, 128 + 56 - 35);
  for (size_t i = 6; i < 13; ++i) EXPECT_LT(view.notes[i].voice, 6);
  EXPECT_EQ(c.stats.stolen, 1u);  // the seventh held note takes the first one's voice
  EXPECT_EQ(view.notes[12].voice, view.notes[6].voice);
  // The mode event comes first: the driver's mode change reloads its built-in sounds.
  const auto out = read_out(c.file);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->events[0].meta_type, 0x7F);
  EXPECT_EQ(out->events[0].meta[4], 2);
}

TEST(Convert, KeepsDivisionTempoMapAndEveryTickAcrossLongGaps) {
  GmSong song;
  song.division = 480;
  song.tempo(0, 600'000).tempo(1000, 400'000).tempo(70'000, 750'000);
  song.note(0, 10, 0, 60).note(140'000, 100, 0, 62);  // 140000 ticks apart: more than 16 bits
  const Bytes file = song.build();
  const Conversion c = convert(file);
  const auto ref = testing::read_smf_reference(c.file);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->division, 480);
  std::vector<std::pair<uint32_t, uint32_t>> tempos;
  std::vector<uint32_t> note_ons;
  uint32_t last = 0, longest_gap = 0;
  for (const auto& e : ref->events) {
    longest_gap = std::max(longest_gap, e.tick - last);
    last = e.tick;
    if (e.status == 0xFF && e.meta_type == 0x51) tempos.push_back({e.tick, e.tempo});
    if ((e.status & 0xF0) == 0x90) note_ons.push_back(e.tick);
  }
  EXPECT_EQ(tempos, (std::vector<std::pair<uint32_t, uint32_t>>{
                        {0, 600'000}, {1000, 400'000}, {70'000, 750'000}}));
  EXPECT_EQ(note_ons, (std::vector<uint32_t>{0, 140'000}));
  EXPECT_EQ(last, 140'100u);  // the end of track where the source's last event was
  EXPECT_LE(longest_gap, 0xFFFFu);
  // The driver's own reading agrees: one track, the same length.
  const midi::MidiInfo info = midi::inspect_midi(c.file);
  EXPECT_TRUE(info.errors.empty());
  EXPECT_TRUE(info.warnings.empty());
  EXPECT_EQ(info.tracks.size(), 1u);
  EXPECT_EQ(info.length_ticks, 140'100u);
}

TEST(Convert, RefusesWhatIsNoMidiFile) {
  EXPECT_THROW(convert(Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), ConvertError);
  EXPECT_THROW(convert(Bytes{'M', 'T', 'h', 'd'}), ConvertError);
  Bytes no_track = fmres::testing::smf(0, 96, {});
  EXPECT_THROW(convert(no_track), ConvertError);
}

TEST(Convert, TruncatedTracksConvertWhatTheyHold) {
  Bytes file = GmSong{}.note(0, 96, 0, 60).note(96, 96, 0, 62).build();
  file.resize(file.size() - 6);  // cut inside the last track: its chunk claims more than is there
  const Conversion c = convert(file);
  EXPECT_GE(c.stats.notes_in, 1u);
  EXPECT_TRUE(read_out(c.file).has_value());
}

// What the chip holds in `reg` after `writes` (0 if none went there).
uint8_t last_value(const std::vector<OplWrite>& writes, uint8_t reg) {
  uint8_t value = 0;
  for (const OplWrite& w : writes) {
    if (w.reg == reg) value = w.value;
  }
  return value;
}

// Melodic key-ons (a channel's key-on bit rising) and rhythm strikes (a drum bit rising in 0xBD).
uint64_t notes_struck(const std::vector<OplWrite>& writes) {
  std::array<uint8_t, 9> last_b0{};
  std::array<uint8_t, 0x100> regs{};
  uint64_t melodic_key_ons = 0;
  uint64_t rhythm_strikes = 0;
  for (const OplWrite& w : writes) {
    if (w.reg >= 0xB0 && w.reg <= 0xB8) {
      uint8_t& last = last_b0[w.reg - 0xB0];
      if ((w.value & 0x20) && !(last & 0x20)) ++melodic_key_ons;
      last = w.value;
    }
    if (w.reg == 0xBD)
      rhythm_strikes +=
          static_cast<uint64_t>(std::popcount(static_cast<uint8_t>(w.value & 0x1F & ~regs[0xBD])));
    regs[w.reg] = w.value;
  }
  return melodic_key_ons + rhythm_strikes;
}

// The converted files play through the unchanged driver on the emulated PC to their end, and the
// chip hears as many key-ons as the file has notes.
TEST(Convert, ConvertedSongsPlayThroughTheDriverToTheirEnd) {
  for (const bool percussive : {false, true}) {
    const Conversion c = convert(busy_song(percussive ? 6 : 9, 5).build(), percussive);
    host::Machine machine;
    RecordingObserver chip;
    machine.pc().add_observer(&chip);
    host::PlayOptions options;
    const host::PlayReport report = host::Player(machine, c.file, options).run();
    EXPECT_FALSE(report.hit_cap);
    EXPECT_EQ(report.play_throughs, 1u);
    EXPECT_EQ(notes_struck(chip.opl_writes), c.stats.notes_out) << percussive;
  }
}

TEST(Loudness, FollowsGmDecibelsOnTheDriversVolumeScale) {
  struct Case {
    double db;
    int loudness;
    int volume;
  };
  // volume = 128 (1 - dB / (0.75 t)), within 1-127.
  const Case cases[] = {
      {0.0, 63, 127}, {11.9, 63, 96}, {23.6, 63, 64}, {47.25, 63, 1},
      {80.0, 63, 1},  {6.0, 20, 77},  {15.0, 20, 1},  {0.0, 0, 127},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(driver_volume(c.db, c.loudness), c.volume) << c.db << " dB, t " << c.loudness;
  }
  EXPECT_NEAR(gm_attenuation_db(64, 127, 127), 11.9, 0.05);
  EXPECT_NEAR(gm_attenuation_db(64, 64, 64), 3 * 11.9, 0.15);
  EXPECT_GT(gm_attenuation_db(0, 127, 127), 100.0);
}

// The whole path measured on the chip: the carrier level the driver writes for a converted note
// is the timbre's level plus GM's attenuation, to within one level step (0.75 dB) wherever the
// timbre's range reaches.
TEST(Loudness, CarrierLevelOnTheChipMatchesTheGmCurve) {
  struct Case {
    uint8_t velocity, volume, expression;
    uint16_t carrier_level;
  };
  const Case cases[] = {{127, 127, 127, 0},  {100, 100, 127, 0}, {64, 127, 127, 0}, {40, 90, 60, 0},
                        {100, 127, 127, 16}, {64, 64, 127, 30},  {20, 127, 127, 0}};
  for (const Case& c : cases) {
    Bank bank = test_bank();
    bank.melodic[0].voices[0].timbre = named_timbre(0, c.carrier_level);
    GmSong song;
    song.cc(0, 0, 7, c.volume).cc(0, 0, 11, c.expression).note(0, 96, 0, 60, c.velocity);
    const Conversion conv = convert_general_midi(song.build(), bank, test_lengths());
    host::Machine machine;
    RecordingObserver chip;
    machine.pc().add_observer(&chip);
    host::Player(machine, conv.file, host::PlayOptions{}).run();
    const int written = last_value(chip.opl_writes, 0x43) & 63;  // voice 0's carrier (slot 3)
    const double chip_db = 0.75 * (written - c.carrier_level);
    const double gm_db = gm_attenuation_db(c.velocity, c.volume, c.expression);
    const double range_db = 0.75 * (63 - c.carrier_level);
    if (gm_db < range_db) {
      EXPECT_NEAR(chip_db, gm_db, 0.75) << int{c.velocity} << " " << int{c.volume};
    } else {
      EXPECT_EQ(written, 63);
    }
  }
}

}  // namespace
}  // namespace fmres::gm
