// Programs that run programs (INT 21h 4B00h): the child gets its command tail, runs until it ends
// in any of the ways a program ends, and its parent goes on after the call with the child's
// memory given back and its return code from 4Dh; what cannot be run fails with DOS's error.
// Handles are inherited, overlays load (4B03h), and the memory chain the list of lists (52h)
// leads to is whole.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dos/dos_tables.h"
#include "guest_program.h"

namespace fmres::dos {
namespace {

using namespace fmres::testing;

// The parent keeps 64 KiB, notes the largest free block, runs CHILD.COM with the tail " hello"
// and stores at F000h: 4B00h's AX, its carry, 4Dh's AX, and the largest free block before and
// after.
constexpr const char* kParent = R"(
    mov bx, 1000h
    mov ah, 4Ah
    int 21h
    mov bx, 0FFFFh
    mov ah, 48h
    int 21h
    mov [0F006h], bx
    mov [block+4], cs
    mov [block+8], cs
    mov [block+12], cs
    mov dx, child
    mov bx, block
    mov ax, 4B00h
    int 21h
    mov [0F000h], ax
    setc [0F002h]
    mov ah, 4Dh
    int 21h
    mov [0F004h], ax
    mov bx, 0FFFFh
    mov ah, 48h
    int 21h
    mov [0F008h], bx
    mov ax, 4C00h
    int 21h
child: db "CHILD.COM", 0
block: dw 0, tail, 0, fcb, 0, fcb, 0
tail:  db 6, " hello", 13
fcb:   times 16 db 0)";

class ExecTest : public GuestProgramTest {
 protected:
  struct Result {
    uint16_t exec_ax = 0;
    bool exec_carry = false;
    uint16_t return_code = 0;
    uint16_t largest_before = 0, largest_after = 0;
  };

  void write_child(const std::string& source, const std::string& name = "CHILD.COM") {
    const auto image = fmres::testing::assemble("cpu 386\norg 100h\n" + source);
    ASSERT_TRUE(image) << source;
    write_file(drive_ / name, std::string(image->begin(), image->end()));
  }

  std::string machine_string(platform::FarPtr at, std::size_t n) const {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      out += static_cast<char>(machine_->memory().read(at.offset_by(static_cast<int32_t>(i))));
    }
    return out;
  }

  Result result() const {
    const uint16_t psp = guest_->psp();
    const platform::Memory& memory = machine_->memory();
    return {memory.read_word({psp, 0xF000}), memory.read({psp, 0xF002}) != 0,
            memory.read_word({psp, 0xF004}), memory.read_word({psp, 0xF006}),
            memory.read_word({psp, 0xF008})};
  }
};

TEST_F(ExecTest, TheChildRunsAndItsParentGetsItsReturnCode) {
  struct Case {
    const char* what;
    const char* child;
    uint16_t return_code;  // AH how it ended, AL its code
    const char* console;
    bool memory_back;  // all of the child's memory is free again
  };
  const Case cases[] = {
      {"4Ch", R"(
    mov dx, 81h
    movzx cx, byte [80h]
    mov bx, 1
    mov ah, 40h
    int 21h
    mov ax, 4C2Ah
    int 21h)",
       0x002A, " hello", true},
      {"INT 20h", "int 20h", 0x0000, "", true},
      {"RET to PSP:0", "ret", 0x0000, "", true},
      {"stays resident", "mov dx, 10h\n mov ax, 3107h\n int 21h", 0x0307, "", false},
      {"Ctrl-Break", "int 23h", 0x0100, "", true},
      {"divide overflow", "xor ax, ax\n div al", 0x0100, "\nDivide overflow\n", true},
      {"its own child", R"(
    mov bx, 1000h
    mov ah, 4Ah
    int 21h
    mov [block+4], cs
    mov dx, grandchild
    mov bx, block
    mov ax, 4B00h
    int 21h
    jc fail
    mov ah, 4Dh
    int 21h
    mov ah, 4Ch
    int 21h
fail:
    mov ax, 4CEEh
    int 21h
grandchild: db "GRAND.COM", 0
block: dw 0, tail, 0, 0, 0, 0, 0
tail:  db 0, 13)",
       0x0009, "", true},
  };
  write_child("mov ax, 4C09h\n int 21h", "GRAND.COM");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    console_.clear();
    write_child(c.child);
    const Run run = run_program(kParent);
    ASSERT_TRUE(run.exit);
    EXPECT_EQ(run.exit->reason, Exit::Reason::kExited) << console_;
    EXPECT_EQ(run.exit->code, 0);
    const Result r = result();
    EXPECT_FALSE(r.exec_carry) << r.exec_ax;
    EXPECT_EQ(r.return_code, c.return_code);
    EXPECT_EQ(console_, c.console);
    EXPECT_EQ(r.largest_after == r.largest_before, c.memory_back)
        << r.largest_before << " then " << r.largest_after;
  }
}

