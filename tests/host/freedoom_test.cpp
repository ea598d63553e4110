// The real corpus: every MIDI file in the freedoom game data plays to its end through the player
// protocol, with no machine fault and no chip write that breaks the settling rules; the BIOS time
// of day keeps its pace across the song; and on a few songs the time of every pass agrees with
// times computed independently from the file's tempo map.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "formats/wad.h"
#include "host/machine.h"
#include "host/player.h"
#include "platform/devices/memory.h"
#include "support/recording_observer.h"
#include "support/smf_reference.h"

namespace fmres::host {
namespace {

using platform::Ticks;

const std::vector<formats::CorpusSong>& corpus() {
  static const auto songs = formats::freedoom_songs();
  return songs;
}

using testing::DivisorWrite;
using testing::OplWrite;
using testing::RecordingObserver;

struct SongRun {
  PlayReport report;
  Ticks started = 0;           // clock right after function 2
  uint32_t bios_at_start = 0;  // time-of-day count then
  uint32_t bios_at_end = 0;
  size_t divisors_before_song = 0;
  uint64_t settling_violations = 0;
};

// Plays a song with no tail, so that the run ends at the first poll that finds the song over.
SongRun play(const std::vector<uint8_t>& song, RecordingObserver* recorder) {
  Machine machine;
  if (recorder) machine.pc().add_observer(recorder);
  Player player(machine, song, PlayOptions{.tail = 0});
  SongRun run;
  const size_t before = recorder ? recorder->divisors.size() : 0;
  player.start();
  run.started = machine.pc().now();
  run.bios_at_start = machine.pc().memory().read_dword(platform::kTimeOfDay);
  // Divisor writes up to function 2: function 1's standard rate, then the song's first tempo.
  run.divisors_before_song = recorder ? recorder->divisors.size() - before : 0;
  while (player.step(Player::kPollInterval + machine.pc().now())) {
  }
  run.report = player.report();
  run.bios_at_end = machine.pc().memory().read_dword(platform::kTimeOfDay);
  run.settling_violations = machine.pc().counters().opl_settling_violations;
  return run;
}

TEST(Freedoom, EverySongPlaysToItsEndAndTheTimeOfDayKeepsPace) {
  if (corpus().empty()) GTEST_SKIP() << "freedoom is not installed (Debian package 'freedoom')";
  for (const auto& song : corpus()) {
    SCOPED_TRACE(song.name);
    SongRun run;
    ASSERT_NO_THROW(run = play(song.data, nullptr));
    EXPECT_FALSE(run.report.hit_cap);
    EXPECT_EQ(run.report.play_throughs, 1u);
    EXPECT_EQ(run.settling_violations, 0u);
    // 18.2065 ticks per second: one per 65536 PIT clocks, whatever the tempo. The timer service
    // passes a tick on once the running sum of divisors reaches the next multiple of 65536, so the
    // count may trail the exact figure by up to one tick; the run's ends add at most the 1 ms by
    // which the last poll follows the song's end (0.02 tick).
    const double expected =
        double(run.report.end - run.started) / double(platform::pit_clocks(65536));
    const double advanced = double(run.bios_at_end - run.bios_at_start);
    EXPECT_NEAR(advanced, expected, 1.0 + 1193.0 / 65536.0);
    EXPECT_GT(expected, 18.0 * 10) << "every freedoom song lasts longer than ten seconds";
  }
}

// Songs chosen for their different divisions (96, 960, 480, 89, 1024 ticks per quarter note).
class FreedoomTiming : public ::testing::TestWithParam<const char*> {};

TEST_P(FreedoomTiming, EveryPassComesWhenTheTempoMapSays) {
  if (corpus().empty()) GTEST_SKIP() << "freedoom is not installed (Debian package 'freedoom')";
  const auto it = std::find_if(corpus().begin(), corpus().end(),
                               [](const auto& s) { return s.name == GetParam(); });
  ASSERT_NE(it, corpus().end()) << GetParam() << " is not in the corpus";
  const auto ref = testing::read_smf_reference(it->data);
  ASSERT_TRUE(ref.has_value());
  ASSERT_TRUE(ref->track0_starts_at_zero);

  RecordingObserver rec;
  const SongRun run = play(it->data, &rec);
  ASSERT_FALSE(run.report.hit_cap);

  // The divisor writes from the song's start on: the default tempo, one per tempo event, then the
  // standard rate when the song ends.
  std::vector<DivisorWrite> song_divisors(rec.divisors.begin() + 1, rec.divisors.end());
  std::vector<uint32_t> tempo_ticks{0};
  std::vector<uint32_t> clocks_per_tick{testing::pit_clocks_per_tick(ref->division, 500000)};
  for (const auto& e : ref->events) {
    if (e.status == 0xFF && e.meta_type == 0x51) {
      tempo_ticks.push_back(e.tick);
      clocks_per_tick.push_back(testing::pit_clocks_per_tick(ref->division, e.tempo));
    }
  }
  ASSERT_GE(song_divisors.size(), clocks_per_tick.size());
  for (size_t i = 0; i < clocks_per_tick.size(); ++i) {
    EXPECT_EQ(song_divisors[i].divisor, clocks_per_tick[i] & 0xFFFF) << "tempo setting " << i;
  }

  // Ticks whose events must write a register in melodic mode: notes and bends on channels 0-8.
  std::vector<uint32_t> sounding_ticks;
  for (const auto& e : ref->events) {
    const int kind = e.status >> 4, channel = e.status & 0x0F;
    if (channel < 9 && (kind == 0x8 || kind == 0x9 || kind == 0xE) &&
        (sounding_ticks.empty() || sounding_ticks.back() != e.tick)) {
      sounding_ticks.push_back(e.tick);
    }
  }

  // A pass starts at its timer interrupt; its first register write is logged a few port accesses
  // later (end of interrupt, address write, six status reads). Ticks whose interrupt falls while an
  // earlier pass is still writing are not judged.
  constexpr Ticks kEntry = 16;  // PIT clocks from the interrupt to the first data write
  constexpr Ticks kQuiet = 64;  // PIT clocks without writes before a judged interrupt
  size_t judged = 0, anchor = 0;
  for (const uint32_t tick : sounding_ticks) {
    if (tick == 0) continue;  // played by the first pass inside function 2
    while (anchor + 1 < tempo_ticks.size() && tempo_ticks[anchor + 1] < tick) ++anchor;
    const Ticks anchor_at = platform::to_pit_clocks(song_divisors[anchor].at);
    const Ticks due = anchor_at + Ticks{tick - tempo_ticks[anchor]} * clocks_per_tick[anchor];
    auto first = std::lower_bound(
        rec.opl_writes.begin(), rec.opl_writes.end(), due,
        [](const OplWrite& w, Ticks t) { return platform::to_pit_clocks(w.at) < t; });
    if (first != rec.opl_writes.begin() &&
        platform::to_pit_clocks(std::prev(first)->at) + kQuiet > due) {
      continue;
    }
    ASSERT_NE(first, rec.opl_writes.end()) << "no write for tick " << tick;
    const Ticks got = platform::to_pit_clocks(first->at);
    EXPECT_LE(got, due + kEntry) << fmt::format("tick {}: due at {}, first write at {}", tick, due,
                                                got);
    ++judged;
  }
  EXPECT_GT(judged, sounding_ticks.size() / 2) << "too few passes could be judged";
}

INSTANTIATE_TEST_SUITE_P(Corpus, FreedoomTiming,
                         ::testing::Values("freedoom1.wad:D_E1M1", "freedoom1.wad:D_E1M3",
                                           "freedoom1.wad:D_E1M4", "freedoom2.wad:D_DM2TTL",
                                           "freedoom2.wad:D_READ_M"),
                         [](const auto& param_info) {
                           std::string n = param_info.param;
                           std::replace_if(
                               n.begin(), n.end(), [](char c) { return !std::isalnum(c); }, '_');
                           return n;
                         });

}  // namespace
}  // namespace fmres::host
