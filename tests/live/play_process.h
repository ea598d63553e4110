// `fmres play` run as a user runs it, for the tests of the play command: under a
// pseudo-terminal with keys, or with pipes for its input and output. Every run is bounded: a
// process that does not end in time is killed and the test fails.
#pragma once

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/smf_builder.h"
#include "support/temp_dir_fixture.h"

namespace fmres::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
inline const fs::path kBinary = FMRES_BINARY_DIR "/fmres";
constexpr auto kGenerous = std::chrono::seconds(15);

// A child running `fmres play ...`; talks to it through one descriptor (the pty's master, or a
// pipe of its standard output and error) and never outlives the test.
class PlayProcess {
 public:
  // `terminal`: standard input, output and error are a fresh pseudo-terminal (of `size`, and
  // $TERM `term`); otherwise input is an empty pipe and output and error go to a pipe.
  PlayProcess(const std::vector<std::string>& args, bool terminal,
              const char* audio_driver = "dummy", const char* term = "xterm", winsize size = {}) {
    int child_in = -1, child_out = -1;
    if (terminal) {
      fd_ = posix_openpt(O_RDWR | O_NOCTTY);
      EXPECT_GE(fd_, 0);
      EXPECT_EQ(grantpt(fd_), 0);
      EXPECT_EQ(unlockpt(fd_), 0);
      slave_name_ = ptsname(fd_);
      EXPECT_EQ(ioctl(fd_, TIOCSWINSZ, &size), 0);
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
      setenv("TERM", term, 1);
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

class PlayCommand : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!fs::exists(kBinary)) GTEST_SKIP() << "build the fmres target first: " << kBinary;
  }
  // A song of `notes` quarter notes at 120 bpm, as a file.
  std::string song(int notes) {
    const fs::path path = dir_ / ("song" + std::to_string(notes) + ".mid");
    testing::write_file(path, testing::rising_song(notes));
    return path.string();
  }
};

}  // namespace fmres::testing
