// The song inspector: what it refuses, what it warns about, what it counts, and that the length it
// computes is the length the driver plays.
#include "midi/midi_info.h"

#include <gtest/gtest.h>

#include "host/machine.h"
#include "host/player.h"
#include "support/smf_builder.h"

namespace fmres {
namespace {

using midi::inspect_midi;
using midi::MidiKind;
using testing::Bytes;
using testing::smf;
using testing::TrackBuilder;

Bytes header_only(uint32_t header_length, uint16_t tracks) {
  Bytes out{'M', 'T', 'h', 'd'};
  testing::append_be(out, header_length, 4);
  testing::append_be(out, 1, 2);
  testing::append_be(out, tracks, 2);
  testing::append_be(out, 96, 2);
  return out;
}

struct RefusedCase {
  const char* name;
  Bytes file;
  const char* message_part;
};

class RefusedFiles : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFiles, GiveOneErrorAndNoTracks) {
  const auto info = inspect_midi(GetParam().file);
  ASSERT_EQ(info.errors.size(), 1u);
  EXPECT_NE(info.errors[0].find(GetParam().message_part), std::string::npos) << info.errors[0];
  EXPECT_FALSE(info.playable());
  EXPECT_TRUE(info.tracks.empty());
}

Bytes with_track_chunk(Bytes header) {
  const Bytes track = testing::chunk("MTrk", TrackBuilder{}.end().data, 4);
  header.insert(header.end(), track.begin(), track.end());
  return header;
}

INSTANTIATE_TEST_SUITE_P(
    Inspector, RefusedFiles,
    ::testing::Values(
        RefusedCase{"empty", {}, "does not start with MThd"},
        RefusedCase{"riff", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                    "does not start with MThd"},
        RefusedCase{"cut_header", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1},
                    "ends inside its header"},
        RefusedCase{"header_of_4", with_track_chunk(header_only(4, 1)), "shorter than 6"},
        RefusedCase{"header_of_0", with_track_chunk(header_only(0, 1)), "shorter than 6"},
        RefusedCase{"no_chunk", header_only(6, 1), "no track chunk"},
        RefusedCase{"chunk_header_cut",
                    [] {
                      Bytes b = header_only(6, 1);
                      testing::append(b, {'M', 'T', 'r', 'k', 0, 0});
                      return b;
                    }(),
                    "no track chunk"},
        RefusedCase{"header_past_file", with_track_chunk(header_only(1000, 1)), "no track chunk"},
        RefusedCase{"zero_tracks", with_track_chunk(header_only(6, 0)), "0 tracks"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

bool mentions(const std::vector<std::string>& list, const char* part) {
  for (const auto& s : list) {
    if (s.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(Inspector, DamagedStructureIsPlayableWithWarnings) {
  // A chunk claiming more bytes than the file holds, without an end-of-track event.
  Bytes file = smf(0, 96, {});
  file[11] = 1;
  const Bytes events = TrackBuilder{}.event(0, {0x90, 60, 100}).event(96, {0x80, 60, 0}).data;
  const Bytes c = testing::chunk("MTrk", events, 200);
  file.insert(file.end(), c.begin(), c.end());
  const auto info = inspect_midi(file);
  EXPECT_TRUE(info.playable());
  EXPECT_TRUE(mentions(info.warnings, "past the end of the file")) << info.warnings.size();
  EXPECT_TRUE(mentions(info.warnings, "no end-of-track"));
  ASSERT_EQ(info.tracks.size(), 1u);
  EXPECT_TRUE(info.tracks[0].past_file_end);
}

TEST(Inspector, ForeignChunkTypesAndMissingChunksAreWarnedAbout) {
  Bytes file = smf(1, 96, {TrackBuilder{}.end()});
  file[14] = 'X';  // the first chunk's type
  file[11] = 3;    // three tracks announced, one present
  const auto info = inspect_midi(file);
  EXPECT_TRUE(info.playable());
  EXPECT_TRUE(mentions(info.warnings, "is not MTrk"));
  EXPECT_TRUE(mentions(info.warnings, "holds only 1"));
  EXPECT_EQ(info.tracks.size(), 3u);
}

TEST(Inspector, CountsEventsPerKindAndChannelAsTheDriverReadsThem) {
  const Bytes file = smf(1, 96,
                         {TrackBuilder{}
                              .event(0, {0xC0, 5})        // program change: one data byte
                              .event(0, {0xB1, 7, 100})   // control change
                              .event(0, {0x9B, 60, 100})  // channel 11: ignored
                              .event(0, {0x90, 60, 100})
                              .event(10, {62, 100})  // running status: another note-on
                              .event(0, {0xE0, 0, 0x40})
                              .event(0, {0xF0, 2, 1, 2})  // system exclusive, skipped by its length
                              .card(0, 1, {0})  // the card's timbre event (short, as read)
                              .card(0, 2, {1})
                              .card(0, 3, {2})
                              .card(0, 9, {})
                              .end(10),
                          TrackBuilder{}.event(5, {0xDF, 30}).end()});
  const auto info = inspect_midi(file);
  ASSERT_TRUE(info.playable());
  EXPECT_EQ(info.channel_events[0][static_cast<size_t>(MidiKind::kNoteOn)], 2u);
  EXPECT_EQ(info.channel_events[0][static_cast<size_t>(MidiKind::kProgramChange)], 1u);
  EXPECT_EQ(info.channel_events[0][static_cast<size_t>(MidiKind::kPitchBend)], 1u);
  EXPECT_EQ(info.channel_events[1][static_cast<size_t>(MidiKind::kControlChange)], 1u);
  EXPECT_EQ(info.channel_events[11][static_cast<size_t>(MidiKind::kNoteOn)], 1u);
  EXPECT_EQ(info.channel_events[15][static_cast<size_t>(MidiKind::kChannelPressure)], 1u);
  EXPECT_EQ(info.ignored_channel_events(), 2u);
  EXPECT_EQ(info.sysex_events, 1u);
  EXPECT_EQ(info.card.timbre, 1u);
  EXPECT_EQ(info.card.mode, 1u);
  EXPECT_EQ(info.card.pitch_range, 1u);
  EXPECT_EQ(info.card.other_codes, 1u);
  EXPECT_EQ(info.length_ticks, 20u);
  EXPECT_TRUE(mentions(info.notes, "channels 11-15"));
  EXPECT_TRUE(info.warnings.empty()) << info.warnings.front();
}

struct TimingCase {
  const char* name;
  Bytes file;
  uint64_t pit_clocks;  // the song's length as the driver's timer runs it
};

class SongLength : public ::testing::TestWithParam<TimingCase> {};

// The inspector's length against the driver's arithmetic, and against the driver itself: a render
// with no tail ends at the poll that finds the song stopped, at most a millisecond after it ended,
// a fixed set-up time after the start.
TEST_P(SongLength, MatchesTheDriversTimer) {
  const auto info = inspect_midi(GetParam().file);
  ASSERT_TRUE(info.playable()) << info.errors.front();
  EXPECT_EQ(info.duration_pit_clocks, GetParam().pit_clocks);

  const auto played = [](const Bytes& file) {
    host::Machine machine;
    host::PlayOptions play;
    play.tail = 0;
    return host::Player(machine, file, play).run().end;
  };
  // A song of one tick (6218 clocks) measures the set-up. (A song of time 0 alone would not: its
  // stop is only seen at the next standard-rate interrupt.)
  const platform::Ticks setup =
      played(smf(0, 96, {TrackBuilder{}.event(0, {0x90, 60, 100}).end(1)})) -
      platform::pit_clocks(6218);
  const platform::Ticks end = played(GetParam().file);
  const platform::Ticks expected = setup + platform::pit_clocks(info.duration_pit_clocks);
  EXPECT_GE(end + host::Player::kPollInterval, expected);
  EXPECT_LE(end, expected + 2 * host::Player::kPollInterval);
}

INSTANTIATE_TEST_SUITE_P(
    Inspector, SongLength,
    ::testing::Values(
        // 500000 us at 96 ticks per quarter: 500 * 1194 / 96 = 6218 clocks per tick.
        TimingCase{"default_tempo", testing::small_song(), 96u * 6218},
        // Tempo changes apply from their tick on: 48 ticks at 6218, then 48 at 250*1194/96=3109.
        TimingCase{"tempo_change",
                   smf(0, 96,
                       {TrackBuilder{}
                            .event(0, {0x90, 60, 100})
                            .tempo(48, 250'000)
                            .event(48, {0x80, 60, 0})
                            .end()}),
                   48u * 6218 + 48u * 3109},
        // A tempo on another track at the same tick as a note: the merge takes track 0 first but
        // both happen before the wait, so the new tempo times the gap after them.
        TimingCase{"tempo_on_second_track",
                   smf(1, 96,
                       {TrackBuilder{}.event(0, {0x90, 60, 100}).event(96, {0x80, 60, 0}).end(),
                        TrackBuilder{}.tempo(0, 1'000'000).end()}),
                   96u * 12437},
        // Track 0's first event plays at once whatever its delta; later events keep their times.
        TimingCase{
            "late_first_event",
            smf(0, 96, {TrackBuilder{}.event(480, {0x90, 60, 100}).event(96, {0x80, 60, 0}).end()}),
            576u * 6218},
        // Long ticks are split into equal interrupts: 2 s per quarter at 1 tick per quarter is
        // 2388000 clocks, 37 interrupts of 64540.
        TimingCase{"long_ticks",
                   smf(0, 1, {TrackBuilder{}.tempo(0, 2'000'000).event(0, {0x90, 60, 100}).end(2)}),
                   2u * 37 * 64540},
        // Division 0 runs at the standard rate, 65536 clocks per tick.
        TimingCase{"division_zero", smf(0, 0, {TrackBuilder{}.event(0, {0x90, 60, 100}).end(3)}),
                   3u * 65536},
        // A track whose first event starts with the data byte 0x2F has that running status, and
        // the driver takes it for an ended track: track 1 never plays, whatever follows.
        TimingCase{
            "second_track_starts_with_0x2F",
            smf(1, 96,
                {TrackBuilder{}.event(0, {0x90, 60, 100}).end(96), TrackBuilder{}
                                                                       .event(0, {0x2F, 0x40})
                                                                       .event(1920, {0x91, 62, 100})
                                                                       .event(96, {0x81, 62, 0})
                                                                       .end()}),
            96u * 6218},
        // Track 0 plays its first event (the merge starts there), then counts as ended.
        TimingCase{"first_track_starts_with_0x2F",
                   smf(1, 96,
                       {TrackBuilder{}.event(0, {0x2F, 0x40}).event(960, {0x90, 60, 100}).end(96),
                        TrackBuilder{}.event(0, {0x91, 62, 100}).end(48)}),
                   48u * 6218},
        // An end-of-track event ends the track before the end of its chunk: what follows is not
        // read, however long its delays.
        TimingCase{
            "events_after_end_of_track",
            smf(0, 96,
                {TrackBuilder{}.event(0, {0x90, 60, 100}).end(24).event(9600, {0x80, 60, 0})}),
            24u * 6218},
        // 25 frames per second, 40 ticks per frame: 1 ms ticks of 1194 clocks; tempo ignored.
        TimingCase{
            "time_code",
            smf(0, 0xE728, {TrackBuilder{}.tempo(0, 100'000).event(0, {0x90, 60, 100}).end(1000)}),
            1000u * 1194}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The song-size rule `info` states is the client's memory, byte for byte: one byte more is refused
// by both, and the largest song the rule allows is written into the client's memory.
TEST(Inspector, TheSongSizeLimitIsTheClientsMemory) {
  host::Machine machine;
  EXPECT_EQ(machine.client().free_bytes(), midi::kMidiMaxSongBytes);
  Bytes song = testing::small_song();
  song.resize(midi::kMidiMaxSongBytes + 1, 0);
  const auto refused = inspect_midi(song);
  ASSERT_FALSE(refused.playable());
  EXPECT_EQ(refused.errors.front(), midi::song_too_large(song.size()));
  try {
    host::Player(machine, song, {});
    ADD_FAILURE() << "the player took a song the rule refuses";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(e.what(), midi::song_too_large(song.size()));
  }
  song.pop_back();
  EXPECT_TRUE(inspect_midi(song).playable());
  EXPECT_NO_THROW(host::Player(machine, song, {}).run());
}

TEST(Inspector, TempoMapRecordsWhenEachTempoApplies) {
  const auto info = inspect_midi(
      smf(0, 96,
          {TrackBuilder{}.tempo(0, 500'000).event(0, {0x90, 60, 100}).tempo(96, 250'000).end(96)}));
  ASSERT_EQ(info.tempo_map.size(), 2u);
  EXPECT_EQ(info.tempo_map[1].tick, 96u);
  EXPECT_EQ(info.tempo_map[1].usec_per_quarter, 250'000u);
  EXPECT_NEAR(info.tempo_map[1].seconds, 96.0 * 6218 * 12 / 14'318'180.0, 1e-9);
}

TEST(Inspector, NeverReadsOutsideTheFile) {
  // Every prefix of a valid file, and a file of 0xFF bytes behind a valid header, inspect without
  // fault (the sanitizer build checks the reads).
  const Bytes song = smf(1, 96,
                         {TrackBuilder{}.tempo(0, 400'000).event(0, {0x90, 1, 2}).end(),
                          TrackBuilder{}.card(0, 1, {0, 1, 2}).end()});
  for (size_t n = 0; n <= song.size(); ++n) {
    inspect_midi(std::span(song.data(), n));
  }
  Bytes noise = smf(0, 96, {});
  noise[11] = 1;
  const Bytes c = testing::chunk("MTrk", Bytes(64, 0xFF), 0xFFFFFFFF);
  noise.insert(noise.end(), c.begin(), c.end());
  const auto info = inspect_midi(noise);
  EXPECT_TRUE(info.playable());
}

}  // namespace
}  // namespace fmres
