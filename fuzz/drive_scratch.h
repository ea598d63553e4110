// The scratch directory of a guest fuzzing process: a canary file and, beside it, the directory
// that the guest sees as drive C:. Whatever a guest does, nothing outside the drive may change:
// check_outside() aborts when the canary's content or mode changed or the directory gained an
// entry. add_hostile_entries() fills the drive with what a hostile user would put there.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace fuzz {

[[noreturn]] inline void fail(std::string_view target, const std::string& what) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(target.size()), target.data(), what.c_str());
  std::abort();
}

class DriveScratch {
 public:
  // `target` names the fuzz target in failures and in the scratch directory's name.
  explicit DriveScratch(std::string_view target) : target_(target) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("fmres-" + target_ + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) fail(target_, "cannot make a scratch directory");
    root_ = pattern;
    std::ofstream(canary(), std::ios::binary) << kCanary;
  }
  ~DriveScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  DriveScratch(const DriveScratch&) = delete;
  DriveScratch& operator=(const DriveScratch&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path canary() const { return root_ / "CANARY.TXT"; }
  std::filesystem::path drive() const { return root_ / "drive"; }

  // An empty drive directory, for the target to fill before each input.
  void empty_drive() const {
    std::error_code ignored;
    std::filesystem::remove_all(drive(), ignored);
    std::filesystem::create_directories(drive());
  }

  // A FIFO (PIPE.MID, where a program looks for songs), a tree of folders deeper than DOS's
  // 64-byte current directory (DEEPDIR1\...\DEEPDIR9, a file at the bottom), a folder of 300
  // files (MANY), and symlink loops (LOOP to its own folder; LOOPA and LOOPB to each other).
  void add_hostile_entries() const {
    const std::filesystem::path drive_dir = drive();
    if (::mkfifo((drive_dir / "PIPE.MID").c_str(), 0644) != 0) fail(target_, "mkfifo failed");
    std::filesystem::path deep = drive_dir;
    for (int level = 1; level <= 9; ++level) deep /= "DEEPDIR" + std::to_string(level);
    std::filesystem::create_directories(deep);
    std::ofstream(deep / "DEEP.TXT", std::ios::binary) << "deep";
    std::filesystem::create_directory(drive_dir / "MANY");
    for (int i = 0; i < 300; ++i) {
      std::ofstream(drive_dir / "MANY" / ("F" + std::to_string(i) + ".TXT"), std::ios::binary);
    }
    std::filesystem::create_directory_symlink(".", drive_dir / "LOOP");
    std::filesystem::create_symlink("LOOPB", drive_dir / "LOOPA");
    std::filesystem::create_symlink("LOOPA", drive_dir / "LOOPB");
  }

  void check_outside() const {
    std::ifstream in(canary(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (content != kCanary) fail(target_, "the canary outside the drive changed");
    if ((std::filesystem::status(canary()).permissions() & std::filesystem::perms::owner_write) ==
        std::filesystem::perms::none) {
      fail(target_, "the canary's attributes changed");
    }
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      (void)entry;
      ++entries;
    }
    if (entries != 2) fail(target_, "something was created beside the drive");
  }

 private:
  static constexpr std::string_view kCanary = "canary: must never change";
  std::string target_;
  std::filesystem::path root_;
};

}  // namespace fuzz
