// The player's client protocol: the calls it makes and when, how it counts play-throughs of a
// looping song, and the hard cap on emulated time.
#include "host/player.h"

#include <gtest/gtest.h>

#include "host/machine.h"
#include "platform/firmware/bios.h"
#include "support/recording_observer.h"
#include "support/smf_builder.h"

namespace fmres::host {
namespace {

using platform::Ticks;

// A one-track file at 96 ticks per quarter note: a note at tick 0 and another at tick 96.
std::vector<uint8_t> two_note_song() {
  return testing::smf(0, 96,
                      {testing::TrackBuilder{}
                           .event(0, {0x90, 0x3C, 0x64})     // note on at 0
                           .event(0x60, {0x90, 0x40, 0x64})  // note on at 96
                           .event(0x30, {0x80, 0x40, 0x00})  // note off at 144
                           .end()});
}

using testing::OplWrite;
using testing::RecordingObserver;

// The writes of register 0xB0 with the key-on bit.
std::vector<OplWrite> key_ons(const RecordingObserver& rec) {
  std::vector<OplWrite> found;
  for (const OplWrite& w : rec.opl_writes) {
    if (w.reg == 0xB0 && (w.value & 0x20)) found.push_back(w);
  }
  return found;
}

constexpr Ticks kTail = platform::pit_clocks(1'789'772);  // 1.5 s

TEST(Player, PlaysOnceThenWaitsTheTailStopsAndRemovesTheTimer) {
  Machine machine;
  RecordingObserver rec;
  machine.pc().add_observer(&rec);
  const PlayReport report = Player(machine, two_note_song(), PlayOptions{}).run();

  EXPECT_EQ(report.play_throughs, 1u);
  EXPECT_FALSE(report.hit_cap);
  // Divisor writes: function 1 (standard rate), the song's tempo (500000 us at 96 ticks: 6218),
  // the song's end (standard rate), function 4, function 5.
  ASSERT_EQ(rec.divisors.size(), 5u);
  const uint16_t expected[] = {0, 6218, 0, 0, 0};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(rec.divisors[i].divisor, expected[i]) << i;
  // The second note comes 96 ticks of 6218 PIT clocks after the song's start, its key-on a few
  // register writes into the pass (end of interrupt, the 0xA0 write, the 0xB0 address write).
  const std::vector<OplWrite> ons = key_ons(rec);
  ASSERT_EQ(ons.size(), 2u);
  const Ticks tick = platform::pit_clocks(6218);
  EXPECT_GE(ons[1].at, rec.divisors[1].at + 96 * tick);
  EXPECT_LT(ons[1].at, rec.divisors[1].at + 96 * tick + platform::pit_clocks(64));
  // The first poll that finds the song over comes within 1 ms of its end; the tail follows, then
  // functions 4 and 5 at the same clock (their port writes apart).
  const Ticks song_end = rec.divisors[2].at;
  const Ticks stop = rec.divisors[3].at;
  EXPECT_GE(stop, song_end + kTail);
  EXPECT_LE(stop, song_end + kTail + Player::kPollInterval + platform::pit_clocks(10));
  EXPECT_LE(rec.divisors[4].at - stop, platform::pit_clocks(10));
  // The timer interrupt belongs to the BIOS again.
  EXPECT_EQ(machine.pc().memory().interrupt_vector(8), platform::Bios::kTimerHandler);
  EXPECT_EQ(machine.driver().midi().playing(), 0);
}

TEST(Player, CountsPlayThroughsOfALoopingSongAndRestartsWithoutTheFirstGap) {
  Machine machine;
  RecordingObserver rec;
  machine.pc().add_observer(&rec);
  const PlayReport report =
      Player(machine, two_note_song(), PlayOptions{.looping = true, .plays = 3}).run();

  EXPECT_EQ(report.play_throughs, 3u);
  ASSERT_EQ(report.restarts_after.size(), 2u);
  const std::vector<OplWrite> ons = key_ons(rec);
  ASSERT_EQ(ons.size(), 6u);
  // The first play waits 96 ticks between the notes; every restart plays both at once.
  const Ticks tick = platform::pit_clocks(6218);
  EXPECT_GE(ons[1].at, rec.divisors[1].at + 96 * tick);
  for (size_t restart = 1; restart < 3; ++restart) {
    const Ticks gap = ons[2 * restart + 1].at - ons[2 * restart].at;
    EXPECT_LT(gap, platform::pit_clocks(1000)) << "restart " << restart;
    // The restart's notes come after the poll that last found the song stopped.
    EXPECT_GT(ons[2 * restart].at, report.restarts_after[restart - 1]);
  }
  EXPECT_EQ(machine.pc().memory().interrupt_vector(8), platform::Bios::kTimerHandler);
}

TEST(Player, TheCapEndsALoopForeverWithoutFurtherCalls) {
  Machine machine;
  const Ticks cap = platform::pit_clocks(2 * 1'193'181);  // about 2 s
  Player player(machine, two_note_song(), PlayOptions{.looping = true, .plays = 0, .cap = cap});
  const PlayReport report = player.run();
  EXPECT_TRUE(report.hit_cap);
  EXPECT_GE(report.end, cap);
  EXPECT_LT(report.end, cap + platform::pit_clocks(10'000));
  EXPECT_GE(report.play_throughs, 5u);  // each play lasts about 0.3 s
  // No stop and no removal were called: the timer service is still installed.
  EXPECT_EQ(machine.pc().memory().interrupt_vector(8), machine.driver().timer().handler_address());
}

TEST(Player, RefusesASongLargerThanTheClientsMemory) {
  Machine machine;
  const std::vector<uint8_t> huge(700 * 1024, 0);
  EXPECT_THROW(Player(machine, huge, PlayOptions{}), std::invalid_argument);
}

}  // namespace
}  // namespace fmres::host
