// Playback control: installing the timer service, starting and replacing songs, the callback,
// looping and track counts.
#include <gtest/gtest.h>

#include <algorithm>

#include "sequencer/sequencer_fixture.h"

namespace fmres::testing {
namespace {

using Calls = std::vector<std::string>;
using PlaybackTest = SequencerTest;

// Note 60 sounds at time 0 and note 62 at tick 96 (delta 0x60), a quarter note later; the song
// ends in the same pass as the second note.
const Bytes kTwoNotes =
    smf(1, 96, {cat({{0x00, 0x90, 0x3C, 0x64, 0x60, 0x90, 0x3E, 0x64}, kEndOfTrack})});

TEST_F(PlaybackTest, StartArmsTheFirstDelayAtTheDefaultTempo) {
  EXPECT_EQ(play(kTwoNotes), 1);
  EXPECT_EQ(fm.calls.back(), "on 0 60");
  // 6218 is 597000 / 96 rounded down, with one interrupt per tick, so the 96-tick gap becomes a
  // countdown of 96. Division 120 in the last test gives 4975 from the same 597000.
  EXPECT_EQ(timer.divisor_pit_clocks(), 6218);
  EXPECT_EQ(timer.countdown_interrupts(), 96);
  EXPECT_EQ(seq.playing(), 1);
  EXPECT_EQ(seq.song_ended(), 0);
}

TEST_F(PlaybackTest, PlayWithoutTheTimerServiceDoesNothing) {
  seq.remove_timer();
  fm.calls.clear();
  EXPECT_EQ(play(kTwoNotes), 0);
  EXPECT_TRUE(fm.calls.empty());
  EXPECT_EQ(seq.playing(), 0);
}

TEST_F(PlaybackTest, InitTwiceInstallsOnce) {
  const platform::FarPtr clk_int = timer.handler_address();
  ASSERT_EQ(pc.get_vector(8), clk_int);
  // The fixture's constructor made the first installation. If this call saved the vector again,
  // the service would hold its own handler as the previous one, and removal would put that handler
  // back.
  seq.install_timer();
  EXPECT_NE(timer.previous_handler(), clk_int);
  seq.remove_timer();
  EXPECT_NE(pc.get_vector(8), clk_int);
  EXPECT_EQ(seq.timer_installed(), 0);
}

TEST_F(PlaybackTest, SongOfTimeZeroEventsEndsInItsFirstPass) {
  play(smf(1, 96, {cat({{0x00, 0x90, 0x3C, 0x64}, kEndOfTrack}), kEndOfTrack}));
  EXPECT_EQ(seq.song_ended(), 1);
  EXPECT_EQ(seq.playing(), 1);  // set after the pass
  EXPECT_EQ(timer.countdown_interrupts(), 1);
  // The PIT counts a divisor of 0 as 65536, its slowest rate.
  EXPECT_EQ(timer.divisor_pit_clocks(), 0);
  fm.calls.clear();
  // The next pass reads the ended track's end again and ends the song once more.
  EXPECT_EQ(seq.on_timer(), 1);
  EXPECT_TRUE(fm.calls.empty());
  EXPECT_EQ(seq.playing(), 0);
}

TEST_F(PlaybackTest, StopKeepsNotesAndTheCountdown) {
  start(kTwoNotes);
  seq.stop();
  // start() emptied the log, so an empty log here means stop() sent no note-off.
  EXPECT_TRUE(fm.calls.empty());
  EXPECT_EQ(seq.playing(), 0);
  EXPECT_EQ(timer.divisor_pit_clocks(), 0);
  EXPECT_EQ(timer.countdown_interrupts(), 96);
  EXPECT_EQ(seq.on_timer(), 1);  // not looping: nothing starts
  EXPECT_TRUE(fm.calls.empty());
}

TEST_F(PlaybackTest, LoopRestartPlaysTheBufferAgain) {
  seq.set_song(kFile);
  seq.set_looping(1);
  start(kTwoNotes);
  seq.on_timer();  // the second note; the song ends
  ASSERT_EQ(seq.playing(), 0);
  fm.calls.clear();
  // The song's end cleared the playing flag; the restart waits for this next callback.
  EXPECT_EQ(seq.on_timer(), 1);
  // Silencing takes two calls, volume 0 and note-off, for each of 11 voices: 22 in all.
  EXPECT_EQ(fm.calls.size(), 22u + 2u);  // silencing, then the first note at its volume
  EXPECT_EQ(fm.calls.back(), "on 0 60");
  EXPECT_EQ(seq.playing(), 1);
  EXPECT_EQ(timer.divisor_pit_clocks(), 6218);
}

TEST_F(PlaybackTest, LoopingWithoutAFileStartsNothing) {
  seq.set_looping(1);
  fm.calls.clear();
  EXPECT_EQ(seq.on_timer(), 1);
  EXPECT_TRUE(fm.calls.empty());
  EXPECT_EQ(seq.playing(), 0);
}

TEST_F(PlaybackTest, NoTracksStartsNothingAndSilencesNothing) {
  start(kTwoNotes);
  // This overwrites the playing song's header in place. The zero count has to be noticed before
  // voices are silenced or the track table is replaced, or the old song could not go on.
  pc.load(kFile.linear(), header(1, 0, 96));
  EXPECT_EQ(seq.play(kFile), 0);
  EXPECT_TRUE(fm.calls.empty());
  EXPECT_EQ(seq.playing(), 1);  // the song before goes on
  EXPECT_EQ(seq.track_count(), 1);

  // Nor does a loop restart.
  seq.stop();
  seq.set_song(kFile);
  seq.set_looping(1);
  EXPECT_EQ(seq.on_timer(), 1);
  EXPECT_TRUE(fm.calls.empty());
  EXPECT_EQ(seq.playing(), 0);
}

TEST_F(PlaybackTest, OnlyTheFirst64TracksPlay) {
  std::vector<TrackBuilder> tracks;
  for (int i = 0; i < 65; ++i) {
    // The key is the track's index, so a log line identifies its track: index 63 would log "on 8
    // 63" and index 64 "on 9 64".
    tracks.push_back(
        cat({{0x00, static_cast<uint8_t>(0x90 | (i % 11)), static_cast<uint8_t>(i), 0x64},
             kEndOfTrack}));
  }
  EXPECT_EQ(play(smf(1, 96, tracks)), 1);
  EXPECT_EQ(seq.track_count(), 64);
  const auto played = [&](int key) {
    const std::string line = "on " + std::to_string(key % 11) + " " + std::to_string(key);
    return std::find(fm.calls.begin(), fm.calls.end(), line) != fm.calls.end();
  };
  EXPECT_TRUE(played(0));
  EXPECT_TRUE(played(limits::kMaxTracks - 1));
  EXPECT_FALSE(played(limits::kMaxTracks));
  EXPECT_EQ(seq.song_ended(), 1);
}

TEST_F(PlaybackTest, NewSongReplacesThePlayingOne) {
  start(kTwoNotes);
  const Bytes other =
      smf(1, 120, {cat({{0x00, 0x93, 0x40, 0x50, 0x10, 0x80, 0x00, 0x00}, kEndOfTrack})});
  EXPECT_EQ(play(other, {0x5000, 0x0000}), 1);
  EXPECT_EQ(fm.calls.back(), "on 3 64");
  EXPECT_EQ(timer.divisor_pit_clocks(), 4975);
  // The 96 interrupts still due for the first song give way to the new song's gap of 0x10 ticks.
  EXPECT_EQ(timer.countdown_interrupts(), 16);
}

}  // namespace
}  // namespace fmres::testing
