// The minimal DOS: vectors through INT 21h, the loader, staying resident and the arena.
#include "platform/firmware/boot_dos.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "machine_helpers.h"
#include "platform/devices/machine_fault.h"
#include "platform/pc.h"

namespace fmres::platform {
namespace {

using ::testing::HasSubstr;

// These tests load programs by hand rather than through host::boot_with_driver: what they check is
// the loader itself, with a driver-sized image and entries of their own.
ProgramImage driver_image() {
  ProgramImage image;
  // 0x1234 is deliberately no multiple of 16, so the loader has to round the code up to 0x124
  // paragraphs before the data segment can start.
  image.code_bytes = 0x1234;
  image.initialised_data = {0x53, 0x54, 0x55};
  image.zeroed_data_bytes = 0x200;
  image.stack_bytes = 0x800;
  return image;
}

// Paragraphs a resident program keeps the way the driver computes them: up to the paragraph of
// its stack pointer, plus 50.
uint16_t resident_paragraphs(const Registers& regs, uint16_t psp) {
  // For driver_image, SS is PSP + 0x134 and SP is 0xA03, so the result is 0x134 + 0xA0 + 0x32 =
  // 0x206 paragraphs. SP / 16 rounds down, but the extra 50 more than covers the partial
  // paragraph.
  return static_cast<uint16_t>(regs.ss + regs.sp / 16 - psp + 50);
}

TEST(LoaderTest, ProgramStartsWithTheDocumentedLayoutAndStaysResident) {
  Pc pc;
  const Registers before = pc.registers();
  Registers at_entry;
  bool data_in_place = false;
  uint16_t kept = 0;
  const ProgramImage image = driver_image();
  // The entry body runs inside load_program, before it returns the layout. The body therefore only
  // records what it sees, and the checks against the layout follow afterwards.
  const ProgramLayout layout = pc.load_program(image, [&] {
    at_entry = pc.registers();
    // Offsets 0 and 2 are the first and last initialised bytes; offset 3 is the first byte of the
    // zeroed area right behind them.
    data_in_place = pc.peek({at_entry.ds, 0}) == 0x53 && pc.peek({at_entry.ds, 2}) == 0x55 &&
                    pc.peek({at_entry.ds, 3}) == 0x00;
    pc.define_routine({at_entry.cs, 0x0100}, [] {});
    pc.set_vector(0x65, {at_entry.cs, 0x0100});
    kept = resident_paragraphs(pc.registers(), at_entry.es);
    pc.stay_resident(0, kept);
  });

  EXPECT_EQ(layout.psp, BootDos::kArenaStart);
  EXPECT_EQ(layout.code_segment, layout.psp + 0x10);
  EXPECT_EQ(layout.data_segment, layout.code_segment + 0x124);  // 0x1234 bytes of code
  // The stack top is the plain sum of initialised, zeroed and stack bytes, 0xA03, with no
  // rounding.
  EXPECT_EQ(layout.stack_top, 3 + 0x200 + 0x800);
  EXPECT_EQ(at_entry.cs, layout.code_segment);
  EXPECT_EQ(at_entry.ds, layout.data_segment);
  EXPECT_EQ(at_entry.ss, layout.data_segment);
  EXPECT_EQ(at_entry.sp, layout.stack_top);
  EXPECT_EQ(at_entry.es, layout.psp);
  EXPECT_TRUE(at_entry.interrupts_enabled());
  EXPECT_TRUE(data_in_place);

  EXPECT_EQ(pc.boot_dos().first_free_paragraph(), layout.psp + kept);
  EXPECT_EQ(pc.memory().interrupt_vector(0x65), (FarPtr{layout.code_segment, 0x0100}));
  EXPECT_EQ(pc.registers(), before);  // back in the state of whoever started it

  // Unlike load_program, load_client returns with the client still running, so the registers
  // checked below are the client's own.
  const ProgramLayout client = pc.load_client(testing::small_client());
  EXPECT_EQ(client.psp, layout.psp + kept);
  EXPECT_TRUE(pc.registers().interrupts_enabled());
  EXPECT_EQ(pc.registers().ss, client.data_segment);
  EXPECT_EQ(pc.get_vector(0x65), (FarPtr{layout.code_segment, 0x0100}));
}

TEST(LoaderTest, SecondClientGoesAboveTheFirst) {
  Pc pc;
  const ProgramLayout first = pc.load_client(testing::small_client());
  const ProgramLayout second = pc.load_client(testing::small_client());
  // PSP 0x10 + code 0x10 + data and stack 0x423 bytes -> 0x43 paragraphs.
  EXPECT_EQ(second.psp, first.psp + 0x10 + 0x10 + 0x43);
}

// The body is a plain function pointer, so a case can use only a lambda without captures; the
// machine reaches it as the argument.
struct ExitCase {
  const char* name;
  void (*body)(Pc&);
  const char* message_part;
};

class ProgramExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ProgramExitTest, ProgramThatDoesNotStayResidentIsAFault) {
  const ExitCase c = GetParam();
  Pc pc;
  // The fault is caught by hand because its text is checked too; FAIL is reached only if
  // load_program returns normally.
  try {
    pc.load_program(driver_image(), [&] { c.body(pc); });
    FAIL() << "no fault";
  } catch (const MachineFault& fault) {
    EXPECT_THAT(std::string(fault.what()), HasSubstr(c.message_part));
  }
}

// In the last case, 0xA000 paragraphs counted from PSP 0100h would end at A100h, above the 640 KB
// mark at A000h.
INSTANTIATE_TEST_SUITE_P(
    Exits, ProgramExitTest,
    ::testing::Values(
        ExitCase{"returns", [](Pc&) {}, "program at PSP 0100h exited without staying resident"},
        ExitCase{"terminates",
                 [](Pc& pc) {
                   // AH = 4Ch is the DOS terminate call, here with return code 0 in AL.
                   pc.registers().ax = 0x4C00;
                   pc.software_interrupt(0x21);
                 },
                 "exited without staying resident"},
        ExitCase{"keeps_more_than_memory", [](Pc& pc) { pc.stay_resident(0, 0xA000); },
                 "beyond the end of memory"}),
    [](const ::testing::TestParamInfo<ExitCase>& test) { return test.param.name; });

TEST(LoaderTest, TerminatedProgramGivesItsMemoryBack) {
  Pc pc;
  // The empty body returns at once, which is a fault for a program that should stay resident. The
  // check below shows that its memory is released even though the loader throws.
  EXPECT_THROW(pc.load_program(driver_image(), [] {}), MachineFault);
  EXPECT_EQ(pc.boot_dos().first_free_paragraph(), BootDos::kArenaStart);
}

TEST(LoaderTest, ClientThatTerminatesGivesItsMemoryBack) {
  Pc pc;
  const ProgramLayout client = pc.load_client(testing::small_client());
  // This shows that the client really took memory; without it the comparison after termination
  // could pass on an arena that never moved.
  EXPECT_GT(pc.boot_dos().first_free_paragraph(), client.psp);
  pc.registers().ax = 0x4C00;
  // For a client, termination is a normal end: the call comes back here without a fault and leaves
  // no program running, which reads as PSP 0.
  pc.software_interrupt(0x21);
  EXPECT_EQ(pc.boot_dos().first_free_paragraph(), client.psp);
  EXPECT_EQ(pc.boot_dos().running_psp(), 0);
}

TEST(LoaderTest, ProgramTooBigForTheArenaIsAFault) {
  Pc pc;
  // Keeping 0x9000 paragraphs from PSP 0100h moves the first free paragraph to 9100h. The next
  // image needs 0x10 for the PSP, 0x1000 for code and 0x100 for stack, which would end at A210h.
  pc.load_program(driver_image(), [&pc] { pc.stay_resident(0, 0x9000); });
  ProgramImage big;
  big.code_bytes = 0xFFFF;
  big.stack_bytes = 0x1000;
  try {
    pc.load_client(big);
    FAIL() << "no fault";
  } catch (const MachineFault& fault) {
    EXPECT_THAT(std::string(fault.what()), HasSubstr("arena exhausted"));
  }
}

TEST(LoaderTest, DataSegmentOverflowIsAFault) {
  Pc pc;
  ProgramImage image;
  // 0xF000 + 0x1000 puts the stack top at 0x10000, one more than a 16-bit SP can hold. The image
  // would fit an empty arena, so the segment limit is what fails.
  image.zeroed_data_bytes = 0xF000;
  image.stack_bytes = 0x1000;
  EXPECT_THROW(pc.load_client(image), MachineFault);
}

TEST(DosVectorTest, VectorCallsGiveEveryRegisterBack) {
  Pc pc;
  pc.load_client(testing::small_client());
  Registers& regs = pc.registers();
  // These are the registers the DOS vector calls work through: AX selects the function, DS:DX
  // carries the new vector and ES:BX the one read. Distinct values make a register that is not
  // restored stand out.
  regs.ax = 0xAAAA;
  regs.bx = 0xBBBB;
  regs.dx = 0xDDDD;
  regs.ds = 0x0D50;
  regs.es = 0x0E50;
  // This must be a copy, because regs refers to the live registers and would change along with
  // them.
  const Registers caller = regs;
  pc.set_vector(0x65, {0x1234, 0x5678});
  EXPECT_EQ(pc.registers(), caller);
  EXPECT_EQ(pc.get_vector(0x65), (FarPtr{0x1234, 0x5678}));
  EXPECT_EQ(pc.registers(), caller);
}

TEST(DosVectorTest, Int21hFunctionsUseTheirRegisters) {
  Pc pc;
  pc.load_client(testing::small_client());
  Registers& regs = pc.registers();
  // AH = 25h sets the vector numbered in AL, here 70h, from DS:DX.
  regs.ax = 0x2570;
  regs.ds = 0x4321;
  regs.dx = 0x0042;
  pc.software_interrupt(0x21);
  // AH = 35h reads the same vector back into ES:BX. Both are cleared first, so the expected values
  // can only come from the call.
  regs.ax = 0x3570;
  regs.es = 0;
  regs.bx = 0;
  pc.software_interrupt(0x21);
  EXPECT_EQ(regs.es, 0x4321);
  EXPECT_EQ(regs.bx, 0x0042);
}

}  // namespace
}  // namespace fmres::platform
