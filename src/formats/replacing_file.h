// A file written in one piece that replaces its target only when the whole content is on disk.
// The temporary file is created beside the target at once, so a path that cannot be written is
// reported before a long render starts; a run that fails or is abandoned leaves the target as it
// was. Used by the exporters that build their whole file in memory (VGM, DRO).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace fmres::formats {

class ReplacingFile {
 public:
  // Creates the temporary file next to `target`. `kind` names the file in messages ("VGM file").
  // Throws std::runtime_error naming the target when it cannot be created.
  ReplacingFile(std::filesystem::path target, std::string kind);
  // Without a successful commit(), removes the temporary file.
  ~ReplacingFile();

  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Writes `content` to the temporary file, closes it and renames it over the target. Throws
  // std::runtime_error naming the target on failure (the temporary is then removed) and
  // std::logic_error when called a second time.
  void commit(std::span<const uint8_t> content);

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporary() const { return temporary_; }

 private:
  void discard() noexcept;
  [[noreturn]] void fail(const char* what, const std::string& detail);

  std::filesystem::path target_;
  std::string kind_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool closed_ = false;
};

}  // namespace fmres::formats
