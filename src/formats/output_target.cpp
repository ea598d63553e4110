#include "formats/output_target.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

namespace fmres::formats {

namespace {

// As many links as the kernel follows before it gives up with ELOOP.
constexpr int kMaxSymlinkHops = 40;

}  // namespace

std::filesystem::path final_target(const std::filesystem::path& target) {
  if (is_standard_output(target)) return target;
  std::filesystem::path current = target;
  for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, ec))) return current;
    const std::filesystem::path link = std::filesystem::read_symlink(current, ec);
    if (ec) {
      throw std::runtime_error("cannot follow the symlink '" + current.string() +
                               "': " + ec.message());
    }
    current = link.is_absolute() ? link : current.parent_path() / link;
  }
  throw std::runtime_error("cannot follow '" + target.string() + "': " + std::strerror(ELOOP));
}

bool written_in_place(const std::filesystem::path& target) {
  if (is_standard_output(target)) return true;
  struct stat st {};
  try {
    if (::stat(final_target(target).c_str(), &st) != 0) return false;
  } catch (const std::runtime_error&) {
    return false;  // the links are broken: nothing exists to write in place
  }
  return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::string describe_target(const std::filesystem::path& target) {
  if (is_standard_output(target)) return "(standard output)";
  // Appended piece by piece: GCC 12 at -O3 warns (falsely) about a literal plus a temporary.
  std::string quoted = "'";
  quoted += target.string();
  quoted += '\'';
  return quoted;
}

OutputTarget::OutputTarget(std::filesystem::path target, std::string kind)
    : target_(std::move(target)), description_(kind + " " + describe_target(target_)) {
  if (is_standard_output(target_)) {
    fd_ = STDOUT_FILENO;
    owns_fd_ = false;
    streamed_ = true;
    return;
  }
  try {
    final_ = final_target(target_);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("cannot create " + description_ + ": " + e.what());
  }
  struct stat st {};
  if (::stat(final_.c_str(), &st) != 0) {
    create_temporary(std::nullopt);
  } else if (S_ISREG(st.st_mode)) {
    create_temporary(st.st_mode & 07777);
  } else if (S_ISDIR(st.st_mode)) {
    fail("cannot create", EISDIR);
  } else {
    open_in_place(S_ISSOCK(st.st_mode));
  }
}

OutputTarget::~OutputTarget() {
  abandon();
}

void OutputTarget::open_in_place(bool socket) {
  streamed_ = true;
  if (socket) {
    // A socket's path is no file to open: connecting to it is how one writes there.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = final_.string();
    if (path.size() >= sizeof address.sun_path) fail("cannot connect to", ENAMETOOLONG);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) fail("cannot connect to", errno);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      fail("cannot connect to", errno);
    }
    return;
  }
  // No O_CREAT and no O_TRUNC: what is there is written as it is, never made anew. A FIFO waits
  // here for its reader.
  do {
    fd_ = ::open(final_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) fail("cannot open", errno);
}

void OutputTarget::create_temporary(std::optional<uint32_t> mode) {
  // A random suffix lets several runs write into one folder without colliding; the folder is the
  // final file's, so the rename never crosses file systems.
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device entropy;
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    std::string name = final_.filename().string() + ".partial-";
    for (int i = 0; i < 6; ++i) name += kAlphabet[pick(entropy)];
    std::filesystem::path candidate = final_.parent_path() / name;
    // Mode 0666 less the umask, as any new file (mkstemp would give 0600).
    fd_ = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temporary_ = std::move(candidate);
      // A file that is replaced keeps its permissions: rewriting a song must not open it up.
      if (mode) ::fchmod(fd_, static_cast<mode_t>(*mode));
      return;
    }
    error = errno;
  }
  fail("cannot create", error);
}

void OutputTarget::write(std::span<const uint8_t> bytes) {
  if (closed_) throw std::logic_error(description_ + " is already closed");
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {  // a descriptor left non-blocking by whoever handed it over
      pollfd ready{.fd = fd_, .events = POLLOUT, .revents = 0};
      ::poll(&ready, 1, -1);
      continue;
    }
    if (errno == EPIPE) {
      throw BrokenPipe("cannot write " + description_ + ": its reader has gone (broken pipe)");
    }
    fail("cannot write", errno);
  }
}

void OutputTarget::commit() {
  if (closed_) throw std::logic_error(description_ + " is already closed");
  closed_ = true;
  const int fd = std::exchange(fd_, -1);
  if (owns_fd_ && ::close(fd) != 0 && errno != EINTR) fail("cannot finish", errno);
  if (streamed_) return;
  if (::rename(temporary_.c_str(), final_.c_str()) != 0) fail("cannot replace", errno);
  temporary_.clear();
}

void OutputTarget::abandon() noexcept {
  closed_ = true;
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
    temporary_.clear();
  }
}

void OutputTarget::fail(const char* what, int error) {
  abandon();
  throw std::runtime_error(std::string(what) + " " + description_ + ": " + std::strerror(error));
}

}  // namespace fmres::formats
