// Drive folders a hostile user prepares: a symlink that loops back to its own folder, a tree
// deeper than DOS's 64-byte current directory, a FIFO, a folder of many files. Programs get DOS's
// answers, within DOS's sizes, and nothing waits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "guest_fixture.h"

namespace fmres::dos {
namespace {

using namespace fmres::testing;

class HostileDriveTest : public GuestDosTest {
 protected:
  // 3Bh; 0 or the error.
  int change_directory(const std::string& path) {
    put_string(0x8000, path);
    int21(0x3B00);
    return carry() ? regs().ax : 0;
  }
  // 47h into PSP:9000 after filling 256 bytes there with a guard; the text and how many bytes
  // were written (the last byte that is not the guard, plus one).
  std::pair<std::string, std::size_t> current_directory() {
    const platform::FarPtr buffer{psp_, 0x9000};
    pc_.memory().fill(buffer, 256, 0xEE);
    regs().ds = psp_;
    regs().si = 0x9000;
    regs().dx = 0;
    int21(0x4700);
    EXPECT_FALSE(carry());
    std::size_t written = 256;
    while (written > 0 &&
           pc_.memory().read(buffer.offset_by(static_cast<int32_t>(written - 1))) == 0xEE) {
      --written;
    }
    std::string text = memory_string(buffer, 64);
    text.resize(text.find('\0'));
    return {text, written};
  }
};

TEST_F(HostileDriveTest, SymlinkLoopCannotDeepenTheCurrentDirectoryPast64Bytes) {
  fs::create_directory_symlink(".", drive_ / "LOOP");
  start();
  int entered = 0;
  while (change_directory("LOOP") == 0) ++entered;
  EXPECT_EQ(regs().ax, 3);
  EXPECT_EQ(entered, 12) << "LOOP\\ twelve times is 59 bytes; a 13th would make 64";
  const auto [text, written] = current_directory();
  EXPECT_EQ(text.size(), 12u * 5 - 1);
  EXPECT_LE(written, 64u);
  EXPECT_EQ(change_directory("..\\..\\LOOP"), 0) << "shallower again, it may go on";
}

TEST_F(HostileDriveTest, DeepTreeIsReachableOnlyAsFarAsDosKeepsADirectory) {
  fs::path deep = drive_;
  std::string guest;
  for (int level = 1; level <= 9; ++level) {
    const std::string name = "DEEPDIR" + std::to_string(level);
    deep /= name;
    guest += (guest.empty() ? "" : "\\") + name;
  }
  fs::create_directories(deep);
  write_file(deep / "FILE.TXT", "deep");
  start();
  EXPECT_EQ(change_directory(guest), 3) << "80 bytes";
  // Seven levels are 62 bytes: DOS keeps them; the eighth makes 71.
  EXPECT_EQ(change_directory(guest.substr(0, 7 * 9 - 1)), 0);
  const auto [text, written] = current_directory();
  EXPECT_EQ(text, guest.substr(0, 7 * 9 - 1));
  EXPECT_EQ(written, 63u);
  EXPECT_EQ(change_directory("DEEPDIR8"), 3);
  EXPECT_EQ(current_directory().first, guest.substr(0, 7 * 9 - 1)) << "unchanged";
  // Files deeper down are still reached by their paths.
  EXPECT_GE(open("DEEPDIR8\\DEEPDIR9\\FILE.TXT", 0), 5);
}

TEST_F(HostileDriveTest, FifoIsRefusedAtOpenAndNotListed) {
  ASSERT_EQ(::mkfifo((drive_ / "PIPE.MID").c_str(), 0644), 0);
  write_file(drive_ / "SONG.MID", "MThd");
  start();
  EXPECT_EQ(open("PIPE.MID", 0), -5);
  EXPECT_EQ(open("PIPE.MID", 1), -5);
  EXPECT_EQ(open("PIPE.MID", 2), -5);
  EXPECT_EQ(create("PIPE.MID"), -5);
  put_string(0x8000, "*.MID");
  regs().cx = 0;
  int21(0x4E00);
  ASSERT_FALSE(carry());
  EXPECT_EQ(memory_string({psp_, 0x80 + 0x1E}, 9), std::string("SONG.MID\0", 9));
  int21(0x4F00);
  EXPECT_TRUE(carry());
}

TEST_F(HostileDriveTest, FolderOfManyFilesIsListedWhole) {
  fs::create_directory(drive_ / "MANY");
  for (int i = 0; i < 300; ++i) write_file(drive_ / "MANY" / numbered_name(i), "");
  start();
  put_string(0x8000, "MANY\\*.TXT");
  regs().cx = 0;
  int21(0x4E00);
  int found = 0;
  while (!carry()) {
    ++found;
    int21(0x4F00);
  }
  EXPECT_EQ(regs().ax, 0x12);
  EXPECT_EQ(found, 300);
}

TEST_F(HostileDriveTest, ManySearchesDropTheOldestAndKeepTheRecent) {
  for (const char* name : {"A.TXT", "B.TXT"}) write_file(drive_ / name, "");
  start();
  // Search 0 in DTA PSP:7000, then 16 more searches in other DTAs: search 0's listing is dropped.
  const auto find_first = [&](uint16_t dta) {
    regs().ds = psp_;
    regs().dx = dta;
    int21(0x1A00);
    put_string(0x8000, "*.TXT");
    regs().cx = 0;
    int21(0x4E00);
    EXPECT_FALSE(carry());
  };
  const auto find_next = [&](uint16_t dta) {
    regs().ds = psp_;
    regs().dx = dta;
    int21(0x1A00);
    int21(0x4F00);
    return carry() ? -static_cast<int>(regs().ax) : 0;
  };
  find_first(0x7000);
  for (uint16_t i = 1; i <= 16; ++i) find_first(static_cast<uint16_t>(0x7000 + i * 0x40));
  EXPECT_EQ(find_next(0x7000), -0x12) << "dropped for newer searches";
  EXPECT_EQ(find_next(0x7000 + 16 * 0x40), 0);
  EXPECT_EQ(memory_string({psp_, 0x7000 + 16 * 0x40 + 0x1E}, 6), std::string("B.TXT\0", 6));
  // A search started again in the same DTA takes its own slot, not another search's.
  find_first(0x7000 + 15 * 0x40);
  EXPECT_EQ(find_next(0x7000 + 1 * 0x40), 0) << "the oldest search left is still there";
}

}  // namespace
}  // namespace fmres::dos
