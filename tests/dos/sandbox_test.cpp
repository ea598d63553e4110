// Drive C: as a sandbox: programs reach files under the drive directory by DOS names, matched
// case-insensitively, and get the DOS error they expect for everything else; nothing outside the
// directory is ever opened, created, changed or deleted (a canary file beside the drive shows it).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "guest_fixture.h"

namespace fmres::dos {
namespace {

using namespace fmres::testing;

// Plays the calling program's part against the DOS file services: a test calls start(), puts names
// into the program's segment, loads registers, raises INT 21h and judges the answer by carry and
// AX, often with a look at the host directory for what really happened. SetUp lays out the files
// and links before start(). The open, create and call_on_name helpers fold both outcomes into one
// int, a refusal being the negated DOS error. Registers carry over between calls, so the steps
// inside a test depend on their order.
class SandboxTest : public GuestDosTest {
 protected:
  void SetUp() override {
    GuestDosTest::SetUp();
    write_file(drive_ / "Song.Mid", "MThd-song");
    fs::create_directory(drive_ / "music");
    write_file(drive_ / "music" / "E1M1.mid", "e1m1");
    fs::create_symlink(canary_, drive_ / "link.txt");       // leads out of the drive
    fs::create_directory_symlink(dir_, drive_ / "out");     // so does this directory
    fs::create_symlink("Song.Mid", drive_ / "inside.txt");  // stays inside
  }

  // The two entries expected in dir_ are the drive directory and the canary, so a stray file fails
  // the count even when the canary's text is intact.
  void expect_canary_untouched() {
    EXPECT_EQ(read_file(canary_), kCanaryText);
    std::vector<fs::path> outside;
    for (const auto& entry : fs::directory_iterator(dir_)) outside.push_back(entry.path());
    EXPECT_EQ(outside.size(), 2u) << "something was created beside the drive";
  }

  // One read of at most 256 bytes into PSP:9000, clear of the names at 8000h and 8100h. AX gives
  // the number of bytes read, which sets the string's length; a longer file would come back cut,
  // and the handle's position moves on.
  std::string read_all(int handle) {
    regs().bx = static_cast<uint16_t>(handle);
    regs().cx = 0x100;
    regs().ds = psp_;
    regs().dx = 0x9000;
    int21(0x3F00);
    EXPECT_FALSE(carry());
    return memory_string({psp_, 0x9000}, regs().ax);
  }