TEST_F(ExecTest, WhatCannotRunFailsWithDosErrors) {
  struct Case {
    const char* what;
    std::optional<std::string> file;  // CHILD.COM's bytes; none: no such file
    const char* shrink;               // replaces the parent's 64 KiB
    uint16_t error;
  };
  const std::string bad_exe =
      std::string("MZ\xFF\x03\x01\x00\x00\x00\x02\x00", 10) + std::string(22, '\0');
  const Case cases[] = {
      {"no such program", std::nullopt, "1000h", 2},
      {"the parent holds all memory", "\xC3", "0FFFFh", 8},
      {"a bad .EXE header", bad_exe, "1000h", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(drive_ / "CHILD.COM");
    if (c.file) write_file(drive_ / "CHILD.COM", *c.file);
    std::string parent = kParent;
    parent.replace(parent.find("1000h"), 5, c.shrink);
    const Run run = run_program(parent);
    ASSERT_TRUE(run.exit);
    EXPECT_EQ(run.exit->code, 0);
    const Result r = result();
    EXPECT_TRUE(r.exec_carry);
    EXPECT_EQ(r.exec_ax, c.error);
    EXPECT_EQ(r.largest_after, r.largest_before) << "nothing stays allocated";
  }
}

TEST_F(ExecTest, TheChildSharesItsParentsFilesAndClosesOnlyItsOwn) {
  write_file(drive_ / "DATA.TXT", "abcdef");
  // The child reads two bytes from the parent's handle 5 and closes it; the parent reads on.
  write_child(R"(
    mov bx, 5
    mov cx, 2
    mov dx, buffer
    mov ah, 3Fh
    int 21h
    mov ah, 3Eh
    int 21h
    mov dx, buffer
    mov cx, 2
    mov bx, 1
    mov ah, 40h
    int 21h
    mov ax, 4C00h
    int 21h
buffer: dw 0)");
  std::string parent = kParent;
  parent.replace(parent.find("    mov bx, 0FFFFh"), 0, R"(
    mov dx, data
    mov ax, 3D00h
    int 21h
)");
  parent.replace(parent.find("    mov bx, 0FFFFh\n    mov ah, 48h\n    int 21h\n    mov [0F008h]"),
                 0,
                 R"(
    mov bx, 5
    mov cx, 2
    mov dx, 0F00Ah
    mov ah, 3Fh
    int 21h
    setc [0F00Ch]
)");
  parent += "\ndata: db \"DATA.TXT\", 0";
  const Run run = run_program(parent);
  ASSERT_TRUE(run.exit);
  EXPECT_EQ(console_, "ab");
  const uint16_t psp = guest_->psp();
  EXPECT_EQ(machine_string({psp, 0xF00A}, 2), "cd") << "the position moved on for both";
  EXPECT_EQ(machine_->memory().read({psp, 0xF00C}), 0) << "the parent's handle stays open";
}

TEST_F(ExecTest, OverlaysLoadWhereTheProgramSays) {
  // A raw overlay at segment + 1000h, then an .EXE overlay whose one relocation gets the factor.
  write_file(drive_ / "RAW.OVL", "overlay");
  std::string exe(0x20, '\0');
  const uint8_t header[] = {'M', 'Z', 0x22, 0, 1, 0, 1, 0, 2, 0};  // 34 bytes, 1 relocation
  std::copy(std::begin(header), std::end(header), exe.begin());
  exe[0x18] = 0x1C;  // the relocation table: entry 0000:0000 at 1Ch
  exe += "\x34\x12";
  write_file(drive_ / "EXE.OVL", exe);
  const Run run = run_program(R"(
    mov ax, cs
    add ax, 1000h
    mov [params], ax
    mov dx, raw
    mov bx, params
    mov ax, 4B03h
    int 21h
    jc fail
    add word [params], 10h
    mov word [params+2], 100h
    mov dx, exe
    mov ax, 4B03h
    int 21h
    jc fail
    mov ax, 4C00h
    int 21h
fail:
    mov ah, 4Ch
    int 21h
raw: db "RAW.OVL", 0
exe: db "EXE.OVL", 0
params: dw 0, 0)");
  ASSERT_TRUE(run.exit);
  EXPECT_EQ(run.exit->code, 0);
  const auto segment = static_cast<uint16_t>(guest_->psp() + 0x1000);
  EXPECT_EQ(machine_string({segment, 0}, 7), "overlay");
  EXPECT_EQ(machine_->memory().read_word({static_cast<uint16_t>(segment + 0x10), 0}), 0x1334);
}

TEST_F(ExecTest, TheListOfListsLeadsToTheWholeMemoryChain) {
  // The program walks the chain as MEM does and exits with the number of blocks.
  const Run run = run_program(R"(
    mov ah, 52h
    int 21h
    mov ax, [es:bx-2]
    xor cx, cx
walk:
    mov es, ax
    inc cx
    mov dl, [es:0]
    add ax, [es:3]
    inc ax
    cmp dl, 'Z'
    je done
    cmp dl, 'M'
    jne bad
    jmp walk
done:
    cmp ax, 0A000h
    jne bad
    mov al, cl
    mov ah, 4Ch
    int 21h
bad:
    mov ax, 4CFFh
    int 21h)");
  ASSERT_TRUE(run.exit);
  EXPECT_EQ(run.exit->code, 3) << "the driver, the environment and the program";
  const platform::Memory& memory = machine_->memory();
  const uint16_t first = memory.read_word(tables::kListOfLists.offset_by(-2));
  EXPECT_EQ(machine_string({first, 8}, 5), "FMRES");
}

}  // namespace
}  // namespace fmres::dos
