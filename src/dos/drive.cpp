/*
 * Carries out DOS file operations on a host directory tree whose root stays open in root_fd_. A
 * DOS path is turned into a relative host path one component at a time, by scanning each directory
 * for a name that folds to the wanted one. That host path is then opened through open_beneath,
 * which keeps resolution under the root, or its directory is opened and the last name is used
 * relative to it. Host paths are plain strings that are resolved anew at each use, so type checks
 * are made again on what was really opened.
 */
#include "dos/drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

namespace fmres::dos {

namespace {

// Returns a descriptor, or -1 with errno set. The kernel rejects a nonzero mode without O_CREAT,
// so it is passed on only then. RESOLVE_BENEATH refuses a path or symlink that leaves the root,
// but still follows symlinks that stay inside it.
int openat2_beneath(int root, const std::string& relative, int flags, unsigned mode) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags) | O_CLOEXEC;
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how));
}

// Splits "a/b/c" into its components.
std::vector<std::string> split_host(const std::string& relative) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t slash = relative.find('/', start);
    const std::string part = relative.substr(start, slash - start);
    // Dropping empty parts and "." makes the root's own path "." an empty list, and "a//b" the
    // same as "a/b".
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Owns one descriptor and closes it at the end of the scope. It may hold a negative value from a
// failed open, so callers test get() before use. Copying is disabled because two owners would
// close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// ENOENT can mean a missing file or a missing directory, so the caller says which DOS error fits
// its operation.
DosError from_errno(int error, DosError not_found) {
  switch (error) {
    case ENOENT:
      return not_found;
    case ENOTDIR:
      return DosError::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return DosError::kTooManyOpenFiles;
    default:
      return DosError::kAccessDenied;  // permissions, symlinks out of the drive, read-only media
  }
}

// Packs UTC time into the two DOS words, so the result does not depend on the host's time zone. 14
// March 1995, 13:45:30 gives the date 15 << 9 | 3 << 5 | 14 = 1E6Eh and the time 13 << 11 | 45 <<
// 5 | 15 = 6DAFh. Seconds are halved to fit 5 bits.
void pack_time(const timespec& when, DirEntry& entry) {
  const time_t seconds = when.tv_sec;
  tm parts{};
  gmtime_r(&seconds, &parts);
  int year = parts.tm_year + 1900;
  if (year < 1980) {  // DOS dates start in 1980
    year = 1980;
    parts.tm_mon = 0;
    parts.tm_mday = 1;
    parts.tm_hour = parts.tm_min = parts.tm_sec = 0;
  }
  // The year has 7 bits, so 1980 + 127 is the last one that fits.
  if (year > 2107) year = 2107;
  entry.date =
      static_cast<uint16_t>(((year - 1980) << 9) | ((parts.tm_mon + 1) << 5) | parts.tm_mday);
  entry.time =
      static_cast<uint16_t>((parts.tm_hour << 11) | (parts.tm_min << 5) | (parts.tm_sec / 2));
}

// Leaves the name for the caller to fill in. A file too large for the 32-bit size reports
// FFFFFFFFh. Only the owner's write bit decides read-only, the same bit that set_attributes gives
// back.
DirEntry entry_from_stat(const struct stat& st) {
  DirEntry entry;
  if (S_ISDIR(st.st_mode)) {
    entry.attributes = kAttrDirectory;
  } else {
    entry.attributes = kAttrArchive;
    entry.size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
  }
  if ((st.st_mode & S_IWUSR) == 0) entry.attributes |= kAttrReadOnly;
  pack_time(st.st_mtim, entry);
  return entry;
}

}  // namespace

// Leaves out the "." of the root, so a file there is "A.MID" and one below it "SONGS/A.MID".
std::string join_host(const std::string& dir, const std::string& name) {
  return dir == "." ? name : dir + "/" + name;
}

Drive::Drive(const std::filesystem::path& root, bool read_only, Resolution resolution)
    : read_only_(read_only), have_openat2_(resolution == Resolution::kAuto) {
  root_fd_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd_ < 0) {
    throw std::system_error(errno, std::generic_category(),
                            "drive C: cannot open directory " + root.string());
  }
  if (!have_openat2_) return;
  // Opens the root through openat2 once to learn whether the kernel has the call. Only ENOSYS
  // switches to the component walk; after another error openat2 stays in use and later opens
  // report their own failures.
  const int probe = openat2_beneath(root_fd_, ".", O_RDONLY | O_DIRECTORY, 0);
  if (probe >= 0) {
    close(probe);
  } else if (errno == ENOSYS) {
    have_openat2_ = false;
  }
}

Drive::~Drive() {
  if (root_fd_ >= 0) close(root_fd_);
}

