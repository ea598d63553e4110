// The live producer without a sound device: the test takes frames out of the ring itself, as the
// device's callback would, so it decides how fast emulated time may go.
#include "live/engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "ring_consumer.h"
#include "support/smf_builder.h"
#include "synth/observer.h"

namespace fmres::live {
namespace {

using platform::Ticks;

TEST(FrameClock, IsTheFirstClockAtWhichTheFrameIsDue) {
  for (const int rate : {8'000, 44'100, 48'000, 49'716, 192'000}) {
    for (const uint64_t frame : {uint64_t{0}, uint64_t{1}, uint64_t{441}, uint64_t{44'100},
                                 uint64_t{44'101}, uint64_t{158'760'000}, uint64_t{1} << 40}) {
      const Ticks t = frame_clock(frame, rate);
      EXPECT_EQ(synth::frames_due(t, rate), frame) << rate << " " << frame;
      if (t > 0) {
        EXPECT_LT(synth::frames_due(t - 1, rate), frame) << rate << " " << frame;
      }
    }
  }
}

class LiveEngineTest : public ::testing::Test {
 protected:
  static constexpr int kRate = 8'000;

  static LiveOptions options(bool looping, uint32_t plays) {
    LiveOptions o;
    o.emulator = "silent";
    o.sample_rate = kRate;
    o.lookahead_ms = 50;
    o.play.looping = looping;
    o.play.plays = plays;
    o.play.tail = platform::pit_clocks(platform::pit_clocks_from_microseconds(100'000));
    return o;
  }

  // Consumes a little at a time until the published state satisfies `ready`; false if it never
  // does within a generous bound.
  static bool consume_until(LiveEngine& engine,
                            const std::function<bool(const LiveSnapshot&)>& ready) {
    for (int i = 0; i < 2'000; ++i) {
      if (ready(engine.snapshot())) return true;
      if (engine.done()) return ready(engine.snapshot());
      consume(engine, 40);
    }
    return false;
  }
};

// The frames the device took are exactly those the machine's clock made due: no drift, none
// missing, whatever block sizes the device asked for.
TEST_F(LiveEngineTest, AudioAndEmulatedClockStayLocked) {
  const auto song = testing::rising_song(2);  // 1 s
  LiveEngine engine(song, options(false, 0));
  engine.start();
  while (!engine.done()) consume(engine, 1'000);
  engine.join();
  const host::PlayReport& report = engine.report();
  EXPECT_FALSE(report.hit_cap);
  EXPECT_EQ(report.play_throughs, 1u);
  EXPECT_EQ(engine.ring().frames_read(), synth::frames_due(report.end, kRate));
  // About the song's second and the tail.
  EXPECT_NEAR(static_cast<double>(report.end) / platform::kMasterHz, 1.1, 0.05);
  EXPECT_TRUE(engine.snapshot().finished);
  EXPECT_EQ(engine.machine().driver().timer().previous_handler(),
            engine.machine().pc().get_vector(8))
      << "function 5 gave INT 8 back";
}

// Left alone, the machine runs ahead of the device by the lookahead and no further.
TEST_F(LiveEngineTest, MachineWaitsForTheDevice) {
  const auto song = testing::rising_song(8);
  LiveEngine engine(song, options(false, 0));
  engine.start();
  for (const uint64_t taken : {0, 3'000, 777}) {
    consume(engine, taken);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const LiveSnapshot s = engine.snapshot();
    const uint64_t due = synth::frames_due(s.clock, kRate);
    EXPECT_GE(due, engine.ring().frames_read() + engine.lookahead_frames());
    // One poll (1 ms) is the most a step may overshoot.
    EXPECT_LE(due, engine.ring().frames_read() + engine.lookahead_frames() + kRate / 1000 + 1);
  }
  engine.post(LiveCommand::kQuit);
  while (!engine.done()) consume(engine, 100);
  engine.join();
}

struct CommandCase {
  const char* name;
  bool looping;
  LiveCommand command;
  std::function<bool(const LiveSnapshot&)> after;
};

class LiveCommands : public LiveEngineTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(LiveCommands, TakeEffectBetweenSteps) {
  const CommandCase& c = GetParam();
  const auto song = testing::rising_song(8);  // 4 s
  LiveEngine engine(song, options(c.looping, 0));
  engine.start();
  // Well into the song: the third note (tick 288) has come.
  if (!consume_until(engine, [](const LiveSnapshot& s) { return s.playing && s.tick >= 288; })) {
    const LiveSnapshot s = engine.snapshot();
    engine.join();
    FAIL() << "never got into the song: done " << engine.done() << " tick " << s.tick << " playing "
           << s.playing << " clock " << s.clock;
  }
  engine.post(c.command);
  EXPECT_TRUE(consume_until(engine, c.after)) << "the command had no visible effect";
  engine.post(LiveCommand::kQuit);
  while (!engine.done()) consume(engine, 100);
  engine.join();
  EXPECT_FALSE(engine.machine().driver().midi().playing()) << "quit stops the song";
  EXPECT_EQ(engine.machine().driver().timer().previous_handler(),
            engine.machine().pc().get_vector(8))
      << "quit removes the timer service";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveCommands,
    ::testing::Values(CommandCase{"Mute", false, LiveCommand::kToggleMute,
                                  [](const LiveSnapshot& s) { return s.muted; }},
                      CommandCase{"LoopOn", false, LiveCommand::kToggleLooping,
                                  [](const LiveSnapshot& s) { return s.looping; }},
                      CommandCase{"LoopOff", true, LiveCommand::kToggleLooping,
                                  [](const LiveSnapshot& s) { return !s.looping; }},
                      CommandCase{"StopEndsTheRun", false, LiveCommand::kStop,
                                  [](const LiveSnapshot& s) { return !s.playing; }},
                      CommandCase{"StopTurnsLoopingOff", true, LiveCommand::kStop,
                                  [](const LiveSnapshot& s) { return !s.playing && !s.looping; }},
                      CommandCase{"RestartGoesBackToTheTop", false, LiveCommand::kRestart,
                                  [](const LiveSnapshot& s) { return s.playing && s.tick <= 96; }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A quit while the machine waits for room ends the run at once, without playing the song out.
TEST_F(LiveEngineTest, QuitEndsARunThatLoopsForever) {
  const auto song = testing::rising_song(2);
  LiveEngine engine(song, options(true, 0));
  engine.start();
  consume(engine, 4'000);
  engine.post(LiveCommand::kQuit);
  while (!engine.done()) consume(engine, 100);
  engine.join();
  EXPECT_LT(engine.ring().frames_read(), 8'000u);
  EXPECT_FALSE(engine.report().hit_cap);
}

// A restart goes on with a fresh emulator, also for one that keeps process-wide state (its chip
// then lives in a process of its own), and the audio keeps flowing across it.
TEST_F(LiveEngineTest, RestartGoesOnWithAFreshEmulator) {
  for (const char* emulator : {"nuked", "mame"}) {
    SCOPED_TRACE(emulator);
    LiveOptions o = options(false, 0);
    o.emulator = emulator;
    const auto song = testing::rising_song(8);
    LiveEngine engine(song, o);
    EXPECT_STREQ(engine.emulator(), emulator);
    engine.start();
    ASSERT_TRUE(consume_until(engine, [](const LiveSnapshot& s) { return s.tick >= 288; }));
    engine.post(LiveCommand::kRestart);
    EXPECT_TRUE(
        consume_until(engine, [](const LiveSnapshot& s) { return s.playing && s.tick <= 96; }));
    consume(engine, 2'000);
    engine.post(LiveCommand::kQuit);
    while (!engine.done()) consume(engine, 100);
    engine.join();
    EXPECT_EQ(engine.restarts(), 1u);
    EXPECT_EQ(engine.ring().frames_read(), synth::frames_due(engine.machine().pc().now(), kRate))
        << "no frame lost or doubled across the restart";
  }
}

TEST_F(LiveEngineTest, RejectsAnUnknownEmulator) {
  LiveOptions o = options(false, 0);
  o.emulator = "opl9";
  const auto song = testing::rising_song(1);
  EXPECT_THROW(LiveEngine(song, o), std::invalid_argument);
}

}  // namespace
}  // namespace fmres::live
