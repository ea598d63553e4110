// With someone at the keys the player is held (a stopped song may be started again), and the
// song's own end is found by the live runner instead: it must end the run exactly where the
// unheld player does, after the same play-throughs, the tail and the same last clock. A song the
// user stopped waits for a restart or a quit.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "live/engine.h"
#include "ring_consumer.h"
#include "support/smf_builder.h"

namespace fmres::live {
namespace {

constexpr int kRate = 8'000;

LiveOptions options(bool looping, uint32_t plays, bool hold) {
  LiveOptions o;
  o.emulator = "silent";
  o.sample_rate = kRate;
  o.play.looping = looping;
  o.play.plays = plays;
  o.play.hold = hold;
  o.play.tail = platform::pit_clocks(platform::pit_clocks_from_microseconds(100'000));
  return o;
}

struct Ending {
  platform::Ticks end = 0;
  uint32_t play_throughs = 0;
  uint64_t frames = 0;
  bool timer_given_back = false;
};

Ending play_to_the_end(const LiveOptions& o) {
  const auto song = testing::rising_song(2);  // 1 s
  LiveEngine engine(song, o);
  engine.start();
  while (!engine.done()) consume(engine, 1'000);
  engine.join();
  return {
      engine.report().end, engine.report().play_throughs, engine.ring().frames_read(),
      engine.machine().driver().timer().previous_handler() == engine.machine().pc().get_vector(8)};
}

struct EndCase {
  const char* name;
  bool looping;
  uint32_t plays;
};

class HeldPlayer : public ::testing::TestWithParam<EndCase> {};

TEST_P(HeldPlayer, EndsWhereTheUnheldPlayerEnds) {
  const EndCase& c = GetParam();
  const Ending unheld = play_to_the_end(options(c.looping, c.plays, false));
  const Ending held = play_to_the_end(options(c.looping, c.plays, true));
  EXPECT_EQ(held.end, unheld.end);
  EXPECT_EQ(held.play_throughs, unheld.play_throughs);
  EXPECT_EQ(held.frames, unheld.frames);
  EXPECT_TRUE(held.timer_given_back) << "functions 4 and 5 at the end";
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldPlayer,
                         ::testing::Values(EndCase{"Once", false, 0},
                                           EndCase{"TwiceLooped", true, 2},
                                           EndCase{"ThriceLooped", true, 3}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(HeldPlayer, StoppedSongWaitsForARestart) {
  const auto song = testing::rising_song(2);
  LiveEngine engine(song, options(false, 0, true));
  engine.start();
  consume(engine, kRate / 4);
  engine.post(LiveCommand::kStop);
  consume(engine, 2 * kRate);  // past where the song and its tail would have ended
  EXPECT_FALSE(engine.done()) << "a stopped song waits";
  engine.post(LiveCommand::kRestart);
  while (!engine.done()) consume(engine, 1'000);
  engine.join();
  // The restart comes 2.25 s in (the machine may be up to its 50 ms lookahead further), then the
  // whole song and the tail.
  EXPECT_NEAR(static_cast<double>(engine.report().end) / platform::kMasterHz, 2.25 + 0.025 + 1.1,
              0.1)
      << "the restarted song played to its end";
}

}  // namespace
}  // namespace fmres::live
