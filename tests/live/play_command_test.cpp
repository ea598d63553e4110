// `fmres play` as a user runs it, with SDL's dummy audio driver (which takes audio in real time):
// under a pseudo-terminal with keys, and without a terminal. Every run is bounded: a process that
// does not end in time is killed and the test fails.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_song.h"

namespace fmres::host {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::HasSubstr;

const fs::path kBinary = FMRES_BINARY_DIR "/fmres";
constexpr auto kGenerous = std::chrono::seconds(15);

// A child running `fmres play ...`; talks to it through one descriptor (the pty's master, or a
// pipe of its standard output and error) and never outlives the test.
class PlayProcess {
 public:
  // `terminal`: standard input, output and error are a fresh pseudo-terminal; otherwise input is
  // an empty pipe and output and error go to a pipe.
  PlayProcess(const std::vector<std::string>& args, bool terminal,
              const char* audio_driver = "dummy") {
    int child_in = -1, child_out = -1;
    if (terminal) {
      fd_ = posix_openpt(O_RDWR | O_NOCTTY);
      EXPECT_GE(fd_, 0);
      EXPECT_EQ(grantpt(fd_), 0);
      EXPECT_EQ(unlockpt(fd_), 0);
      slave_name_ = ptsname(fd_);
    } else {
      int in[2], out[2];
      EXPECT_EQ(pipe(in), 0);
      EXPECT_EQ(pipe(out), 0);
      close(in[1]);  // nothing to read: the player must not wait for input
      child_in = in[0];
      child_out = out[1];
      fd_ = out[0];
    }
    std::vector<std::string> argv_storage = {kBinary.string(), "play"};
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
      close(fd_);  // the test's end: a child holding it would never see a hang-up
      if (terminal) {
        setsid();
        const int slave = open(slave_name_.c_str(), O_RDWR);  // becomes the controlling terminal
        child_in = child_out = slave;
      }
      dup2(child_in, 0);
      dup2(child_out, 1);
      dup2(child_out, 2);
      setenv("SDL_AUDIODRIVER", audio_driver, 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (!terminal) {
      close(child_in);
      close(child_out);
    }
  }

  ~PlayProcess() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  void send(char key) { ASSERT_EQ(write(fd_, &key, 1), 1); }

  // Reads output until `text` shows up after what was seen so far; false after the time bound.
  bool wait_for(const std::string& text) {
    const size_t from = output_.size();
    const auto until = Clock::now() + kGenerous;
    while (Clock::now() < until) {
      if (output_.find(text, from) != std::string::npos) return true;
      // Until the child opens its end, the pty reads as hung up: try again shortly.
      if (!read_some(100)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return output_.find(text, from) != std::string::npos;
  }

  // Waits for the process to end (reading its output meanwhile) and returns its exit status, or
  // nothing if it had to be killed or died of a signal.
  std::optional<int> wait_exit() {
    const auto until = Clock::now() + kGenerous;
    while (Clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        while (read_some(0)) {
        }
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return std::nullopt;
      }
      if (!read_some(20)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "fmres play did not end in time; output:\n" << output_;
    return std::nullopt;
  }

  void hang_up() {
    close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

 private:
  bool read_some(int timeout_ms) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0 || !(p.revents & (POLLIN | POLLHUP))) return false;
    char buf[4096];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    output_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  pid_t pid_ = -1;
  std::string slave_name_;
  std::string output_;
  std::optional<int> status_;
};

class PlayCommand : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kBinary)) GTEST_SKIP() << "build the fmres target first: " << kBinary;
    std::string pattern = (fs::temp_directory_path() / "fmres-play-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  // A song of `notes` quarter notes at 120 bpm, as a file.
  std::string song(int notes) {
    const fs::path path = dir_ / ("song" + std::to_string(notes) + ".mid");
    play_test::write_file(path, play_test::short_song(notes));
    return path.string();
  }

  fs::path dir_;
};

// A key, and what the view must show afterwards.
struct KeyStep {
  char key;
  const char* shows;  // nullptr: nothing to wait for
};

struct TerminalCase {
  const char* name;
  bool loop_forever;  // --loop 0: only a key ends the run
  std::vector<KeyStep> steps;
};

class PlayInTerminal : public PlayCommand, public testing::WithParamInterface<TerminalCase> {};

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
  EXPECT_EQ(play.wait_exit(), 0) << play.output();
  termios after{};
  ASSERT_EQ(tcgetattr(play.fd(), &after), 0);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ICANON | ECHO | ISIG));
  EXPECT_THAT(play.output(), HasSubstr("\x1b[?25h\x1b[?1049l")) << "cursor and screen given back";
}

INSTANTIATE_TEST_SUITE_P(Keys, PlayInTerminal,
                         testing::Values(TerminalCase{"MuteLoopRestartQuit",
                                                      true,
                                                      {{' ', "muted"},
                                                       {'l', "loop off"},
                                                       {'l', "loop on"},
                                                       {' ', "sound on"},
                                                       {'r', "playing"},
                                                       {'q', nullptr}}},
                                         TerminalCase{
                                             "StopRestartQuit",
                                             false,
                                             {{'s', "stopped"}, {'r', "playing"}, {'q', nullptr}}},
                                         TerminalCase{"CtrlCQuits", true, {{'\x03', nullptr}}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PlayCommand, HangingUpTheTerminalQuits) {
  PlayProcess play({song(4), "--loop", "0", "--emulator", "silent"}, true);
  ASSERT_TRUE(play.wait_for("space mute")) << play.output();
  play.hang_up();
  EXPECT_EQ(play.wait_exit(), 0);
}

TEST_F(PlayCommand, WithoutATerminalPlaysToTheEndOfTheSong) {
  const auto start = Clock::now();
  PlayProcess play({song(2), "--tail", "0.1"}, false);  // 1 s and the tail, default emulator
  EXPECT_EQ(play.wait_exit(), 0) << play.output();
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1'000)) << "played in real time";
  EXPECT_THAT(play.output(), HasSubstr("played 1.1 s"));
  EXPECT_EQ(play.output().find('\x1b'), std::string::npos) << "no view without a terminal";
}

TEST_F(PlayCommand, WithoutATerminalATermSignalQuits) {
  PlayProcess play({song(4), "--loop", "0", "--emulator", "silent"}, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(kill(play.pid(), SIGTERM), 0);
  EXPECT_EQ(play.wait_exit(), 0) << play.output();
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
  EXPECT_THAT(play.output(), HasSubstr("no audio device: "));
  EXPECT_THAT(play.output(), HasSubstr("try `fmres render "));
}

}  // namespace
}  // namespace fmres::host
