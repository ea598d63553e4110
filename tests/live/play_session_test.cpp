// `fmres play` from start to end as a user meets it: songs that end by themselves, a list of
// songs and the keys that move through it, the statuses a shell sees when a signal ends it, the
// one-line status where the full view does not fit, and the command it suggests when there is no
// sound device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "live/play_process.h"
#include "support/fmres_command.h"

namespace fmres::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The quick settings of these runs: no synthesis, a low rate, a short tail.
std::vector<std::string> quick(std::vector<std::string> args) {
  args.insert(args.end(), {"--emulator", "silent", "--rate", "8000", "--tail", "0.1"});
  return args;
}

void expect_terminal_given_back(const PlayProcess& play) {
  termios after{};
  ASSERT_EQ(tcgetattr(play.fd(), &after), 0);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ICANON | ECHO | ISIG));
  EXPECT_THAT(play.output(), HasSubstr("\x1b[?25h\x1b[?1049l")) << "cursor and screen given back";
}

TEST_F(PlayCommand, InATerminalEndsAtTheEndOfTheSong) {
  PlayProcess play(quick({song(2)}), true);
  EXPECT_EQ(play.wait_exit(), 0) << play.output();
  expect_terminal_given_back(play);
  EXPECT_THAT(play.output(), HasSubstr("song2.mid: played 1.1 s"));
}

TEST_F(PlayCommand, PlaysSeveralSongsInTurn) {
  PlayProcess play(quick({song(1), song(2)}), false);
  EXPECT_EQ(play.wait_exit(), 0) << play.output();
  const std::string& out = play.output();
  const size_t first = out.find("song1.mid: played 0.6 s");
  const size_t second = out.find("song2.mid: played 1.1 s");
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_LT(first, second);
  EXPECT_THAT(out, HasSubstr("song2.mid (2 of 2)"));
}

TEST_F(PlayCommand, NextAndPreviousKeysMoveThroughTheSongs) {
  PlayProcess play(quick({song(4), song(6), "--loop", "0"}), true);
  ASSERT_TRUE(play.wait_for("song 1 of 2")) << play.output();
  play.send('n');
  EXPECT_TRUE(play.wait_for("song 2 of 2")) << play.output();
  play.send('p');
  EXPECT_TRUE(play.wait_for("song 1 of 2")) << play.output();
  play.send('q');
  EXPECT_EQ(play.wait_exit(), 0) << play.output();
  EXPECT_THAT(play.output(), HasSubstr("song6.mid: played"));
}

struct SignalCase {
  const char* name;
  int signal;
  int status;
};

class PlayEndedBySignal : public PlayCommand, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(PlayEndedBySignal, ExitsAsTheShellReportsTheSignal) {
  PlayProcess play(quick({song(4), "--loop", "0"}), true);
  ASSERT_TRUE(play.wait_for("space mute")) << play.output();
  ASSERT_EQ(kill(play.pid(), GetParam().signal), 0);
  EXPECT_EQ(play.wait_exit(), GetParam().status) << play.output();
  expect_terminal_given_back(play);
  EXPECT_THAT(play.output(), HasSubstr("(interrupted)"));
}

INSTANTIATE_TEST_SUITE_P(Signals, PlayEndedBySignal,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT, 130},
                                           SignalCase{"Terminate", SIGTERM, 143},
                                           SignalCase{"HangUp", SIGHUP, 129}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct StatusLineCase {
  const char* name;
  const char* term;
  winsize size;
  bool escapes;  // the terminal can take escape sequences
};

class PlayStatusLine : public PlayCommand, public ::testing::WithParamInterface<StatusLineCase> {};

