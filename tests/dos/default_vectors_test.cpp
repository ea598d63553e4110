// The vectors a program finds at start: every one leads to a handler, and the queries programs
// make before they use a mouse, DPMI, Windows, XMS, a disk, a port or a printer get the answers
// of a PC that has none of them. Ctrl-C read through DOS goes to INT 23h, whose default handler
// ends the program.
#include <gtest/gtest.h>

#include <string>

#include "dos/keys.h"
#include "guest_program.h"
#include "host/key_schedule.h"

namespace fmres::dos {
namespace {

using namespace fmres::testing;

struct Query {
  const char* what;
  uint8_t vector;
  uint16_t ax, bx;
  uint16_t answer_ax, answer_bx;
  bool carry;
};

class DefaultVectorsTest : public GuestProgramTest {};

TEST_F(DefaultVectorsTest, QueriesGetTheAnswersOfAPcWithNothingInstalled) {
  const Query queries[] = {
      {"DPMI host", 0x2F, 0x1687, 0x1234, 0x1687, 0x1234, false},
      {"Windows enhanced mode", 0x2F, 0x1600, 0x1234, 0x1600, 0x1234, false},
      {"Windows 3.1 identify", 0x2F, 0x160A, 0x1234, 0x160A, 0x1234, false},
      {"release time slice", 0x2F, 0x1680, 0x1234, 0x1680, 0x1234, false},
      {"XMS driver", 0x2F, 0x4300, 0x1234, 0x4300, 0x1234, false},
      {"APPEND", 0x2F, 0xB700, 0x1234, 0xB700, 0x1234, false},
      {"PRINT", 0x2F, 0x0100, 0x1234, 0x0100, 0x1234, false},
      {"HMA free space", 0x2F, 0x4A01, 0x1234, 0x4A01, 0x0000, false},
      {"mouse reset", 0x33, 0x0000, 0x1234, 0x0000, 0x0000, false},
      {"mouse show cursor", 0x33, 0x0001, 0x1234, 0x0001, 0x1234, false},
      {"disk reset", 0x13, 0x0000, 0x1234, 0x0100, 0x1234, true},
      {"disk read", 0x13, 0x0201, 0x1234, 0x0101, 0x1234, true},
      {"disk status after it", 0x13, 0x0100, 0x1234, 0x0100, 0x1234, true},
      {"disk type", 0x13, 0x1500, 0x1234, 0x0000, 0x1234, false},
      {"serial send", 0x14, 0x0141, 0x1234, 0x8000, 0x1234, false},
      {"serial status", 0x14, 0x0300, 0x1234, 0x8000, 0x1234, false},
      {"printer print", 0x17, 0x0041, 0x1234, 0x0941, 0x1234, false},
      {"printer status", 0x17, 0x0200, 0x1234, 0x0900, 0x1234, false},
      {"extended memory", 0x15, 0x8800, 0x1234, 0x0000, 0x1234, false},
      {"system configuration", 0x15, 0xC000, 0x1234, 0x8600, 0x1234, true},
      {"critical error", 0x24, 0x0000, 0x1234, 0x0003, 0x1234, false},
      {"equipment: no coprocessor", 0x11, 0x0000, 0x1234, 0x0020, 0x1234, false},
      {"unused vector", 0xF1, 0x5678, 0x1234, 0x5678, 0x1234, false},
  };
  start();
  for (const Query& q : queries) {
    regs().ax = q.ax;
    regs().bx = q.bx;
    regs().flags = static_cast<uint16_t>(regs().flags & ~platform::kFlagCarry);
    pc_.software_interrupt(q.vector);
    EXPECT_EQ(regs().ax, q.answer_ax) << q.what;
    EXPECT_EQ(regs().bx, q.answer_bx) << q.what;
    EXPECT_EQ(carry(), q.carry) << q.what;
  }
}

TEST_F(DefaultVectorsTest, EveryVectorLeadsToAHandler) {
  // INT n for every vector a program has no business with (from 34h on, the driver's 65h
  // aside), through a patched INT instruction; then the absolute disk read, which fails and
  // leaves its flags on the stack.
  const Run run = run_program(R"(
    mov bl, 34h
next:
    cmp bl, 65h
    je skip
    mov [call+1], bl
    jmp call                ; a jump, so the patched byte is fetched afresh
call:
    int 0
skip:
    inc bl
    jnz next
    mov al, 2
    int 25h
    jnc fail
    popf
    cmp ax, 8002h
    jne fail
    mov ax, 4C00h
    int 21h
fail:
    mov ax, 4C01h
    int 21h)");
  ASSERT_TRUE(run.exit) << console_;
  EXPECT_EQ(run.exit->code, 0);
  for (unsigned vector = 0; vector < 256; ++vector) {
    EXPECT_FALSE(machine_->memory().interrupt_vector(static_cast<uint8_t>(vector)).is_null())
        << "vector " << vector;
  }
}

TEST_F(DefaultVectorsTest, CtrlCReadThroughDosGoesToInt23h) {
  struct Case {
    const char* handler;  // the program's INT 23h handler; none: DOS's default
    Exit::Reason reason;
    uint8_t code;
  };
  const Case cases[] = {
      {nullptr, Exit::Reason::kCtrlBreak, 0},
      {"iret", Exit::Reason::kExited, 'x'},
      {"clc\n retf", Exit::Reason::kExited, 'x'},
      {"stc\n retf", Exit::Reason::kCtrlBreak, 0},
      {"mov ax, 4C05h\n int 21h", Exit::Reason::kExited, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handler != nullptr ? c.handler : "default handler");
    console_.clear();
    ScheduledKeys keys = host::parse_key_schedule("10ms:ctrl-c 20ms:x");
    GuestDosOptions options;
    options.keys = &keys;
    const std::string hook = c.handler == nullptr ? "" : R"(
    mov dx, handler
    mov ax, 2523h
    int 21h)";
    const Run run = run_program(hook + R"(
    mov ah, 8
    int 21h
    mov ah, 4Ch
    int 21h
handler:
    )" + (c.handler != nullptr ? c.handler : ""),
                                options);
    ASSERT_TRUE(run.exit);
    EXPECT_EQ(run.exit->reason, c.reason);
    EXPECT_EQ(run.exit->code, c.code);
    EXPECT_EQ(console_, "^C\n");
  }
}

}  // namespace
}  // namespace fmres::dos
