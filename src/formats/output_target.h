// Where an output file goes, and how it gets there without harming what is already at its path.
//
// A path that names a regular file, or nothing yet, is written through a temporary file in the
// folder of the file it finally names (symlinks are followed, so a link stays a link and the file
// it leads to gets the content) and renamed over that file on commit(): a run that fails or is
// abandoned leaves the old file as it was and no temporary behind. Anything else at the path (a
// terminal or another device, a FIFO, a socket) is opened and written in place, never truncated,
// replaced or removed, and "-" is standard output. These are streams: written once, front to back,
// so a format has to know its length in advance or say it does not.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace fmres::formats {

// A write to a pipe, FIFO or socket whose reader has gone (EPIPE). The work is pointless from
// then on: commands end the run as an interruption does, with status 141 (128 + SIGPIPE).
class BrokenPipe : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The name that stands for standard output on the command line.
inline constexpr const char* kStandardOutputName = "-";

inline bool is_standard_output(const std::filesystem::path& target) {
  return target == kStandardOutputName;
}

// The file `target` leads to once its symlinks (at the end of the path) are followed; `target`
// itself when it is no symlink. Throws std::runtime_error naming `target` when the links go round
// in a circle or cannot be read.
std::filesystem::path final_target(const std::filesystem::path& target);

// True when `target` is standard output or leads to something that exists and is neither a regular
// file nor a directory: it is written in place.
bool written_in_place(const std::filesystem::path& target);

// `target` as messages name it: "'song.wav'" or "(standard output)".
std::string describe_target(const std::filesystem::path& target);

class OutputTarget {
 public:
  // Opens the target now, so that a place that cannot be written is reported before any work (a
  // FIFO waits here for its reader). `kind` names it in messages ("VGM file"). Throws
  // std::runtime_error naming the target when it cannot be opened.
  OutputTarget(std::filesystem::path target, std::string kind);
  // Without a successful commit(), removes the temporary file; a target written in place is only
  // closed.
  ~OutputTarget();

  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

  // Writes all of `bytes` at the current position. Throws BrokenPipe when the reader has gone,
  // std::runtime_error naming the target on any other failure (the temporary is then removed),
  // std::logic_error once the target is closed.
  void write(std::span<const uint8_t> bytes);
  void write(const void* data, size_t size) {
    write(std::span(static_cast<const uint8_t*>(data), size));
  }
  // Closes the target without committing: the temporary file is removed. Later calls do nothing.
  void abandon() noexcept;
  // Closes the target and, for a temporary file, renames it over the file the target leads to.
  // Throws std::runtime_error naming the target on failure (the temporary is then removed),
  // std::logic_error when already closed.
  void commit();

  // True for standard output and targets written in place: front to back, no seeking, no rename.
  bool streamed() const { return streamed_; }
  // The open descriptor: the temporary file's, or the target's when streamed; -1 once closed.
  int fd() const { return fd_; }

  // The path as given.
  const std::filesystem::path& target() const { return target_; }
  // The temporary file; empty when streamed or once committed.
  const std::filesystem::path& temporary() const { return temporary_; }
  // "VGM file 'song.vgm'", "text log (standard output)".
  const std::string& description() const { return description_; }

 private:
  void open_in_place(bool socket);
  // `mode`: the permissions of the file it replaces, kept.
  void create_temporary(std::optional<uint32_t> mode);
  [[noreturn]] void fail(const char* what, int error);

  std::filesystem::path target_;
  std::filesystem::path final_;  // the file a temporary is renamed over
  std::filesystem::path temporary_;
  std::string description_;
  int fd_ = -1;
  bool owns_fd_ = true;  // standard output is never closed here
  bool streamed_ = false;
  bool closed_ = false;
};

}  // namespace fmres::formats