// The caller owns the returned descriptor; on failure the result is -1 with errno set. The two
// ways differ on symlinks: openat2 follows those that stay under the root, while the walk follows
// none.
int Drive::open_beneath(const std::string& relative, int flags, unsigned mode) const {
  if (have_openat2_) return openat2_beneath(root_fd_, relative, flags, mode);
  // Component by component, never following a symlink.
  const std::vector<std::string> parts = split_host(relative);
  // A fresh open of the root, not dup(): a duplicate would share the directory's read position.
  int dir = openat(root_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // close may change errno, so the value from openat is kept for the caller.
    const int saved = errno;
    close(dir);
    if (next < 0) {
      errno = saved;
      return -1;
    }
    dir = next;
  }
  // The path was the root itself. The walk's own descriptor serves a directory or O_PATH open;
  // other opens fail with EISDIR, as a directory is no file.
  if (parts.empty()) {
    if ((flags & O_DIRECTORY) != 0 || (flags & O_PATH) != 0) return dir;
    close(dir);
    errno = EISDIR;
    return -1;
  }
  // With O_PATH, O_NOFOLLOW opens a final symlink itself instead of failing, so callers must check
  // the type with fstat. Without O_PATH such an open fails.
  const int fd = openat(dir, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  const int saved = errno;
  close(dir);
  errno = saved;
  return fd;
}

// Returns the host spelling, or an empty string both when nothing matches and when the directory
// cannot be read. The scan runs to the end even after a match, since a later entry may be smaller
// in byte order: "A.MID" beats "a.mid".
std::string Drive::find_name(const std::string& dir, const DirName& name) const {
  const int fd = open_beneath(dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return {};
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) {
    // fdopendir takes over the descriptor only when it succeeds, after which closedir closes it.
    // On failure it is still ours to close.
    close(fd);
    return {};
  }
  // Two host names may fold to one DOS name ("a.mid" and "A.MID"): the first in byte order wins,
  // so the choice does not depend on the directory's order.
  std::string best;
  while (const dirent* item = readdir(stream)) {
    ++entries_scanned_;
    DirName candidate{};
    if (!host_dir_name(item->d_name, candidate) || candidate != name) continue;
    if (best.empty() || std::string_view(item->d_name) < best) best = item->d_name;
  }
  closedir(stream);
  return best;
}

// Goes down one component at a time and confirms that each is a directory before scanning inside
// it. No components give ".", the root.
Found<std::string> Drive::directory(std::span<const DirName> components) const {
  std::string host = ".";
  for (const DirName& component : components) {
    const std::string name = find_name(host, component);
    if (name.empty()) return {DosError::kPathNotFound, {}};
    host = join_host(host, name);
    struct stat st {};
    const Fd fd(open_beneath(host, O_PATH));
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return {DosError::kPathNotFound, {}};
    }
  }
  return {DosError::kNone, host};
}

Found<std::string> Drive::parent(const GuestPath& path) const {
  return directory(path.directories);
}

// Finds an existing file, or a directory if allowed, and returns its host path rather than a
// descriptor, so the caller has to open it again. A missing directory on the way gives
// kPathNotFound, a missing last name kFileNotFound.
Found<std::string> Drive::entry(const GuestPath& path, bool allow_directory) const {
  if (path.is_root) {
    if (allow_directory) return {DosError::kNone, "."};
    return {DosError::kAccessDenied, {}};
  }
  Found<std::string> dir = parent(path);
  if (dir.error != DosError::kNone) return dir;
  const std::string name = find_name(dir.value, path.name);
  if (name.empty()) return {DosError::kFileNotFound, {}};
  const std::string host = join_host(dir.value, name);
  struct stat st {};
  const Fd fd(open_beneath(host, O_PATH));
  if (fd.get() < 0) return {from_errno(errno, DosError::kFileNotFound), {}};
  if (fstat(fd.get(), &st) != 0) return {DosError::kAccessDenied, {}};
  if (S_ISDIR(st.st_mode) && !allow_directory) return {DosError::kAccessDenied, {}};
  // Pipes, sockets and device nodes do not count as files on the drive.
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return {DosError::kAccessDenied, {}};
  return {DosError::kNone, host};
}

Found<int> Drive::open_regular(const std::string& host, int flags, unsigned mode,
                               DosError not_found) const {
  // O_NONBLOCK keeps the open from hanging on a pipe with no other end, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. The type is checked on the open descriptor, and
  // the flag is then taken off so the guest's file blocks as usual.
  const int fd = open_beneath(host, flags | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) return {from_errno(errno, not_found), -1};
  struct stat st {};
  const int status = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status < 0 ||
      fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    close(fd);
    return {DosError::kAccessDenied, -1};
  }
  return {DosError::kNone, fd};
}

