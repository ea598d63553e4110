// Memory addressing, the I/O bus, the CPU's interrupt mechanism and the interrupt-flag operations
// of the emulated PC.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "machine_helpers.h"
#include "platform/devices/io_bus.h"
#include "platform/devices/machine_fault.h"
#include "platform/devices/master_clock.h"
#include "platform/devices/memory.h"
#include "platform/devices/pic.h"
#include "platform/pc.h"

namespace fmres::platform {
namespace {

using ::testing::HasSubstr;

// A far address and the 20-bit linear address it must reach, after any wrap at one mebibyte.
struct WrapCase {
  FarPtr at;
  uint32_t linear;
};

class AddressWrapTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(AddressWrapTest, FarAddressReachesItsLinearByte) {
  const WrapCase c = GetParam();
  Pc pc;
  // Writing through the far address and reading through the linear one tests the translation
  // itself. The last check reads the same byte through the segment and offset that from_linear
  // picks, which may differ from the original pair.
  pc.poke(c.at, 0xAB);
  EXPECT_EQ(pc.memory().read(c.linear), 0xAB);
  EXPECT_EQ(pc.peek(FarPtr::from_linear(c.linear)), 0xAB);
}

// FFFF:0010 is 0xFFFF0 + 0x10 = 0x100000, which wraps to 0, and FFFF:FFFF is 0x10FFEF, which wraps
// to 0x0FFEF. The other two stay below the limit, for example 0x12340 + 0x5678 = 0x179B8.
INSTANTIATE_TEST_SUITE_P(Addresses, AddressWrapTest,
                         ::testing::Values(WrapCase{{0xFFFF, 0x0010}, 0x00000},
                                           WrapCase{{0xFFFF, 0xFFFF}, 0x0FFEF},
                                           WrapCase{{0xE000, 0xFFFF}, 0xEFFFF},
                                           WrapCase{{0x1234, 0x5678}, 0x179B8}));

TEST(MemoryTest, WordsAreLittleEndianAndWrapInsideTheirSegment) {
  Memory memory;
  // The low byte goes to offset FFFFh and the high byte to offset 0 of the same segment, so linear
  // 0x20000 is written and not 0x30000.
  memory.write_word({0x2000, 0xFFFF}, 0x1234);
  EXPECT_EQ(memory.read(FarPtr{0x2000, 0xFFFF}), 0x34);
  EXPECT_EQ(memory.read(FarPtr{0x2000, 0x0000}), 0x12);  // not 0x2000:0x10000
  EXPECT_EQ(memory.read_word({0x2000, 0xFFFF}), 0x1234);
  // A vector takes four bytes, so number 65h lies at 0000:0194, with its segment in the second
  // word.
  memory.write_far_ptr({0, 0x65 * 4}, {0x1234, 0x5678});
  EXPECT_EQ(memory.interrupt_vector(0x65), (FarPtr{0x1234, 0x5678}));
  EXPECT_EQ(memory.read_word({0, 0x65 * 4}), 0x5678);  // offset word first
}

TEST(MemoryTest, BlocksRunLinearlyAcrossSegmentsAndWrapAtOneMebibyte) {
  Memory memory;
  const std::array<uint8_t, 4> data{1, 2, 3, 4};
  // The block starts at linear 0xFFFFE, so two bytes fit below one mebibyte and the other two
  // continue at address 0.
  memory.write_bytes({0xFFFF, 0x000E}, data);
  EXPECT_EQ(memory.read(0xFFFFEu), 1);
  EXPECT_EQ(memory.read(0xFFFFFu), 2);
  EXPECT_EQ(memory.read(0x00000u), 3);
  EXPECT_EQ(memory.read(0x00001u), 4);
}

TEST(IoBusTest, UnclaimedPortsReadOpenBusAndEveryAccessTakesTheIoTime) {
  // An I/O time of 7 differs from the standard 12, so the total below shows that the setting is
  // really used.
  Pc pc(PcSettings{.io_time = 7});
  for (int port : {0x0000, 0x0041, 0x0042, 0x0060, 0x0080, 0x0220, 0x0FFF, 0xFFFF}) {
    EXPECT_EQ(pc.inp(static_cast<uint16_t>(port)), 0xFF) << "port " << port;
    pc.outp(static_cast<uint16_t>(port), 0x00);
  }
  // Eight ports with one read and one write each make 16 accesses, 112 ticks in all.
  EXPECT_EQ(pc.now(), 16u * 7);
  EXPECT_EQ(pc.counters().port_reads, 8u);
  EXPECT_EQ(pc.counters().port_writes, 8u);
}

TEST(IoBusTest, OverlappingClaimIsAFault) {
  // The bus is built by hand rather than inside a Pc, so the test alone decides which ports are
  // claimed.
  MasterClock clock;
  IoBus bus(clock, 12);
  Pic first;
  Pic second;
  bus.attach(first, 0x20, 2);
  // The first device holds 20h and 21h, so even a one-port claim on 21h overlaps. The refused
  // device can still be attached elsewhere, as the next step shows.
  EXPECT_THROW(bus.attach(second, 0x21, 1), MachineFault);
  bus.attach(second, 0xA0, 2);
  EXPECT_EQ(bus.read(0xA1), 0x00);  // the second device's mask register
  // Attaching devices costs no time; only the single read moved the clock.
  EXPECT_EQ(clock.now(), 12u);
}

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc.load_client(testing::small_client());
    // A known AX makes a result handed back by a routine easy to tell from the caller's value.
    pc.registers().ax = 0x1111;
  }
  Pc pc;
};

