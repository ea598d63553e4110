// DOS and BIOS services take emulated time on the x86 core: a fixed time per call, and time per
// byte moved and per directory entry read (service_time.h). Find next steps through the listing
// find first made, whatever the folder's size. INT 60h records the clock around each call.
#include "dos/service_time.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "guest_program.h"

namespace fmres::dos {
namespace {

using namespace fmres::testing;

using platform::Ticks;

// What the program's own instructions between two probes may add (the call's INT and the next
// probe's, a few MOVs).
constexpr Ticks kSlack = 8 * platform::kDefaultInstructionTime;

class ServiceTimeTest : public GuestProgramTest {
 protected:
  // The time from probe i to probe i + 1.
  static Ticks took(const Run& run, std::size_t i) {
    EXPECT_GT(run.probes.size(), i + 1);
    return run.probes.size() > i + 1 ? run.probes[i + 1] - run.probes[i] : 0;
  }
  // The same less what the services took, `expected`: the program's own instructions are left.
  static Ticks beyond(const Run& run, std::size_t i, Ticks expected) {
    const Ticks t = took(run, i);
    EXPECT_GE(t, expected) << "from probe " << i;
    return t - std::min(t, expected);
  }
};

TEST_F(ServiceTimeTest, CallsBytesAndDirectoryEntriesTakeTheirTime) {
  write_file(drive_ / "DATA.BIN", std::string(4096, 'x'));
  const Run run = run_program(R"(
    int 60h
    mov ah, 30h             ; DOS version: a DOS call and nothing more
    int 21h
    int 60h
    mov ah, 1               ; is a key there: a BIOS call
    int 16h
    int 60h
    mov dx, name            ; open: the root's three entries are read
    mov ax, 3D00h
    int 21h
    mov bx, ax
    int 60h
    mov cx, 4096            ; 4096 bytes read
    mov dx, buffer
    mov ah, 3Fh
    int 21h
    int 60h
    mov dx, text            ; 5 bytes printed
    mov ah, 9
    int 21h
    int 60h
    mov ax, 4C00h
    int 21h
name: db "DATA.BIN", 0
text: db "hello$"
buffer:)");
  ASSERT_TRUE(run.exit) << console_;
  EXPECT_LE(beyond(run, 0, kDosCallTime), kSlack);
  EXPECT_LE(beyond(run, 1, kBiosCallTime), kSlack);
  EXPECT_LE(beyond(run, 2, kDosCallTime + 3 * kDirectoryEntryTime), kSlack);
  EXPECT_LE(beyond(run, 3, kDosCallTime + 4096 * kByteTime), kSlack);
  EXPECT_LE(beyond(run, 4, kDosCallTime + 5 * kByteTime), kSlack);
  EXPECT_EQ(console_, "hello");
}

TEST_F(ServiceTimeTest, FindNextTakesTheSameTimeInAFolderOf300Files) {
  for (int i = 0; i < 300; ++i) write_file(drive_ / numbered_name(i), "");
  // Find first, one find next between probes, then the rest; exits with the count (mod 256).
  const Run run = run_program(R"(
    xor si, si
    int 60h
    mov dx, pattern
    xor cx, cx
    mov ah, 4Eh
    int 21h
    jc done
    inc si
    int 60h
    mov ah, 4Fh
    int 21h
    jc done
    inc si
    int 60h
more:
    mov ah, 4Fh
    int 21h
    jc done
    inc si
    jmp more
done:
    mov ax, si
    mov ah, 4Ch
    int 21h
pattern: db "*.TXT", 0)");
  ASSERT_TRUE(run.exit);
  EXPECT_EQ(run.exit->code, 300 % 256) << "every file found";
  EXPECT_GE(took(run, 0), kDosCallTime + 300 * kDirectoryEntryTime) << "find first reads it";
  EXPECT_LE(beyond(run, 1, kDosCallTime), kSlack) << "find next reads no directory";
}

TEST_F(ServiceTimeTest, LongServicesNeverTakeTheClockPastTheCap) {
  write_file(drive_ / "DATA.BIN", "");
  constexpr Ticks kCap = platform::kMasterHz / 1000;  // 1 ms: less than one 64 KiB write takes
  const Run run = run_program(R"(
    mov dx, name
    mov ax, 3D02h
    int 21h
    mov bx, ax
again:
    mov cx, 0FFFFh
    xor dx, dx
    mov ah, 40h
    int 21h
    jmp again
name: db "DATA.BIN", 0)",
                              {}, kCap);
  EXPECT_EQ(run.end, platform::GuestRunResult::End::kCapReached);
  EXPECT_LE(run.clock, kCap);
  EXPECT_EQ(fs::file_size(drive_ / "DATA.BIN"), 0xFFFFu) << "one write, cut off by the cap";
}

}  // namespace
}  // namespace fmres::dos