// An access code above 2 is reported before the read-only check, so it gives kInvalidAccess on a
// read-only drive too.
Found<int> Drive::open(const GuestPath& path, uint8_t access) const {
  if (access > 2) return {DosError::kInvalidAccess, -1};
  if (access != 0 && read_only_) return {DosError::kAccessDenied, -1};
  if (path.is_root) return {DosError::kAccessDenied, -1};
  const Found<std::string> dir = parent(path);
  if (dir.error != DosError::kNone) return {dir.error, -1};
  const std::string name = find_name(dir.value, path.name);
  if (name.empty()) return {DosError::kFileNotFound, -1};
  const std::string host = join_host(dir.value, name);
  // The hook runs after the name is resolved and before it is opened, so open_regular has to judge
  // the file as it is by then.
  if (open_hook_) open_hook_(host);
  const int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
  return open_regular(host, flags, 0, DosError::kFileNotFound);
}

Found<int> Drive::create(const GuestPath& path) const {
  if (read_only_ || path.is_root) return {DosError::kAccessDenied, -1};
  const Found<std::string> dir = parent(path);
  if (dir.error != DosError::kNone) return {dir.error, -1};
  std::string name = find_name(dir.value, path.name);
  // An existing file keeps its host spelling and is truncated; display_name only supplies the name
  // of a new one.
  if (name.empty()) name = display_name(path.name);
  const std::string host = join_host(dir.value, name);
  if (open_hook_) open_hook_(host);
  // O_CREAT makes a missing file, so ENOENT here means that the directory is gone, hence
  // kPathNotFound.
  return open_regular(host, O_RDWR | O_CREAT | O_TRUNC, 0644, DosError::kPathNotFound);
}

DosError Drive::remove(const GuestPath& path) const {
  if (read_only_) return DosError::kAccessDenied;
  // Refuses the root and directories before anything is unlinked.
  const Found<std::string> host = entry(path, false);
  if (host.error != DosError::kNone) return host.error;
  const Found<std::string> dir = parent(path);
  const Fd dir_fd(open_beneath(dir.value, O_RDONLY | O_DIRECTORY));
  if (dir_fd.get() < 0) return DosError::kPathNotFound;
  const std::string name = find_name(dir.value, path.name);
  // Works on a bare name in an open directory and removes a symlink itself, not its target. If the
  // name has vanished since the check, it is empty here and ENOENT becomes kFileNotFound.
  if (unlinkat(dir_fd.get(), name.c_str(), 0) != 0) {
    return from_errno(errno, DosError::kFileNotFound);
  }
  return DosError::kNone;
}

DosError Drive::make_directory(const GuestPath& path) const {
  if (read_only_ || path.is_root) return DosError::kAccessDenied;
  const Found<std::string> dir = parent(path);
  if (dir.error != DosError::kNone) return DosError::kPathNotFound;
  // mkdirat alone would accept "SONGS" beside an existing "songs", two host names for one DOS
  // name.
  if (!find_name(dir.value, path.name).empty()) return DosError::kAccessDenied;
  const Fd dir_fd(open_beneath(dir.value, O_RDONLY | O_DIRECTORY));
  if (dir_fd.get() < 0) return DosError::kPathNotFound;
  if (mkdirat(dir_fd.get(), display_name(path.name).c_str(), 0755) != 0) {
    return from_errno(errno, DosError::kPathNotFound);
  }
  return DosError::kNone;
}

