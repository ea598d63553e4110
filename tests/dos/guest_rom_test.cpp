// A program that aims the services at the ROM: a file read into the INT 16h entry, the driver's
// result byte placed on the INT 10h entry. The ROM keeps its stubs, as it does against the CPU's
// own writes, and the routines behind them still run.
#include <gtest/gtest.h>

#include <vector>

#include "guest_program.h"

namespace fmres::dos {
namespace {

using namespace fmres::testing;

const std::vector<uint8_t> kTrapStub = {0x0F, 0x0B, 0xCF};

class GuestRomTest : public GuestProgramTest {
 protected:
  std::vector<uint8_t> bytes_at(platform::FarPtr at, std::size_t n) const {
    std::vector<uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = machine_->memory().read(at.offset_by(static_cast<int32_t>(i)));
    }
    return out;
  }
};

TEST_F(GuestRomTest, FileReadIntoTheRomLeavesTheKeyboardEntryAlone) {
  // The file holds code that would end the program with status 42h if it ran.
  write_file(drive_ / "CODE.BIN", std::string("\xB8\x42\x4C\xCD\x21", 5));
  const Run run = run_program(R"(
    mov dx, name
    mov ax, 3D00h
    int 21h
    jc fail
    mov bx, ax
    push ds
    mov ax, 0F000h
    mov ds, ax
    mov dx, 0E82Eh          ; INT 16h's entry
    mov cx, 5
    mov ah, 3Fh
    int 21h
    pop ds
    jc fail
    cmp ax, 5
    jne fail
    mov ah, 1               ; the BIOS keyboard routine, or the file's code
    int 16h
    mov ax, 4C00h
    int 21h
fail:
    mov ax, 4C01h
    int 21h
name: db "CODE.BIN", 0)");
  ASSERT_TRUE(run.exit) << console_;
  EXPECT_EQ(run.exit->code, 0);
  EXPECT_EQ(bytes_at(GuestDos::kKeyboardEntry, 3), kTrapStub);
}

TEST_F(GuestRomTest, DriverResultByteOnTheVideoEntryIsDropped) {
  const Run run = run_program(R"(
    mov ah, 6               ; the result byte at F000:F065, INT 10h's entry
    mov bx, 0F000h
    mov dx, 0F065h
    int 65h
    mov ah, 0               ; reset the card: the driver writes its result there
    int 65h
    mov ax, 0E21h           ; teletype '!'
    int 10h
    mov ax, 4C00h
    int 21h)");
  ASSERT_TRUE(run.exit) << console_;
  EXPECT_EQ(run.exit->code, 0);
  EXPECT_EQ(console_, "!");
  EXPECT_EQ(bytes_at(GuestDos::kVideoEntry, 3), kTrapStub);
}

}  // namespace
}  // namespace fmres::dos
