// `fmres play` as a user runs it, with SDL's dummy audio driver (which takes audio in real time):
// under a pseudo-terminal with keys, and without a terminal. Every run is bounded: a process that
// does not end in time is killed and the test fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "live/play_process.h"

namespace fmres::host {
namespace {

using namespace fmres::testing;
using ::testing::HasSubstr;

// A key, and what the view must show afterwards.
struct KeyStep {
  char key;
  const char* shows;  // nullptr: nothing to wait for
};

struct TerminalCase {
  const char* name;
  bool loop_forever;  // --loop 0: only a key ends the run
  std::vector<KeyStep> steps;
  int status = 0;  // the exit status
};

class PlayInTerminal : public PlayCommand, public ::testing::WithParamInterface<TerminalCase> {};

TEST_P(PlayInTerminal, ReactsToKeysAndRestoresTheTerminal) {
  const TerminalCase& c = GetParam();
  std::vector<std::string> args = {song(4),  "--tail", "0.1", "--emulator",
                                   "silent", "--rate", "8000"};
  if (c.loop_forever) args.insert(args.end(), {"--loop", "0"});
  PlayProcess play(args, true);
  ASSERT_TRUE(play.wait_for("space mute")) << "no view came up:\n" << play.output();
  ASSERT_TRUE(play.wait_for("playing")) << play.output();
  termios during{};
  ASSERT_EQ(tcgetattr(play.fd(), &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "keys are read one by one, unechoed";

  for (const KeyStep& step : c.steps) {
    play.send(step.key);
    if (step.shows) {
      EXPECT_TRUE(play.wait_for(step.shows)) << "after key " << int{step.key} << ":\n"
                                             << play.output().substr(play.output().size() - 2000);
    }
  }
  EXPECT_EQ(play.wait_exit(), c.status) << play.output();
  termios after{};
  ASSERT_EQ(tcgetattr(play.fd(), &after), 0);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ICANON | ECHO | ISIG));
  EXPECT_THAT(play.output(), HasSubstr("\x1b[?25h\x1b[?1049l")) << "cursor and screen given back";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PlayInTerminal,
    ::testing::Values(TerminalCase{"MuteLoopRestartQuit",
                                   true,
                                   {{' ', "muted"},
                                    {'l', "loop off"},
                                    {'l', "loop on"},
                                    {' ', "sound on"},
                                    {'r', "playing"},
                                    {'q', nullptr}}},
                      TerminalCase{"StopRestartQuit",
                                   false,
                                   {{'s', "stopped"}, {'r', "playing"}, {'q', nullptr}}},
                      TerminalCase{"CtrlCQuitsAsAnInterrupt", true, {{'\x03', nullptr}}, 130}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PlayCommand, HangingUpTheTerminalQuits) {
  PlayProcess play({song(4), "--loop", "0", "--emulator", "silent"}, true);
  ASSERT_TRUE(play.wait_for("space mute")) << play.output();
  play.hang_up();
  EXPECT_EQ(play.wait_exit(), 128 + SIGHUP);
}

TEST_F(PlayCommand, WithoutATerminalPlaysToTheEndOfTheSong) {
  const auto start = Clock::now();
  PlayProcess play({song(2), "--tail", "0.1"}, false);  // 1 s and the tail, default emulator
  EXPECT_EQ(play.wait_exit(), 0) << play.output();
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1'000)) << "played in real time";
  EXPECT_THAT(play.output(), HasSubstr("played 1.1 s"));
  EXPECT_EQ(play.output().find('\x1b'), std::string::npos) << "no view without a terminal";
  EXPECT_EQ(play.output().find('\r'), std::string::npos) << "no status line either";
  EXPECT_THAT(play.output(), HasSubstr("playing " + song(2) + "\n")) << "a line as it starts";
}

TEST_F(PlayCommand, WithoutATerminalATermSignalQuits) {
  PlayProcess play({song(4), "--loop", "0", "--emulator", "silent"}, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(kill(play.pid(), SIGTERM), 0);
  EXPECT_EQ(play.wait_exit(), 128 + SIGTERM) << play.output();
  EXPECT_THAT(play.output(), HasSubstr("(interrupted)"));
}

// A bus of one master tick per port access writes to the chip faster than it settles: `play`
// warns about it as `render` does, and with --strict-opl says the writes were lost.
TEST_F(PlayCommand, ReportsChipWritesThatBrokeTheSettlingRules) {
  for (const bool strict : {false, true}) {
    std::vector<std::string> args = {song(1), "--tail",     "0",     "--io-time",
                                     "1",     "--emulator", "silent"};
    if (strict) args.push_back("--strict-opl");
    PlayProcess play(args, false);
    EXPECT_EQ(play.wait_exit(), 0) << play.output();
    EXPECT_THAT(play.output(), HasSubstr("fmres play: warning: "));
    EXPECT_THAT(play.output(), HasSubstr(strict ? "broke the settling rules and were lost"
                                                : "broke the settling rules\n"));
  }
}

TEST_F(PlayCommand, WithoutAnAudioDeviceSaysSoAndFails) {
  PlayProcess play({song(2)}, false, "no-such-driver");
  EXPECT_EQ(play.wait_exit(), 1);
  EXPECT_THAT(play.output(), HasSubstr("no audio output device ("));
  EXPECT_THAT(play.output(), HasSubstr("instead: fmres render "));
}

}  // namespace
}  // namespace fmres::host