TEST_F(InterruptTest, EntryPushesFlagsCsIpAndClearsIfAndTfUntilTheIret) {
  Registers& regs = pc.registers();
  // Interrupt and trap are set so that clearing them on entry is visible, while carry must come
  // through unchanged.
  regs.flags = kFlagsFixed | kFlagInterrupt | kFlagTrap | kFlagCarry;
  // CS:IP is only a recognisable return address here; the test checks that it is pushed and
  // restored.
  regs.cs = 0x1234;
  regs.ip = 0x5678;
  const Registers caller = regs;
  Registers inside;
  std::array<uint16_t, 3> stacked{};
  pc.define_routine({0x9000, 0x0040}, [&] {
    inside = pc.registers();
    // Flags are pushed first and IP last, and the stack grows downwards, so from SP upwards the
    // words are IP, CS and flags.
    const FarPtr top{inside.ss, inside.sp};
    stacked = {pc.memory().read_word(top), pc.memory().read_word(top.offset_by(2)),
               pc.memory().read_word(top.offset_by(4))};
    pc.registers().ax = 0x2222;  // a routine may hand results back in registers
  });
  pc.memory().set_interrupt_vector(0x60, {0x9000, 0x0040});
  pc.software_interrupt(0x60);

  EXPECT_EQ(inside.sp, static_cast<uint16_t>(caller.sp - 6));
  EXPECT_EQ(inside.cs, 0x9000);
  EXPECT_EQ(inside.ip, 0x0040);
  EXPECT_EQ(inside.flags, kFlagsFixed | kFlagCarry);
  EXPECT_EQ(stacked, (std::array<uint16_t, 3>{0x5678, 0x1234, caller.flags}));
  // AX is the one permitted difference. Comparing all the rest shows that the return restored CS,
  // IP and flags and gave back the six stack bytes.
  Registers expected = caller;
  expected.ax = 0x2222;
  EXPECT_EQ(pc.registers(), expected);
}

TEST_F(InterruptTest, FarCallAsInterruptKeepsTheInterruptFlag) {
  bool enabled_inside = false;
  pc.define_routine({0x9000, 0x0080},
                    [&] { enabled_inside = pc.registers().interrupts_enabled(); });
  const Registers caller = pc.registers();
  // Unlike software_interrupt, this entry leaves the interrupt flag as the caller had it. The
  // register comparison below shows that the stack is balanced again afterwards.
  pc.call_as_interrupt({0x9000, 0x0080});
  EXPECT_TRUE(enabled_inside);
  EXPECT_EQ(pc.registers(), caller);
}

TEST_F(InterruptTest, RoutineDefinedAgainReplacesTheEarlierOne) {
  int which = 0;
  pc.define_routine({0x9000, 0}, [&] { which = 1; });
  // 0x8FFF0 + 0x10 is 0x90000, the same byte as 9000:0000, so routines are found by linear address
  // and not by the segment and offset pair.
  pc.define_routine({0x8FFF, 0x10}, [&] { which = 2; });  // same linear address
  pc.call_as_interrupt({0x9000, 0});
  EXPECT_EQ(which, 2);
}

struct FaultCase {
  const char* name;
  void (*run)(Pc&);
  const char* message_part;
};

class MachineFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(MachineFaultTest, ReportsWhatWentWrong) {
  const FaultCase c = GetParam();
  Pc pc;
  // A loaded client gives the failing calls a stack and enabled interrupts, which the timer case
  // needs for its tick to be delivered.
  pc.load_client(testing::small_client());
  try {
    c.run(pc);
    FAIL() << "no fault";
  } catch (const MachineFault& fault) {
    EXPECT_THAT(std::string(fault.what()), HasSubstr(c.message_part));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MachineFaultTest,
    ::testing::Values(
        FaultCase{"empty_vector", [](Pc& pc) { pc.software_interrupt(0x65); },
                  "interrupt 65h: its vector 0000:0000"},
        FaultCase{"vector_to_nowhere",
                  [](Pc& pc) {
                    // The vector is not empty but points where nothing is defined; the message
                    // gives the linear address too, 0x12340 + 0x10 = 0x12350.
                    pc.memory().set_interrupt_vector(0x66, {0x1234, 0x0010});
                    pc.software_interrupt(0x66);
                  },
                  "interrupt 66h: its vector 1234:0010 (linear 12350h) names no routine"},
        FaultCase{"far_call_to_nowhere",
                  [](Pc& pc) {
                    pc.call_as_interrupt({0x5000, 0x0002});
                  },
                  "far call to 5000:0002"},
        FaultCase{"unknown_dos_function",
                  [](Pc& pc) {
                    pc.registers().ax = 0x0900;
                    pc.software_interrupt(0x21);
                  },
                  "INT 21h function 09h"},
        FaultCase{"timer_vector_emptied",
                  [](Pc& pc) {
                    // Emptying the vector does no harm by itself. The fault comes when the next
                    // timer tick uses it, so the case waits one full period of 65536 PIT clocks.
                    pc.set_vector(8, {0, 0});
                    pc.wait(pit_clocks(65536));
                  },
                  "interrupt 08h"},
        FaultCase{"runaway_recursion",
                  [](Pc& pc) {
                    // The routine raises the interrupt that leads back to itself, so the calls
                    // never unwind on their own; the machine stops them with a fault.
                    pc.define_routine({0x9000, 0}, [&pc] { pc.software_interrupt(0x60); });
                    pc.set_vector(0x60, {0x9000, 0});
                    pc.software_interrupt(0x60);
                  },
                  "nested"}),
    [](const ::testing::TestParamInfo<FaultCase>& test) { return test.param.name; });

TEST(FlagOperationsTest, SaveDisableAndRestoreGiveBackTheCallersState) {
  Pc pc;
  pc.load_client(testing::small_client());
  // Saves and restores must pair up in reverse order. The outer value was saved with interrupts
  // on, the inner one when they were already off, so only restoring the outer one turns them on
  // again.
  const uint16_t outer = pc.save_flags_and_disable();
  EXPECT_TRUE((outer & kFlagInterrupt) != 0);
  const uint16_t inner = pc.save_flags_and_disable();
  EXPECT_FALSE(pc.registers().interrupts_enabled());
  pc.restore_flags(inner);
  EXPECT_FALSE(
      pc.registers().interrupts_enabled());  // restoring a disabled state keeps it disabled
  pc.restore_flags(outer);
  EXPECT_TRUE(pc.registers().interrupts_enabled());
}

TEST(CopyTest, CopiesByteByByteUpwardsLikeRepMovsb) {
  Pc pc;
  for (uint16_t i = 0; i < 4; ++i) pc.poke({0x3000, i}, static_cast<uint8_t>(i + 1));
  // An overlapping copy one byte up repeats the first byte, as REP MOVSB does.
  pc.copy({0x3000, 1}, {0x3000, 0}, 3);
  // Each step reads the byte the previous step has just written, so 1 2 3 4 becomes 1 1 1 1. A
  // copy that buffered its source would give 1 1 2 3.
  for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(pc.peek({0x3000, i}), 1) << i;
  // Offsets wrap inside their segments.
  pc.poke({0x4000, 0xFFFF}, 0x77);
  pc.poke({0x4000, 0x0000}, 0x88);
  // After offset FFFFh the source must go on at 4000:0000 and fetch 0x88. Running on linearly
  // would read 0x50000, which is the destination's first byte, and give 0x77 twice.
  pc.copy({0x5000, 0}, {0x4000, 0xFFFF}, 2);
  EXPECT_EQ(pc.peek({0x5000, 0}), 0x77);
  EXPECT_EQ(pc.peek({0x5000, 1}), 0x88);
}

}  // namespace
}  // namespace fmres::platform