TEST_P(PlayStatusLine, ShowsOneLineUpdatedInPlace) {
  const StatusLineCase& c = GetParam();
  PlayProcess play(quick({song(2)}), true, "dummy", c.term, c.size);
  EXPECT_EQ(play.wait_exit(), 0) << play.output();
  const std::string& out = play.output();
  EXPECT_THAT(out, HasSubstr("\rplaying 0:0"));
  EXPECT_THAT(out, Not(HasSubstr("space mute"))) << "no full view";
  if (!c.escapes) {
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  }
  // No line of it longer than the terminal is wide: it would wrap and scroll.
  size_t line_start = 0;
  for (size_t i = 0; i <= out.size(); ++i) {
    if (i == out.size() || out[i] == '\r' || out[i] == '\n') {
      const std::string line = out.substr(line_start, i - line_start);
      if (line.find('\x1b') == std::string::npos) {
        EXPECT_LT(line.size(), c.size.ws_col) << line;
      }
      line_start = i + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Terminals, PlayStatusLine,
                         ::testing::Values(StatusLineCase{"Dumb", "dumb", {24, 80, 0, 0}, false},
                                           StatusLineCase{"TooSmall", "xterm", {6, 40, 0, 0}, true},
                                           StatusLineCase{"NoTermSet", "", {24, 80, 0, 0}, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The view follows the terminal's size: shrunk below what the view needs it becomes the status
// line, grown again the full view comes back.
TEST_F(PlayCommand, FollowsTheTerminalsSize) {
  PlayProcess play(quick({song(8), "--loop", "0"}), true, "dummy", "xterm", {24, 80, 0, 0});
  ASSERT_TRUE(play.wait_for("space mute")) << play.output();
  const winsize small{6, 40, 0, 0};
  ASSERT_EQ(ioctl(play.fd(), TIOCSWINSZ, &small), 0);  // the kernel sends SIGWINCH
  EXPECT_TRUE(play.wait_for("\rplaying 0:")) << play.output();
  const winsize big{30, 100, 0, 0};
  ASSERT_EQ(ioctl(play.fd(), TIOCSWINSZ, &big), 0);
  EXPECT_TRUE(play.wait_for("space mute")) << play.output();
  play.send('q');
  EXPECT_EQ(play.wait_exit(), 0) << play.output();
}

// The suggested command, pasted into a shell, renders the song: the words come back as they
// were, a name with a space and a quote included, and the option render does not take is left
// out.
TEST_F(PlayCommand, WithoutAnAudioDeviceTheSuggestedRenderRunsWhenPasted) {
  const fs::path named = dir_ / "it's a song.mid";
  write_file(named, rising_song(1));
  PlayProcess play(quick({named.string(), "--device", "Speakers"}), false, "no-such-driver");
  EXPECT_EQ(play.wait_exit(), 1);
  const std::string& out = play.output();
  EXPECT_THAT(out, HasSubstr("no audio output device ("));
  EXPECT_EQ(out.find("ALSA"), std::string::npos) << "one line of ours, no library noise";
  const std::string marker = "instead: ";
  const size_t at = out.find(marker);
  ASSERT_NE(at, std::string::npos) << out;
  const size_t from = at + marker.size();
  const std::string command = out.substr(from, out.find('\n', from) - from);
  EXPECT_THAT(command, Not(HasSubstr("--device")));
  EXPECT_THAT(command, HasSubstr("--emulator silent --rate 8000 --tail 0.1"));

  const fs::path log = dir_ / "pasted.txt";
  const std::string shell = "cd '" + dir_.string() + "' && PATH='" +
                            kBinary.parent_path().string() + "':\"$PATH\" " + command + " >'" +
                            log.string() + "' 2>&1";
  EXPECT_EQ(std::system(shell.c_str()), 0) << command << "\n" << testing::read_text(log);
  EXPECT_TRUE(fs::exists(dir_ / "it's a song.wav")) << command;
}

TEST_F(PlayCommand, ListsTheAudioDevices) {
  PlayProcess play({"--list-devices"}, false);
  EXPECT_EQ(play.wait_exit(), 0) << play.output();
  EXPECT_FALSE(play.output().empty());
  PlayProcess none({"--list-devices"}, false, "no-such-driver");
  EXPECT_EQ(none.wait_exit(), 1);
  EXPECT_THAT(none.output(), HasSubstr("fmres play: no audio output devices"));
}

TEST_F(PlayCommand, AnUnknownDeviceIsBadInputThatNamesTheDevices) {
  PlayProcess play(quick({song(1), "--device", "no such speakers"}), false);
  EXPECT_EQ(play.wait_exit(), 2);
  EXPECT_THAT(play.output(),
              HasSubstr("fmres play: --device 'no such speakers': no such audio output device "
                        "(there are: '"));
}

}  // namespace
}  // namespace fmres::testing
