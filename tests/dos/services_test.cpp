// INT 21h and BIOS services as a program sees them: console output (CR LF to '\n'), keys that
// arrive at emulated times while the machine keeps running, the ways a program ends, the clock,
// vectors, and functions that are not provided.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dos/keys.h"
#include "guest_fixture.h"
#include "host/key_schedule.h"

namespace fmres::dos {
namespace {

using namespace fmres::testing;

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Raises DOS and BIOS interrupts directly from the test and compares registers, console_, notes_
// and the emulated clock with what a program should see. Time is counted in ticks, kSecond of them
// to a second, and moves on while a service waits for a key or the test calls wait_until. start()
// can take a key schedule and a cap on the clock. The test of program endings builds a separate
// machine and DOS for each case, as an ended program cannot serve the next one.
constexpr platform::Ticks kSecond = platform::kMasterHz;

// The BIOS counter goes up with timer interrupts, about 18.2 times a second, so it shows whether
// the machine kept running during a wait.
uint32_t bios_ticks(const platform::Pc& pc) {
  return pc.memory().read_dword(platform::kTimeOfDay);
}

class ServicesTest : public GuestDosTest {};

TEST_F(ServicesTest, ConsoleOutputTurnsCrLfIntoNewlines) {
  start();
  put_string(0x8000, "Playing E1M1\r\n$ignored");
  int21(0x0900);
  regs().dx = 'A';
  int21(0x0200);
  // CR and LF come in separate calls here and must still join into a single newline, so the CR has
  // to be remembered between calls.
  regs().dx = '\r';
  int21(0x0200);
  regs().dx = '\n';
  int21(0x0200);
  put_string(0x8000, "to stdout\r\nand a bare \rCR");
  regs().bx = 1;
  // 11 bytes up to and including the CR LF, then 14 more. AX must report all 25, although the
  // console receives one character fewer.
  regs().cx = 25;
  int21(0x4000);
  ASSERT_FALSE(carry());
  EXPECT_EQ(regs().ax, 25);
  regs().ax = 0x0E21;  // teletype '!'
  pc_.software_interrupt(0x10);
  EXPECT_EQ(console_, "Playing E1M1\nA\nto stdout\nand a bare \rCR!");
  regs().ax = 0x0300;
  pc_.software_interrupt(0x10);
  // DH is the row and DL the column. Three newlines lead to row 3; the bare CR goes back to column
  // 0, and "CR!" then moves to column 3.
  EXPECT_EQ(regs().dx, 0x0303) << "the cursor follows all console output: row 3, column 3";
}

TEST_F(ServicesTest, KeyWaitsLetTheMachineRunUntilTheKeyArrives) {
  ScheduledKeys keys = host::parse_key_schedule("1s:q 1s:space 2500ms:f1");
  start(false, &keys);
  regs().ax = 0x0100;  // INT 16h: is a key there?
  pc_.software_interrupt(0x16);
  EXPECT_TRUE(zero());
  regs().ax = 0x0000;  // wait for it, called with interrupts disabled
  // With interrupts left off the timer could not tick, so the wait has to let them in and still
  // hand back the caller's cleared flag.
  regs().flags = static_cast<uint16_t>(regs().flags & ~platform::kFlagInterrupt);
  pc_.software_interrupt(0x16);
  // The scan code 10h is in AH and the ASCII code 71h, 'q', in AL.
  EXPECT_EQ(regs().ax, 0x1071);
  EXPECT_GE(pc_.now(), kSecond);
  // The wait may overshoot the key's arrival by less than about one timer tick.
  EXPECT_LT(pc_.now(), kSecond + kSecond / 18);
  EXPECT_EQ(bios_ticks(pc_), 18u) << "the timer kept ticking while the program waited";
  EXPECT_FALSE(regs().interrupts_enabled()) << "IRET gives the caller its own flag back";

  regs().ax = 0x0100;  // the space is there at once, and stays
  pc_.software_interrupt(0x16);
  EXPECT_FALSE(zero());
  EXPECT_EQ(regs().ax, 0x3920);
  // 0Bh only reports: AL is FFh with a key waiting and 0 without. The 08h call after it takes the
  // space, so the second report is 0.
  int21(0x0B00);
  EXPECT_EQ(regs().ax & 0xFF, 0xFF);
  int21(0x0800);
  EXPECT_EQ(regs().ax & 0xFF, ' ');
  int21(0x0B00);
  EXPECT_EQ(regs().ax & 0xFF, 0x00);
  regs().dx = 0xFF;  // direct input: nothing there yet
  int21(0x0600);
  EXPECT_TRUE(zero());
  int21(0x0700);  // F1: an extended key comes as 0, then its scan code
  EXPECT_EQ(regs().ax & 0xFF, 0);
  EXPECT_GE(pc_.now(), 5 * kSecond / 2);
  // The second half of F1 is handed out by the next call, so a program must read twice to get the
  // whole key.
  int21(0x0700);
  EXPECT_EQ(regs().ax & 0xFF, 0x3B);
}

TEST_F(ServicesTest, BufferedInputEditsALineAndEchoesIt) {
  ScheduledKeys keys = host::parse_key_schedule("1s:h 1s:x 1s:backspace 1s:i 1s:! 1s:? 1s:enter");
  start(false, &keys);
  const platform::FarPtr buffer{psp_, 0x8000};
  // The first byte is the size, CR included. Backspace removes the x, "hi!" fills the three
  // places, the "?" finds no room and Enter ends the line. The count in the second byte is 3,
  // without the CR.
  pc_.memory().write(buffer, 4);  // room for 3 characters and the CR
  regs().ds = psp_;
  regs().dx = 0x8000;
  int21(0x0A00);
  EXPECT_EQ(pc_.memory().read(buffer.offset_by(1)), 3);
  EXPECT_EQ(memory_string(buffer.offset_by(2), 4), "hi!\r");
  EXPECT_THAT(console_, HasSubstr("hx\b \bi!"));
}

TEST_F(ServicesTest, WaitingWithoutKeysEndsAtTheCap) {
  start(false, nullptr, 3 * kSecond);
  regs().ax = 0;
  pc_.software_interrupt(0x16);
  // With no key to give, the wait returns AX = 0 once the clock stands at the cap, so the call
  // does not hang.
  EXPECT_EQ(regs().ax, 0);
  EXPECT_EQ(pc_.now(), 3 * kSecond);
  int21(0x0100);
  EXPECT_EQ(pc_.now(), 3 * kSecond) << "a wait at the cap returns at once";
}

TEST_F(ServicesTest, ProgramsEndInEachWayDosOffers) {
  struct Case {
    const char* what;
    uint8_t interrupt;
    uint16_t ax;
    Exit::Reason reason;
    uint8_t code;
    const char* console;
  };
  // AL is 7 in several rows where the expected code is 0: only 4Ch and 31h take their exit code
  // from AL, so INT 20h and INT 23h must ignore it.
  const Case cases[] = {
      {"4Ch", 0x21, 0x4C07, Exit::Reason::kExited, 7, ""},
      {"00h", 0x21, 0x0000, Exit::Reason::kExited, 0, ""},
      {"INT 20h", 0x20, 0x4C07, Exit::Reason::kExited, 0, ""},
      {"31h", 0x21, 0x3102, Exit::Reason::kStayedResident, 2, ""},
      {"divide overflow", 0x00, 0x1234, Exit::Reason::kDivideOverflow, 0, "\nDivide overflow\n"},
      {"INT 23h", 0x23, 0x4C07, Exit::Reason::kCtrlBreak, 0, ""},
  };
  for (const Case& c : cases) {
    pc_.memory().fill({0, 0}, 0x400, 0);  // fresh vectors for the fresh DOS below
    dos_.reset();
    console_.clear();
    exits_ = 0;
    platform::Pc fresh;
    GuestDosOptions options;
    options.drive = drive_;
    options.console = [this](std::string_view text) { console_ += text; };
    GuestDos dos(fresh, options);
    dos.install();
    dos.set_on_exit([this] { ++exits_; });
    // The loaded NOP is not run. Loading gives the DOS a current program with a PSP, which the
    // interrupts raised below can then end.
    const std::vector<uint8_t> nop{0x90};
    dos.load_image(nop, "END.COM", {});
    // Creates SONG.MID through 3Ch and leaves it open, so that the end of the program has a file
    // to close.
    const int handle = [&] {
      fresh.memory().write_bytes({dos.psp(), 0x8000},
                                 std::vector<uint8_t>{'S', 'O', 'N', 'G', '.', 'M', 'I', 'D', 0});
      fresh.registers().ds = dos.psp();
      fresh.registers().dx = 0x8000;
      fresh.registers().cx = 0;
      fresh.registers().ax = 0x3C00;
      fresh.software_interrupt(0x21);
      return static_cast<int>(fresh.registers().ax);
    }();
    fresh.registers().ax = c.ax;
    fresh.registers().dx = 0x20;  // paragraphs kept by 31h
    fresh.software_interrupt(c.interrupt);
    ASSERT_TRUE(dos.exit().has_value()) << c.what;
    EXPECT_EQ(dos.exit()->reason, c.reason) << c.what;
    EXPECT_EQ(dos.exit()->code, c.code) << c.what;
    // The exit callback must come exactly once, whichever way the program ended.
    EXPECT_EQ(exits_, 1) << c.what;
    EXPECT_EQ(console_, c.console) << c.what;
    if (c.reason == Exit::Reason::kStayedResident) {
      // The memory block's header is the paragraph just before the PSP, with the block's size in
      // paragraphs at offset 3: 20h paragraphs are 512 bytes.
      EXPECT_EQ(fresh.memory().read_word({static_cast<uint16_t>(dos.psp() - 1), 3}), 0x20)
          << "the resident program keeps the paragraphs it asked for";
    }
    fresh.registers().bx = static_cast<uint16_t>(handle);
    fresh.registers().ax = 0x3E00;
    fresh.software_interrupt(0x21);
    // Closing the old handle gives error 6 since it is already closed. This is checked for every
    // case, the resident program included.
    EXPECT_EQ(fresh.registers().ax, 6) << c.what << ": files are closed when a program ends";
  }
}

TEST_F(ServicesTest, DateAndTimeFollowTheEmulatedClock) {
  start();
  int21(0x2A00);
  EXPECT_EQ(regs().cx, 1980);
  // DH is the month and DL the day. The weekday in AL counts from Sunday as 0, so 2 is Tuesday.
  EXPECT_EQ(regs().dx, 0x0101);
  EXPECT_EQ(regs().ax & 0xFF, 2) << "1 January 1980 was a Tuesday";
  // 3661.5 seconds are 1 hour, 1 minute, 1 second and 50 hundredths. CH:CL holds hour and minute,
  // DH:DL seconds and hundredths, so DX is 0132h with 32h = 50.
  pc_.wait_until((3661 * kSecond) + kSecond / 2);  // 01:01:01.50
  int21(0x2C00);
  EXPECT_EQ(regs().cx, 0x0101);
  EXPECT_EQ(regs().dx, 0x0132);
  regs().ax = 0x0000;
  pc_.software_interrupt(0x1A);
  EXPECT_EQ((uint32_t{regs().cx} << 16) | regs().dx, bios_ticks(pc_));
  // The timer ticks once in 65536 PIT clocks, so the whole periods since the start must equal the
  // counter.
  EXPECT_EQ(bios_ticks(pc_), pc_.now() / (65536 * platform::kTicksPerPitClock));
}

TEST_F(ServicesTest, VectorsVersionAndMachineInformation) {
  start();
  // 25h stores DS:DX as the vector whose number is in AL, here 65h, and 35h gives the same vector
  // back in ES:BX.
  regs().ds = 0x1234;
  regs().dx = 0x5678;
  int21(0x2565);
  int21(0x3565);
  EXPECT_EQ(regs().es, 0x1234);
  EXPECT_EQ(regs().bx, 0x5678);
  int21(0x3000);
  // AL holds the major version and AH the minor one, so 0005h reads as DOS 5.0.
  EXPECT_EQ(regs().ax, 0x0005);
  int21(0x6200);
  EXPECT_EQ(regs().bx, psp_);
  int21(0x1900);
  EXPECT_EQ(regs().ax & 0xFF, 2);
  int21(0x2F00);
  EXPECT_EQ(regs().es, psp_);
  // Until a program sets its own, the DTA is at offset 80h of its PSP.
  EXPECT_EQ(regs().bx, 0x80);
  pc_.software_interrupt(0x12);
  EXPECT_EQ(regs().ax, 640);
  regs().bx = 0;  // IOCTL: handle 1 is the console device
  regs().bx = 1;
  int21(0x4400);
  EXPECT_FALSE(carry());
  // Bit 7 marks a character device; a file on disk would have it clear.
  EXPECT_EQ(regs().dx & 0x80, 0x80);
}

TEST_F(ServicesTest, UnknownFunctionsFailAndAreNamedOnce) {
  start();
  for (int i = 0; i < 3; ++i) {
    // BX is loaded with a pattern to show that a refused call leaves it alone. AX = 1 is the DOS
    // error for an invalid function.
    regs().bx = 0xBEEF;
    int21(0x5C00);  // record locks are not provided
    EXPECT_TRUE(carry());
    EXPECT_EQ(regs().ax, 1);
    EXPECT_EQ(regs().bx, 0xBEEF);
  }
  int21(0x9900);
  // Three calls of 5Ch leave a single note, and the notes stay in the order in which the functions
  // were first called.
  EXPECT_THAT(notes_, ElementsAre(HasSubstr("function 5Ch"), HasSubstr("function 99h")));
}

}  // namespace
}  // namespace fmres::dos
