/*
 * Writes a whole file under a temporary name in the target's folder, then renames it over the
 * target. The constructor claims the name and descriptor, and commit() uses them up. On failure or
 * destruction, discard() releases whichever of the two is still held.
 */
#include "formats/replacing_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>

namespace fmres::formats {

ReplacingFile::ReplacingFile(std::filesystem::path target, std::string kind)
    : target_(std::move(target)), kind_(std::move(kind)) {
  // A random suffix lets several runs write into one directory without colliding.
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device entropy;
  // The array holds 36 characters and a NUL, so the highest index is 37 - 2 = 35.
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
  int last_error = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = target_.filename().string() + ".partial-";
    for (int i = 0; i < 6; ++i) name += kAlphabet[pick(entropy)];
    std::filesystem::path candidate = target_.parent_path() / name;
    // O_EXCL refuses a name that exists, so another run's temporary is never taken over.
    fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temporary_ = std::move(candidate);
      return;
    }
    last_error = errno;
    // Only a name already taken is worth another draw.
    if (last_error != EEXIST) break;
  }
  throw std::runtime_error("cannot create " + kind_ + " '" + target_.string() +
                           "': " + std::strerror(last_error));
}

ReplacingFile::~ReplacingFile() {
  discard();
}

void ReplacingFile::commit(std::span<const uint8_t> content) {
  if (closed_) {
    throw std::logic_error(kind_ + " '" + target_.string() + "' is already closed");
  }
  // Set before the first write, so a commit that failed cannot be tried again.
  closed_ = true;
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd_, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  const int fd = fd_;
  // Cleared before the close, so that discard() after a failed close does not close the same
  // number twice.
  fd_ = -1;
  if (::close(fd) != 0) fail("cannot finish", std::strerror(errno));
  std::error_code error;
  std::filesystem::rename(temporary_, target_, error);
  if (error) fail("cannot replace", error.message());
  temporary_.clear();
}

void ReplacingFile::discard() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
    temporary_.clear();
  }
}

// The detail is already a string when discard() runs, so its system calls cannot change the
// reported error.
void ReplacingFile::fail(const char* what, const std::string& detail) {
  discard();
  throw std::runtime_error(std::string(what) + " " + kind_ + " '" + target_.string() +
                           "': " + detail);
}

}  // namespace fmres::formats