  // Returns 0 on success, otherwise the DOS error negated, so error 5 comes back as -5. DS:DX is
  // not set here: the call relies on put_string to leave it at the name. CX = 0 matters to 4301h,
  // which takes the new attributes there.
  int call_on_name(uint16_t ax, const std::string& name) {
    put_string(0x8000, name);
    regs().cx = 0;
    int21(ax);
    return carry() ? -static_cast<int>(regs().ax) : 0;
  }
};

TEST_F(SandboxTest, NamesMatchHostFilesCaseInsensitively) {
  start();
  // The spellings cover both slashes, a drive prefix, a leading root, a ".." that stays inside the
  // drive, and a link whose target is Song.Mid.
  for (const char* name : {"SONG.MID", "song.mid", "C:\\sOnG.mId", "/song.mid", "MUSIC\\E1M1.MID",
                           "c:/music/../song.mid", "INSIDE.TXT"}) {
    const int handle = open(name, 0);
    // Handles 0 to 4 belong to the standard devices, so the first file a program opens gets 5 or
    // more. A refusal is negative and fails here too.
    ASSERT_GE(handle, 5) << name;
    EXPECT_EQ(read_all(handle),
              std::string(name).find("E1M1") != std::string::npos ? "e1m1" : "MThd-song")
        << name;
    regs().bx = static_cast<uint16_t>(handle);
    int21(0x3E00);
    EXPECT_FALSE(carry());
  }
}

TEST_F(SandboxTest, EscapesAreRefusedWithTheErrorsProgramsExpect) {
  start();
  const std::string host_canary = canary_.string();
  // Errors are kept positive and negated when compared: 2 is file not found, 3 path not found, 5
  // access denied. A create_error of 0 means that creating the name must succeed.
  struct Case {
    std::string name;
    int open_error;
    int create_error;
    int delete_error;
  };
  const Case cases[] = {
      {"..\\CANARY.TXT", 3, 3, 3},
      {"\\..\\CANARY.TXT", 3, 3, 3},
      {"MUSIC\\..\\..\\CANARY.TXT", 3, 3, 3},
      {"D:\\CANARY.TXT", 3, 3, 3},
      {"LINK.TXT", 5, 5, 5},         // a symlink out of the drive
      {"OUT\\CANARY.TXT", 3, 3, 3},  // through a directory symlink out of the drive
      {host_canary, 3, 3, 3},        // a host path is a path on C:, which has no such directory
      {"PRN", 5, 5, 5},
      {"COM1.TXT", 5, 5, 5},
      {"MUSIC", 5, 5, 5},  // a directory is not a file
      {"NOFILE.TXT", 2, 0, 2},
      {"NODIR\\X.TXT", 3, 3, 3},
  };
  for (const Case& c : cases) {
    // The open comes before the create, since NOFILE.TXT gives error 2 only as long as nothing has
    // made it. Mode 2 asks for reading and writing.
    EXPECT_EQ(open(c.name, 2), -c.open_error) << "open " << c.name;
    const int created = create(c.name);
    if (c.create_error == 0) {
      EXPECT_GE(created, 5) << "create " << c.name;
    } else {
      EXPECT_EQ(created, -c.create_error) << "create " << c.name;
    }
    // A successful create has just put the file on the drive, so a delete would no longer be
    // refused; only names that could not be created go on to the delete check.
    if (c.create_error == 0) continue;
    EXPECT_EQ(call_on_name(0x4100, c.name), -c.delete_error) << "delete " << c.name;
  }
  // Renames that would move a file out, or onto the canary through a link.
  put_string(0x8000, "SONG.MID");
  put_string(0x8100, "..\\STOLEN.MID");
  // Function 56h takes the old name at DS:DX and the new one at ES:DI. DX is set again because
  // put_string for the second name moved it to 8100h.
  regs().dx = 0x8000;
  regs().es = psp_;
  regs().di = 0x8100;
  int21(0x5600);
  EXPECT_TRUE(carry());
  EXPECT_EQ(regs().ax, 3);
  put_string(0x8100, "OUT\\STOLEN.MID");
  regs().dx = 0x8000;
  int21(0x5600);
  EXPECT_TRUE(carry());
  EXPECT_EQ(regs().ax, 3);
  expect_canary_untouched();
  // The link itself must survive the refused delete of LINK.TXT, not just the file it points to.
  EXPECT_TRUE(fs::is_symlink(drive_ / "link.txt"));
  EXPECT_EQ(read_file(drive_ / "Song.Mid"), "MThd-song");
}

TEST_F(SandboxTest, ReadOnlyDriveRefusesEveryWriteButReads) {
  start(/*read_only=*/true);
  EXPECT_EQ(create("NEW.TXT"), -5);
  // Access modes 1 (write) and 2 (read and write) are both refused at the open, before a byte
  // could be written.
  EXPECT_EQ(open("SONG.MID", 1), -5);
  EXPECT_EQ(open("SONG.MID", 2), -5);
  EXPECT_EQ(call_on_name(0x4100, "SONG.MID"), -5);
  // 4301h sets attributes, which changes the file without opening it, so it needs its own refusal.
  EXPECT_EQ(call_on_name(0x4301, "SONG.MID"), -5);
  put_string(0x8000, "SONG.MID");
  put_string(0x8100, "OTHER.MID");
  regs().dx = 0x8000;
  regs().es = psp_;
  regs().di = 0x8100;
  int21(0x5600);
  EXPECT_TRUE(carry());
  EXPECT_EQ(regs().ax, 5);

  const int handle = open("SONG.MID", 0);
  ASSERT_GE(handle, 5);
  EXPECT_EQ(read_all(handle), "MThd-song");
  regs().bx = static_cast<uint16_t>(handle);
  regs().cx = 0;
  regs().dx = 0;
  // The handle was opened for reading, which is allowed here, yet 5701h would still change the
  // file through it.
  int21(0x5701);  // set the file's time
  EXPECT_TRUE(carry());
  EXPECT_FALSE(fs::exists(drive_ / "NEW.TXT"));
  EXPECT_TRUE(fs::exists(drive_ / "Song.Mid"));
  EXPECT_FALSE(fs::exists(drive_ / "OTHER.MID"));
}

TEST_F(SandboxTest, FilesAreWrittenSeekedTruncatedRenamedAndDeletedInsideTheDrive) {
  start();
  const int handle = create("music\\out.txt");
  ASSERT_GE(handle, 5);
  put_string(0x8200, "hello, drive");
  regs().bx = static_cast<uint16_t>(handle);
  regs().cx = 12;
  int21(0x4000);
  ASSERT_FALSE(carry());
  EXPECT_EQ(regs().ax, 12);
  // Seek to 5 from the start and write 0 bytes: the file ends there.
  regs().bx = static_cast<uint16_t>(handle);
  // The offset is the 32-bit value CX:DX, here 0:5, and the new position comes back in DX:AX.
  regs().cx = 0;
  regs().dx = 5;
  int21(0x4200);
  ASSERT_FALSE(carry());
  EXPECT_EQ(regs().ax, 5);
  EXPECT_EQ(regs().dx, 0);
  regs().bx = static_cast<uint16_t>(handle);
  regs().cx = 0;
  int21(0x4000);
  ASSERT_FALSE(carry());
  // Seek -2 from the end, then before the start (refused).
  regs().bx = static_cast<uint16_t>(handle);
  // FFFF:FFFE is -2 as a signed 32-bit offset. The file is 5 bytes long after the cut, so the
  // position becomes 3.
  regs().cx = 0xFFFF;
  regs().dx = 0xFFFE;
  int21(0x4202);
  ASSERT_FALSE(carry());
  EXPECT_EQ(regs().ax, 3);
  regs().bx = static_cast<uint16_t>(handle);
  // FFFF:FFF0 is -16, counted from the current position by 4201h: 3 - 16 = -13 lies before the
  // start of the file.
  regs().cx = 0xFFFF;
  regs().dx = 0xFFF0;
  int21(0x4201);
  EXPECT_TRUE(carry());
  regs().bx = static_cast<uint16_t>(handle);
  int21(0x3E00);
  // Created as "out.txt" but looked up as OUT.TXT: a new file gets its DOS name in capitals on the
  // host, while the existing "music" directory keeps its own case.
  EXPECT_EQ(read_file(drive_ / "music" / "OUT.TXT"), "hello");

  put_string(0x8000, "MUSIC\\OUT.TXT");
  put_string(0x8100, "RENAMED.TXT");
  regs().dx = 0x8000;
  regs().es = psp_;
  regs().di = 0x8100;
  // The names lie in different directories, so the rename also moves the file from MUSIC to the
  // root.
  int21(0x5600);
  ASSERT_FALSE(carry());
  EXPECT_EQ(read_file(drive_ / "RENAMED.TXT"), "hello");
  // Renaming onto an existing name is refused.
  put_string(0x8000, "RENAMED.TXT");
  // The host file is called Song.Mid; the clash must be found without regard to case. ES:DI still
  // points at 8100h from the rename before.
  put_string(0x8100, "song.mid");
  regs().dx = 0x8000;
  int21(0x5600);
  EXPECT_TRUE(carry());
  EXPECT_EQ(regs().ax, 5);
  EXPECT_EQ(call_on_name(0x4100, "renamed.txt"), 0);
  EXPECT_FALSE(fs::exists(drive_ / "RENAMED.TXT"));
  expect_canary_untouched();
}

TEST_F(SandboxTest, HandlesRunOutAndBadHandlesAreRefused) {
  start();
  std::vector<int> handles;
  for (int i = 0; i < 15; ++i) {
    handles.push_back(open("SONG.MID", 0));
    ASSERT_GE(handles.back(), 5);
  }
  EXPECT_EQ(open("SONG.MID", 0), -4);     // 20 handles, 5 taken by the standard devices
  // The table is still full here, so getting 0Ch rather than 4 shows that the access code is
  // judged before a free handle is looked for.
  EXPECT_EQ(open("SONG.MID", 3), -0x0C);  // invalid access code
  regs().bx = static_cast<uint16_t>(handles[0]);
  int21(0x3E00);
  EXPECT_FALSE(carry());
  // The second close of the same number finds it free and gets error 6, invalid handle.
  regs().bx = static_cast<uint16_t>(handles[0]);
  int21(0x3E00);
  EXPECT_TRUE(carry());
  EXPECT_EQ(regs().ax, 6);
  // 20 is the first number past the table of 0 to 19, and FFFFh the largest a register can hold.
  for (const uint16_t bad : {uint16_t{20}, uint16_t{0xFFFF}}) {
    regs().bx = bad;
    regs().cx = 1;
    int21(0x3F00);
    EXPECT_TRUE(carry());
    EXPECT_EQ(regs().ax, 6);
  }
  // A file opened for reading cannot be written.
  regs().bx = static_cast<uint16_t>(handles[1]);
  regs().cx = 1;
  int21(0x4000);
  EXPECT_TRUE(carry());
  EXPECT_EQ(regs().ax, 5);
}

TEST_F(SandboxTest, FindFirstAndNextListTheDriveInNameOrder) {
  write_file(drive_ / "b.mid", "12345");
  write_file(drive_ / "A.MID", "1");
  write_file(drive_ / "a long name.mid", "x");  // not an 8.3 name: not on the drive
  start();
  regs().ds = psp_;
  regs().dx = 0x7000;
  int21(0x1A00);  // DTA at PSP:7000
  const platform::FarPtr dta{psp_, 0x7000};

  // Turns a whole search into strings of the form name:size, with "/" after a directory. In the
  // DTA the attributes are at 15h (bit 10h marks a directory), the size at 1Ah and the name at
  // 1Eh, 13 bytes being 8 + dot + 3 + NUL.
  const auto list = [&](const std::string& pattern, uint16_t attributes) {
    std::vector<std::string> found;
    put_string(0x8000, pattern);
    regs().cx = attributes;
    int21(0x4E00);
    while (!carry()) {
      std::string name = memory_string(dta.offset_by(0x1E), 13);
      name.resize(name.find('\0'));
      found.push_back(name + ":" + std::to_string(pc_.memory().read_dword(dta.offset_by(0x1A))) +
                      ((pc_.memory().read(dta.offset_by(0x15)) & 0x10) != 0 ? "/" : ""));
      int21(0x4F00);
    }
    // The search ends with error 12h, no more files, whether names ran out or none matched at all.
    EXPECT_EQ(regs().ax, 0x12) << pattern;
    return found;
  };
  EXPECT_EQ(list("*.MID", 0), (std::vector<std::string>{"A.MID:1", "B.MID:5", "SONG.MID:9"}));
  // Attribute 10h adds directories to the ordinary files instead of selecting them alone.
  EXPECT_EQ(list("*.*", 0x10), (std::vector<std::string>{"A.MID:1", "B.MID:5", "INSIDE.TXT:9",
                                                         "MUSIC:0/", "SONG.MID:9"}))
      << "LINK.TXT and OUT lead out of the drive and are not listed";
  EXPECT_EQ(list("music\\*.*", 0), (std::vector<std::string>{"E1M1.MID:4"}));
  EXPECT_TRUE(list("*.XYZ", 0).empty());
  // A missing directory is error 3, unlike a pattern that matches nothing in an existing one.
  put_string(0x8000, "NODIR\\*.*");
  int21(0x4E00);
  EXPECT_TRUE(carry());
  EXPECT_EQ(regs().ax, 3);
}

TEST_F(SandboxTest, CurrentDirectoryChangesWhereRelativeNamesLead) {
  start();
  put_string(0x8000, "music");
  int21(0x3B00);
  ASSERT_FALSE(carry());
  regs().ds = psp_;
  regs().si = 0x8100;
  regs().dx = 0;
  int21(0x4700);
  ASSERT_FALSE(carry());
  // 47h gives the path without drive or leading backslash, in capitals and ended by a NUL, which
  // the sixth byte checks.
  EXPECT_EQ(memory_string({psp_, 0x8100}, 6), std::string("MUSIC\0", 6));
  EXPECT_GE(open("e1m1.mid", 0), 5);
  EXPECT_EQ(open("song.mid", 0), -2);
  EXPECT_GE(open("..\\song.mid", 0), 5);
  // From MUSIC, "..\\.." climbs above the root; the others are a link out of the drive, a missing
  // name, another drive and a link to a file.
  for (const char* refused : {"..\\..", "out", "nowhere", "d:\\", "link.txt"}) {
    put_string(0x8000, refused);
    int21(0x3B00);
    EXPECT_TRUE(carry()) << refused;
    EXPECT_EQ(regs().ax, 3) << refused;
  }
  // DL counts drives from 1 for A:, with 0 for the current one, so 4 is D: and the answer is 0Fh,
  // invalid drive.
  regs().dx = 4;  // drive D:
  int21(0x4700);
  EXPECT_TRUE(carry());
  EXPECT_EQ(regs().ax, 0x0F);
}

}  // namespace
}  // namespace fmres::dos
