// The drive's host side on its own, under both ways of resolving names (openat2 beneath the root,
// and the O_NOFOLLOW walk older kernels get): escapes through symlinks never reach the file
// outside, and what stays inside works.
#include "dos/drive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "guest_fixture.h"

namespace fmres::dos {
namespace {

using namespace fmres::testing;

class DriveTest : public GuestDosTest, public ::testing::WithParamInterface<Drive::Resolution> {
 protected:
  GuestPath path(const std::string& text) {
    const ParsedPath parsed = parse_guest_path(text, {});
    EXPECT_EQ(parsed.error, DosError::kNone) << text;
    return parsed.path;
  }
};

TEST_P(DriveTest, SymlinksOutOfTheDriveAreNeverFollowed) {
  write_file(drive_ / "file.txt", "inside");
  fs::create_symlink(canary_, drive_ / "link.txt");
  fs::create_symlink(dir_ / "NEW.TXT", drive_ / "dangle.txt");  // target does not exist yet
  fs::create_directory_symlink(dir_, drive_ / "out");
  const Drive drive(drive_, false, GetParam());

  for (const uint8_t access : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    EXPECT_NE(drive.open(path("LINK.TXT"), access).error, DosError::kNone);
    EXPECT_NE(drive.open(path("OUT\\CANARY.TXT"), access).error, DosError::kNone);
  }
  EXPECT_NE(drive.create(path("LINK.TXT")).error, DosError::kNone);
  EXPECT_NE(drive.create(path("DANGLE.TXT")).error, DosError::kNone);
  EXPECT_NE(drive.create(path("OUT\\NEW.TXT")).error, DosError::kNone);
  EXPECT_NE(drive.set_attributes(path("LINK.TXT"), kAttrReadOnly), DosError::kNone);
  EXPECT_NE(drive.remove(path("OUT\\CANARY.TXT")), DosError::kNone);
  EXPECT_NE(drive.rename(path("FILE.TXT"), path("OUT\\MOVED.TXT")), DosError::kNone);

  EXPECT_EQ(read_file(canary_), kCanaryText);
  EXPECT_FALSE(fs::exists(dir_ / "NEW.TXT"));
  EXPECT_FALSE(fs::exists(dir_ / "MOVED.TXT"));
  EXPECT_EQ(fs::status(canary_).permissions() & fs::perms::owner_write, fs::perms::owner_write);

  const Found<int> inside = drive.open(path("FILE.TXT"), 0);
  ASSERT_EQ(inside.error, DosError::kNone);
  char buffer[16] = {};
  EXPECT_EQ(read(inside.value, buffer, sizeof buffer), 6);
  close(inside.value);
}

TEST_P(DriveTest, SubdirectoriesAreFoundByTheirDosNames) {
  fs::create_directories(drive_ / "Songs" / "Doom");
  write_file(drive_ / "Songs" / "Doom" / "e1m1.MID", "x");
  const Drive drive(drive_, false, GetParam());
  EXPECT_EQ(drive.entry(path("SONGS\\DOOM\\E1M1.MID"), false).value, "Songs/Doom/e1m1.MID");
  EXPECT_EQ(drive.entry(path("SONGS\\DOOM\\E1M2.MID"), false).error, DosError::kFileNotFound);
  EXPECT_EQ(drive.entry(path("SONGS\\HERETIC\\E1M1.MID"), false).error, DosError::kPathNotFound);
  const Found<int> created = drive.create(path("SONGS\\DOOM\\NEW.MID"));
  ASSERT_EQ(created.error, DosError::kNone);
  close(created.value);
  EXPECT_TRUE(fs::exists(drive_ / "Songs" / "Doom" / "NEW.MID"));
}

// A FIFO renamed over the file between the lookup of its name and the open: the drive opens the
// entry once, without blocking, and refuses it. A thread opens the FIFO for writing, which lets a
// blocking open for reading complete, so a drive that waited on the FIFO would come back with it
// rather than hang; the thread ends once anything opened the FIFO for reading.
TEST_P(DriveTest, FifoSwappedInAfterTheLookupIsRefusedWithoutWaiting) {
  write_file(drive_ / "Song.Mid", "MThd");
  const fs::path fifo = drive_ / "swap.tmp";
  Drive drive(drive_, false, GetParam());
  std::thread writer;
  fs::path swapped;
  drive.set_open_hook([&](const std::string& host) {
    swapped = drive_ / host;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::rename(fifo.c_str(), swapped.c_str()), 0);
    writer = std::thread([path = swapped] {
      const int fd = ::open(path.c_str(), O_WRONLY);
      if (fd >= 0) ::close(fd);
    });
  });
  const Found<int> opened = drive.open(path("SONG.MID"), 0);
  EXPECT_EQ(opened.error, DosError::kAccessDenied);
  if (opened.error == DosError::kNone) ::close(opened.value);
  ASSERT_TRUE(writer.joinable());
  const int release = ::open(swapped.c_str(), O_RDONLY | O_NONBLOCK);  // if nothing opened it
  writer.join();
  if (release >= 0) ::close(release);
  EXPECT_EQ(fs::status(swapped).type(), fs::file_type::fifo);
}

TEST_P(DriveTest, FifoCreatedOverIsRefused) {
  Drive drive(drive_, false, GetParam());
  drive.set_open_hook(
      [&](const std::string& host) { ASSERT_EQ(::mkfifo((drive_ / host).c_str(), 0644), 0); });
  EXPECT_EQ(drive.create(path("NEW.MID")).error, DosError::kAccessDenied);
  EXPECT_EQ(fs::status(drive_ / "NEW.MID").type(), fs::file_type::fifo);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, DriveTest,
                         ::testing::Values(Drive::Resolution::kAuto,
                                           Drive::Resolution::kNoFollowWalk),
                         [](const ::testing::TestParamInfo<Drive::Resolution>& param_info) {
                           return param_info.param == Drive::Resolution::kAuto
                                      ? std::string("Auto")
                                      : std::string("Walk");
                         });

}  // namespace
}  // namespace fmres::dos
