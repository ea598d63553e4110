// Readers at the other end of outputs written in place: a FIFO and a pseudo-terminal, both made in
// the test's own scratch folder or by the kernel for the test alone, each read on a thread of its
// own so that the writer never waits for nobody.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

namespace fmres::testing {

// Makes a FIFO at `path` and reads it until its writer closes it, or until `enough` bytes have
// come: then it closes its end, as a reader that has seen all it wanted (the writer's next write
// fails with EPIPE).
class FifoReader {
 public:
  explicit FifoReader(std::filesystem::path path,
                      size_t enough = std::numeric_limits<size_t>::max())
      : path_(std::move(path)), enough_(enough) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("cannot make a FIFO");
    thread_ = std::thread([this] { read_all(); });
  }
  ~FifoReader() {
    if (!thread_.joinable()) return;
    if (!opened_) {
      // No writer came: one that opens and closes lets the reader go.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    thread_.join();
  }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  // Waits for the end and returns what came.
  std::string finish() {
    if (thread_.joinable()) thread_.join();
    return data_;
  }

 private:
  void read_all() {
    const int fd = ::open(path_.c_str(), O_RDONLY);
    opened_ = true;
    if (fd < 0) return;
    char buffer[65536];
    while (data_.size() < enough_) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      data_.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
  }

  std::filesystem::path path_;
  size_t enough_;
  std::atomic<bool> opened_{false};
  std::string data_;
  std::thread thread_;
};

// A pseudo-terminal in raw mode (bytes pass unchanged): its terminal side, path(), is the output;
// the test reads the other side all along, so the writer never waits, and finish() (once the
// writer is done) returns what came when `expected` bytes have come and nothing more follows, or
// after ten seconds without any byte, so that a fault shows as missing bytes rather than a test
// that never ends.
class PtyReader {
 public:
  explicit PtyReader(size_t expected) : expected_(expected) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      throw std::runtime_error("cannot open a pseudo-terminal");
    }
    path_ = ::ptsname(master_);
    // Held open for the test: the terminal keeps its raw mode while some end of it is open.
    terminal_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    termios mode{};
    if (terminal_ < 0 || ::tcgetattr(terminal_, &mode) != 0) {
      throw std::runtime_error("cannot set up the pseudo-terminal");
    }
    ::cfmakeraw(&mode);
    ::tcsetattr(terminal_, TCSANOW, &mode);
    thread_ = std::thread([this] { read_all(); });
  }
  ~PtyReader() {
    finish();
    ::close(terminal_);
    ::close(master_);
  }
  PtyReader(const PtyReader&) = delete;
  PtyReader& operator=(const PtyReader&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string finish() {
    writer_done_ = true;
    if (thread_.joinable()) thread_.join();
    return data_;
  }

 private:
  void read_all() {
    constexpr int kPollMs = 100, kQuietPollsAtMost = 100;
    char buffer[4096];
    int quiet_polls = 0;
    while (true) {
      pollfd ready{.fd = master_, .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, kPollMs) > 0) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        data_.append(buffer, static_cast<size_t>(n));
        quiet_polls = 0;
        continue;
      }
      if (!writer_done_) continue;
      if (data_.size() >= expected_ || ++quiet_polls >= kQuietPollsAtMost) break;
    }
  }

  size_t expected_;
  int master_ = -1;
  int terminal_ = -1;
  std::filesystem::path path_;
  std::atomic<bool> writer_done_{false};
  std::string data_;
  std::thread thread_;
};

}  // namespace fmres::testing
