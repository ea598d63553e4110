// Drive C: on a host directory, and the only code that touches host files for a guest.
//
// Every host access goes through a descriptor of the drive's root: names are looked up by listing
// the directories (matching 8.3 names case-insensitively; host names that are not 8.3 names are
// invisible), and opened with openat2(RESOLVE_BENEATH), so neither "..", an absolute path nor a
// symlink can lead outside the root. On kernels without openat2, every component is opened with
// O_NOFOLLOW instead, so symlinks are refused altogether.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos_error.h"
#include "dos/guest_path.h"

namespace fmres::dos {

// DOS attribute bits.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

struct DirEntry {
  DirName name{};
  uint8_t attributes = 0;
  uint16_t time = 0;  // DOS packed time and date of the last change (UTC)
  uint16_t date = 0;
  uint32_t size = 0;
};

// A result and its error: `value` is meaningful only when error is kNone.
template <typename T>
struct Found {
  DosError error = DosError::kNone;
  T value{};
};

class Drive {
 public:
  enum class Resolution : uint8_t {
    kAuto,          // openat2 where the kernel has it, else the O_NOFOLLOW walk
    kNoFollowWalk,  // always the walk (what older kernels get)
  };

  // Opens the root; throws std::system_error when it is not a readable directory.
  Drive(const std::filesystem::path& root, bool read_only,
        Resolution resolution = Resolution::kAuto);
  ~Drive();
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  bool read_only() const { return read_only_; }

  // The host path (relative to the root, "." for the root) of an existing directory.
  Found<std::string> directory(std::span<const DirName> components) const;
  // The host path of an existing entry named `path` (a file or, with `allow_directory`, a
  // directory). kFileNotFound when the directories exist but the name does not.
  Found<std::string> entry(const GuestPath& path, bool allow_directory) const;

  // Opens an existing file: access 0 read, 1 write, 2 both. Returns a host descriptor. The entry
  // is opened once, without blocking, and the descriptor itself must be a regular file: whatever
  // was put in the name's place since it was looked up (a FIFO, a device) is refused, never
  // waited on.
  Found<int> open(const GuestPath& path, uint8_t access) const;
  // Creates or truncates a file (read and write), under the same rule.
  Found<int> create(const GuestPath& path) const;
  DosError remove(const GuestPath& path) const;
  // Makes a directory: kAccessDenied when the name is taken (by a file or a directory) or the
  // drive is read-only, kPathNotFound when its parent does not exist.
  DosError make_directory(const GuestPath& path) const;
  // Removes an empty directory: kAccessDenied when it is not empty (host entries the drive
  // does not show count) or the drive is read-only, kPathNotFound when it is not a directory.
  DosError remove_directory(const GuestPath& path) const;
  DosError rename(const GuestPath& from, const GuestPath& to) const;
  Found<uint8_t> attributes(const GuestPath& path) const;
  DosError set_attributes(const GuestPath& path, uint8_t attributes) const;

  // The entries of a directory that match `pattern` and `attributes` (as find first does: normal
  // files always, directories, hidden and system entries only when asked), sorted by name, "."
  // and ".." excluded.
  Found<std::vector<DirEntry>> list(std::span<const DirName> directory, const DirName& pattern,
                                    uint8_t attributes) const;

  // Describes an open descriptor as a directory entry (time, date, size).
  static DirEntry describe(int fd);

  // Host directory entries read since the last call (lookups and listings), for the time the
  // services charge.
  uint64_t take_entries_scanned() const { return std::exchange(entries_scanned_, 0); }

  // A seam for tests: called with an entry's host path after its name has been looked up, just
  // before open() or create() opens it (to put something else in its place meanwhile).
  void set_open_hook(std::function<void(const std::string&)> hook) { open_hook_ = std::move(hook); }

 private:
  // openat2(root, relative, RESOLVE_BENEATH) or the O_NOFOLLOW walk; -1 with errno on failure.
  int open_beneath(const std::string& relative, int flags, unsigned mode = 0) const;
  // The host name in directory `dir` (relative path) whose 8.3 form is `name`; empty if none.
  std::string find_name(const std::string& dir, const DirName& name) const;
  // Parent directory's host path and the host name of `path`'s last component (the guest's
  // name, when no entry exists yet).
  Found<std::string> parent(const GuestPath& path) const;
  // Opens `host` (flags | O_NONBLOCK) and keeps the descriptor only if it is a regular file, then
  // in blocking mode.
  Found<int> open_regular(const std::string& host, int flags, unsigned mode,
                          DosError not_found) const;

  int root_fd_ = -1;
  bool read_only_ = false;
  bool have_openat2_ = true;
  mutable uint64_t entries_scanned_ = 0;
  std::function<void(const std::string&)> open_hook_;
};

// Joins a relative host path and a name ("." + "a" = "a").
std::string join_host(const std::string& dir, const std::string& name);

}  // namespace fmres::dos
