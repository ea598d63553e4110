// INT 21h functions programs call to learn about DOS and the drive: the date, the switch
// character, the country, directories made and removed under the drive's rules, the root's
// attribute, canonical names, the extended error of the last failing call, the allocation
// strategy, and the answers of a DOS without long names, FAT32 or double-byte characters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "guest_fixture.h"

namespace fmres::dos {
namespace {

using namespace fmres::testing;

using ::testing::HasSubstr;

// Added to the clock's start, one day of master ticks is enough to move the guest's date on by one
// in the first test.
constexpr platform::Ticks kDay = platform::kMasterHz * 86'400;

class DosFunctionsTest : public GuestDosTest {
 protected:
  // AX after the call, or -AX when it failed.
  int call(uint16_t ax) {
    int21(ax);
    // Carry marks failure, and widening to int keeps the outcomes apart: a segment such as 0x9000
    // stays positive, while error 5 becomes -5.
    return carry() ? -static_cast<int>(regs().ax) : regs().ax;
  }
  int call_on(uint16_t ax, const std::string& path) {
    // Only AX is passed on, so a test sets other inputs, such as CX for 4301h, before calling.
    put_string(0x8000, path);
    return call(ax);
  }
  // 0 when the call on `path` succeeded, else -error.
  int status_on(uint16_t ax, const std::string& path) { return std::min(call_on(ax, path), 0); }
  // The ASCIIZ string at `at`.
  std::string asciiz(platform::FarPtr at) const {
    std::string text;
    // The terminator is read but not appended. Nothing bounds the loop, so the memory at `at` must
    // hold a zero byte.
    for (char c; (c = static_cast<char>(pc_.memory().read(at))) != '\0'; at = at.offset_by(1)) {
      text += c;
    }
    return text;
  }
};

TEST_F(DosFunctionsTest, SetDateTakesTheDatesDosKnows) {
  struct Case {
    uint16_t year;
    uint8_t month, day;
    uint8_t al;
  };
  // The cases sit on the edges: 1979 and 2100 are out of range, 2099 is in, and 29 February passes
  // in 2024 but not in 2023. AL is 0 for a date taken and FFh for one refused.
  const Case cases[] = {
      {2024, 2, 29, 0x00},  {2023, 2, 29, 0xFF}, {1979, 12, 31, 0xFF}, {2100, 1, 1, 0xFF},
      {2099, 12, 31, 0x00}, {1999, 13, 1, 0xFF}, {1999, 4, 31, 0xFF},  {1999, 4, 0, 0xFF},
  };
  start();
  for (const Case& c : cases) {
    regs().cx = c.year;
    // DH holds the month and DL the day, so 29 February is 0x021D.
    regs().dx = static_cast<uint16_t>((c.month << 8) | c.day);
    int21(0x2B00);
    EXPECT_EQ(regs().ax & 0xFF, c.al) << c.year << "-" << int{c.month} << "-" << int{c.day};
  }
  // The last date taken holds, and the days go on from it.
  regs().cx = 2024;
  regs().dx = 0x021D;
  int21(0x2B00);
  pc_.wait_until(kDay + 1);
  int21(0x2A00);
  EXPECT_EQ(regs().cx, 2024);
  EXPECT_EQ(regs().dx, 0x0301);
  // AL counts weekdays from Sunday as 0, which makes Friday 5.
  EXPECT_EQ(regs().ax & 0xFF, 5) << "1 March 2024 was a Friday";
}

TEST_F(DosFunctionsTest, SwitchCharacterCountryAndCodePage) {
  start();
  EXPECT_EQ(call(0x3700) & 0xFF, 0);
  EXPECT_EQ(regs().dx & 0xFF, '/');

  regs().ds = psp_;
  regs().dx = 0x8000;
  // With AL 0 the call describes the current country at DS:DX and returns its code in BX.
  EXPECT_EQ(call(0x3800), 1);
  EXPECT_EQ(regs().bx, 1);
  const platform::FarPtr info{psp_, 0x8000};
  EXPECT_EQ(pc_.memory().read_word(info), 0) << "month, day, year";
  // The fields hold zero bytes, so the expected strings are built with explicit lengths; a plain
  // literal would stop at the first zero.
  EXPECT_EQ(memory_string(info.offset_by(2), 2), std::string("$\0", 2));
  EXPECT_EQ(memory_string(info.offset_by(7), 5), std::string(",\0.\0-", 5));
  regs().bx = 49;
  EXPECT_EQ(call(0x38FF), -2) << "no information for Germany";

  // 65h: general information, the upper-case table, capitalising and yes/no.
  regs().es = psp_;
  regs().di = 0x8100;
  // FFFFh in BX and DX asks for the current code page and country, and CX gives the size of the
  // buffer at ES:DI.
  regs().bx = 0xFFFF;
  regs().dx = 0xFFFF;
  regs().cx = 0x100;
  ASSERT_GE(call(0x6501), 0);
  // An identifier byte, a length word and the 0x26 (38) bytes it counts make 41.
  EXPECT_EQ(regs().cx, 41);
  EXPECT_EQ(memory_string({psp_, 0x8100}, 8), std::string("\x01\x26\x00\x01\x00\xB5\x01\x00", 8));
  regs().bx = 0xFFFF;
  regs().dx = 0xFFFF;
  regs().cx = 5;
  ASSERT_GE(call(0x6502), 0);
  // The reply is an identifier byte and a far pointer, five bytes in all, so the pointer starts at
  // 0x8101. ES:DI still holds the buffer set for 6501h.
  const platform::FarPtr upper = pc_.memory().read_far_ptr({psp_, 0x8101});
  EXPECT_EQ(pc_.memory().read_word(upper), 128);
  // The table follows its length word and starts at character 0x80, so 0x84 is found at offset 2 +
  // 4 = 6.
  EXPECT_EQ(pc_.memory().read(upper.offset_by(2 + 0x84 - 0x80)), 0x8E) << "a umlaut";
  for (const auto& [in, out] : {std::pair{'a', 'A'}, std::pair{'Z', 'Z'}, std::pair{'1', '1'}}) {
    regs().dx = static_cast<uint8_t>(in);
    ASSERT_GE(call(0x6520), 0);
    EXPECT_EQ(regs().dx & 0xFF, out);
  }
  for (const auto& [in, answer] : {std::pair{'y', 1}, std::pair{'N', 0}, std::pair{'?', 2}}) {
    regs().dx = static_cast<uint8_t>(in);
    EXPECT_EQ(call(0x6523), answer) << in;
  }
  regs().bx = 850;
  regs().dx = 0xFFFF;
  regs().cx = 5;
  EXPECT_EQ(call(0x6502), -2) << "another code page";
  EXPECT_EQ(call(0x6601), 0x6601);
  EXPECT_EQ(regs().bx, 437);
}

TEST_F(DosFunctionsTest, DirectoriesAreMadeAndRemovedUnderTheDrivesRules) {
  write_file(drive_ / "FILE.TXT", "x");
  fs::create_directory(drive_ / "full");
  write_file(drive_ / "full" / "a.txt", "a");
  fs::create_directory(drive_ / "full" / "in");
  struct Step {
    uint16_t ax;
    const char* path;
    int result;  // 0 or -error
  };
  // Order matters, as each step works on what earlier ones left: NEW cannot go while it holds SUB,
  // and goes once SUB has. After 3B00h enters FULL\IN, removing that directory or its parent gives
  // 16, where FULL gave 5 before.
  const Step steps[] = {
      {0x3900, "NEW", 0},          {0x3900, "new", -5},           {0x3900, "NOPE\\X", -3},
      {0x3900, "FILE.TXT", -5},    {0x3900, "NEW\\SUB", 0},       {0x3900, "C:\\", -3},
      {0x3900, "CON", -5},         {0x3A00, "NEW", -5},           {0x3A00, "NEW\\SUB", 0},
      {0x3A00, "NEW", 0},          {0x3A00, "FILE.TXT", -3},      {0x3A00, "MISSING", -3},
      {0x3A00, "\\", -5},          {0x3A00, "FULL", -5},          {0x3B00, "FULL\\IN", 0},
      {0x3A00, "\\FULL\\IN", -16}, {0x3A00, "..\\..\\FULL", -16},
  };
  start();
  for (const Step& step : steps) {
    EXPECT_EQ(status_on(step.ax, step.path), step.result)
        << std::hex << step.ax << " " << step.path;
  }
  EXPECT_TRUE(fs::is_directory(drive_ / "full" / "in"));
  EXPECT_FALSE(fs::exists(drive_ / "NEW"));
  EXPECT_EQ(read_file(canary_), kCanaryText);
}

TEST_F(DosFunctionsTest, MakingADirectoryTakesAClusterOfTheLimitAndNothingWhenReadOnly) {
  drive_limit_ = 2 * 512;  // two one-sector clusters
  start();
  EXPECT_EQ(status_on(0x3900, "NOPE\\A"), -3) << "a directory not made takes nothing";
  EXPECT_EQ(status_on(0x3900, "A"), 0);
  EXPECT_EQ(status_on(0x3900, "B"), 0);
  EXPECT_EQ(status_on(0x3900, "C"), -5) << "the drive is full";
  EXPECT_FALSE(fs::exists(drive_ / "C"));

  // The second start must not find the first one's state, so the old DOS goes and the interrupt
  // vectors, the first 0x400 bytes, are zeroed. The host directory stays, so A still exists and
  // its removal is refused for the read-only drive alone.
  dos_.reset();
  pc_.memory().fill({0, 0}, 0x400, 0);
  start(true);
  EXPECT_EQ(status_on(0x3900, "D"), -5);
  EXPECT_EQ(status_on(0x3A00, "A"), -5);
  EXPECT_TRUE(fs::is_directory(drive_ / "A"));
}

TEST_F(DosFunctionsTest, TheRootAnswersAsADirectory) {
  fs::create_directory(drive_ / "dir");
  start();
  for (const char* path : {"C:\\", "\\", "/", "C:/", "DIR"}) {
    // A value no success should leave shows that the call really wrote CX.
    regs().cx = 0xFFFF;
    EXPECT_EQ(call_on(0x4300, path), 0x4300) << path;
    EXPECT_EQ(regs().cx, 0x10) << path;
  }
  regs().cx = 0;
  EXPECT_EQ(status_on(0x4301, "C:\\"), -3) << "its attributes cannot be set";
}

TEST_F(DosFunctionsTest, TrueNameIsTheCanonicalPath) {
  fs::create_directory(drive_ / "songs");
  struct Case {
    const char* path;
    const char* name;  // nullptr: fails
    int error;
  };
  // Relative names resolve from SONGS, entered below. A star fills the rest of its field with
  // question marks, device names lose their extension and take a forward slash, and climbing above
  // the root fails.
  const Case cases[] = {
      {"e1m1.mid", "C:\\SONGS\\E1M1.MID", 0},
      {"..\\readme.txt", "C:\\README.TXT", 0},
      {"\\a\\.\\b\\..\\c.d", "C:\\A\\C.D", 0},
      {"c:/", "C:\\", 0},
      {"..", "C:\\", 0},
      {"*.*", "C:\\SONGS\\????????.???", 0},
      {"con", "C:/CON", 0},
      {"nul.txt", "C:/NUL", 0},
      {"..\\..\\x", nullptr, 3},
      {"D:\\X", nullptr, 3},
      {"a\\\\b", nullptr, 3},
  };
  start();
  ASSERT_EQ(status_on(0x3B00, "SONGS"), 0);
  for (const Case& c : cases) {
    put_string(0x8000, c.path);
    regs().si = 0x8000;
    regs().es = psp_;
    regs().di = 0x9000;
    int21(0x6000);
    if (c.name == nullptr) {
      EXPECT_TRUE(carry()) << c.path;
      EXPECT_EQ(regs().ax, c.error) << c.path;
    } else {
      EXPECT_FALSE(carry()) << c.path;
      EXPECT_EQ(asciiz({psp_, 0x9000}), c.name) << c.path;
    }
  }
}

TEST_F(DosFunctionsTest, ExtendedErrorDescribesTheLastFailingCall) {
  struct Case {
    const char* what;
    uint16_t ax, bx;  // the failing call
    const char* path;
    uint16_t error;
    uint8_t error_class, action, locus;
  };
  const Case cases[] = {
      {"open", 0x3D00, 0, "NOPE.TXT", 2, 8, 3, 2},
      {"allocate", 0x4800, 0xFFFF, "", 8, 1, 4, 5},
      {"close", 0x3E00, 99, "", 6, 7, 4, 1},
      {"mkdir", 0x3900, 0, "\\NOPE\\X", 3, 8, 3, 2},
  };
  start();
  for (const Case& c : cases) {
    put_string(0x8000, c.path);
    regs().bx = c.bx;
    ASSERT_EQ(call(c.ax), -static_cast<int>(c.error)) << c.what;
    int21(0x3000);  // a call that succeeds leaves the error as it is
    // 59h takes a version number in BX, which must be 0; the failing call's BX may still be there.
    regs().bx = 0;
    int21(0x5900);
    EXPECT_EQ(regs().ax, c.error) << c.what;
    EXPECT_EQ(regs().bx >> 8, c.error_class) << c.what;
    EXPECT_EQ(regs().bx & 0xFF, c.action) << c.what;
    EXPECT_EQ(regs().cx >> 8, c.locus) << c.what;
  }
}

TEST_F(DosFunctionsTest, AllocationStrategiesChooseTheirBlock) {
  start();
  regs().es = psp_;
  regs().bx = 0x100;
  ASSERT_GE(call(0x4A00), 0);  // the program keeps 4 KiB
  // Holes of 0x40 and 0x20 paragraphs between used blocks, then the rest of memory.
  regs().bx = 0x40;
  const int large = call(0x4800);
  regs().bx = 0x10;
  // The two 0x10 blocks stay allocated, so the holes on either side cannot merge when freed.
  ASSERT_GT(call(0x4800), 0);
  regs().bx = 0x20;
  const int small = call(0x4800);
  regs().bx = 0x10;
  ASSERT_GT(call(0x4800), 0);
  for (const int block : {large, small}) {
    regs().es = static_cast<uint16_t>(block);
    ASSERT_GE(call(0x4900), 0);
  }
  struct Case {
    uint16_t strategy;
    int expected;  // the block a 0x18-paragraph request gets; 0: the top of memory
  };
  // For 0x18 paragraphs, first fit takes the large hole because it lies lower, best fit the 0x20
  // one, and last fit the end of memory. 0x81 asks for upper memory first and, with none, falls
  // back to best fit below.
  for (const Case& c : {Case{0, large}, Case{1, small}, Case{2, 0}, Case{0x81, small}}) {
    regs().bx = c.strategy;
    ASSERT_GE(call(0x5801), 0) << c.strategy;
    EXPECT_EQ(call(0x5800), c.strategy & 0x3F);
    regs().bx = 0x18;
    const int got = call(0x4800);
    EXPECT_EQ(got, c.expected != 0 ? c.expected : platform::BootDos::kArenaEnd - 0x18)
        << c.strategy;
    // Freeing the block restores the same holes for the next strategy.
    regs().es = static_cast<uint16_t>(got);
    ASSERT_GE(call(0x4900), 0);
  }
  regs().bx = 3;
  EXPECT_EQ(call(0x5801), -1);
  regs().bx = 1;
  EXPECT_EQ(call(0x5803), -1) << "no upper memory to link";
}

TEST_F(DosFunctionsTest, AnswersOfADosWithoutLongNamesFat32OrDoubleByteCharacters) {
  struct Case {
    uint16_t ax;
    int result;
  };
  // A negative result with AL cleared, such as -0x7100 for 716Ch, is how a program learns that the
  // whole function group is absent.
  const Case cases[] = {
      {0x7100, -0x7100}, {0x716C, -0x7100}, {0x71A0, -0x7100}, {0x7300, -0x7300},
      {0x7303, -0x7300}, {0x3305, 0x3305},  {0x6300, 0x6300},  {0x4B01, -1},
  };
  start();
  for (const Case& c : cases) {
    regs().dx = 0;
    // A call that leaves carry alone would otherwise seem to fail because of the case before it.
    regs().flags = static_cast<uint16_t>(regs().flags & ~platform::kFlagCarry);
    EXPECT_EQ(call(c.ax), c.result) << std::hex << c.ax;
  }
  // Exactly one note is expected, so the refused 71h and 73h calls must leave none.
  EXPECT_THAT(notes_, ::testing::ElementsAre(HasSubstr("function 4Bh subfunction 01h")));
  int21(0x3305);
  // DL counts drives from 1 for A:, so C: is 3.
  EXPECT_EQ(regs().dx & 0xFF, 3) << "booted from C:";
  int21(0x6300);
  EXPECT_EQ(pc_.memory().read_word({regs().ds, regs().si}), 0) << "no lead-byte ranges";
  int21(0x3400);
  // 34h returns the address of the InDOS flag in ES:BX, which is zero while no DOS call is
  // running.
  EXPECT_EQ(pc_.memory().read({regs().es, regs().bx}), 0) << "not in DOS";
}

}  // namespace
}  // namespace fmres::dos