DosError Drive::remove_directory(const GuestPath& path) const {
  if (read_only_ || path.is_root) return DosError::kAccessDenied;
  const Found<std::string> dir = parent(path);
  if (dir.error != DosError::kNone) return DosError::kPathNotFound;
  const std::string name = find_name(dir.value, path.name);
  if (name.empty()) return DosError::kPathNotFound;
  const Fd dir_fd(open_beneath(dir.value, O_RDONLY | O_DIRECTORY));
  if (dir_fd.get() < 0) return DosError::kPathNotFound;
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW makes a symlink to a directory count as a symlink, so it is refused here.
  if (fstatat(dir_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
    return DosError::kPathNotFound;
  }
  if (unlinkat(dir_fd.get(), name.c_str(), AT_REMOVEDIR) != 0) {
    // A directory that still has entries falls into the second case, kAccessDenied.
    return errno == ENOENT || errno == ENOTDIR ? DosError::kPathNotFound : DosError::kAccessDenied;
  }
  return DosError::kNone;
}

DosError Drive::rename(const GuestPath& from, const GuestPath& to) const {
  if (read_only_) return DosError::kAccessDenied;
  const Found<std::string> source = entry(from, true);
  if (source.error != DosError::kNone) return source.error;
  if (from.is_root) return DosError::kAccessDenied;
  const Found<std::string> target_dir = parent(to);
  if (target_dir.error != DosError::kNone) return target_dir.error;
  // renameat would silently replace a file of that name. The scan also finds the source itself, so
  // a rename that changes only the host spelling is denied.
  if (!find_name(target_dir.value, to.name).empty()) return DosError::kAccessDenied;
  const Found<std::string> source_dir = parent(from);
  const Fd from_fd(open_beneath(source_dir.value, O_RDONLY | O_DIRECTORY));
  const Fd to_fd(open_beneath(target_dir.value, O_RDONLY | O_DIRECTORY));
  if (from_fd.get() < 0 || to_fd.get() < 0) return DosError::kPathNotFound;
  const std::string old_name = find_name(source_dir.value, from.name);
  const std::string new_name = display_name(to.name);
  if (renameat(from_fd.get(), old_name.c_str(), to_fd.get(), new_name.c_str()) != 0) {
    return from_errno(errno, DosError::kFileNotFound);
  }
  return DosError::kNone;
}

Found<uint8_t> Drive::attributes(const GuestPath& path) const {
  const Found<std::string> host = entry(path, true);
  if (host.error != DosError::kNone) return {host.error, 0};
  // O_PATH is enough for fstat and needs no read permission on the file.
  const Fd fd(open_beneath(host.value, O_PATH));
  struct stat st {};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0) return {DosError::kAccessDenied, 0};
  return {DosError::kNone, entry_from_stat(st).attributes};
}

// Only the read-only bit has an effect; apart from the volume and directory bits, which are
// refused, the others are accepted and dropped. The file is opened for reading because fchmod does
// not work on an O_PATH descriptor.
DosError Drive::set_attributes(const GuestPath& path, uint8_t attributes) const {
  if (read_only_) return DosError::kAccessDenied;
  if ((attributes & (kAttrVolume | kAttrDirectory)) != 0) return DosError::kAccessDenied;
  const Found<std::string> host = entry(path, false);
  if (host.error != DosError::kNone) return host.error;
  const Found<int> opened = open_regular(host.value, O_RDONLY, 0, DosError::kFileNotFound);
  if (opened.error != DosError::kNone) return opened.error;
  const Fd fd(opened.value);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return DosError::kAccessDenied;
  mode_t mode = st.st_mode & 07777;
  // Setting read-only clears all three write bits, but clearing it restores only the owner's: 0664
  // becomes 0444 and then 0644.
  if ((attributes & kAttrReadOnly) != 0) {
    mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  } else {
    mode |= S_IWUSR;
  }
  if (fchmod(fd.get(), mode) != 0) return DosError::kAccessDenied;
  return DosError::kNone;
}

// Collects the matching names first, then opens each to learn its type and size. Of the requested
// attributes only the directory bit filters: without it directories are left out, while read-only
// files are listed regardless.
Found<std::vector<DirEntry>> Drive::list(std::span<const DirName> directory_path,
                                         const DirName& pattern, uint8_t attributes) const {
  const Found<std::string> dir = directory(directory_path);
  if (dir.error != DosError::kNone) return {dir.error, {}};
  const int fd = open_beneath(dir.value, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return {DosError::kPathNotFound, {}};
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) {
    close(fd);
    return {DosError::kPathNotFound, {}};
  }
  std::vector<std::pair<std::string, DirName>> names;
  while (const dirent* item = readdir(stream)) {
    ++entries_scanned_;
    DirName name{};
    if (!host_dir_name(item->d_name, name) || !matches(pattern, name)) continue;
    names.emplace_back(item->d_name, name);
  }
  closedir(stream);
  // Sorted by DOS name, then host name, so a search sees one entry per DOS name in a fixed order.
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  std::vector<DirEntry> entries;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Compares with the previous name, not the last one listed. If "A.MID" is a dangling link,
    // "a.mid" is skipped as well, which agrees with find_name, where "A.MID" would win.
    if (i > 0 && names[i].second == names[i - 1].second) continue;
    const Fd entry_fd(open_beneath(join_host(dir.value, names[i].first), O_PATH));
    struct stat st {};
    // Entries that lead out of the drive (symlinks) or are neither files nor directories are
    // not on the drive.
    if (entry_fd.get() < 0 || fstat(entry_fd.get(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    DirEntry entry = entry_from_stat(st);
    entry.name = names[i].second;
    if ((entry.attributes & kAttrDirectory) != 0 && (attributes & kAttrDirectory) == 0) continue;
    entries.push_back(entry);
  }
  return {DosError::kNone, std::move(entries)};
}

// Describes a file that is already open; the descriptor stays the caller's. The name is not filled
// in, and a failed fstat gives a default entry.
DirEntry Drive::describe(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return {};
  return entry_from_stat(st);
}

}  // namespace fmres::dos
