// The BIOS timer handler: time of day, midnight, INT 1Ch and its end of interrupt.
#include "platform/firmware/bios.h"

#include <gtest/gtest.h>

#include "machine_helpers.h"
#include "platform/devices/memory.h"
#include "platform/pc.h"

namespace fmres::platform {
namespace {

// A tick is one full count of 65536 PIT clocks, converted to the machine's own clock units, so
// wait_until can take multiples of it directly.
constexpr Ticks kStandardTick = pit_clocks(65536);

class BiosTimerTest : public ::testing::Test {
 protected:
  // Loading a client leaves interrupts enabled and gives the timer interrupt a stack to push its
  // frame on.
  void SetUp() override { pc.load_client(testing::small_client()); }

  uint32_t time_of_day() const { return pc.memory().read_dword(kTimeOfDay); }

  Pc pc;
};

TEST_F(BiosTimerTest, PowerOnVectorsNameTheBiosRoutines) {
  EXPECT_EQ(pc.memory().interrupt_vector(0x08), Bios::kTimerHandler);
  EXPECT_EQ(pc.memory().interrupt_vector(0x1C), Bios::kUserTickHandler);
  // The extra parentheses keep the macro from splitting the braced initializer at its comma.
  EXPECT_EQ(pc.memory().interrupt_vector(0x00), (FarPtr{0, 0}));
  EXPECT_EQ(pc.memory().interrupt_vector(0x65), (FarPtr{0, 0}));
}

TEST_F(BiosTimerTest, TimeOfDayAdvancesOncePer65536PitClocks) {
  for (uint32_t tick = 1; tick <= 4; ++tick) {
    // Stopping one clock short and then exactly on the tick pins the moment of the update: a tick
    // one clock early or late fails.
    pc.wait_until(tick * kStandardTick - 1);
    EXPECT_EQ(time_of_day(), tick - 1);
    pc.wait_until(tick * kStandardTick);
    EXPECT_EQ(time_of_day(), tick);
  }
  EXPECT_FALSE(pc.pic().irq0_in_service());  // every tick was acknowledged
  EXPECT_EQ(pc.memory().read(kMidnightFlag), 0);
}

TEST_F(BiosTimerTest, PassingMidnightWrapsTheCountAndSetsTheFlag) {
  // Starting two ticks short of a full day makes the first tick show the last valid count and the
  // second wrap it to 0.
  pc.memory().write_dword(kTimeOfDay, Bios::kTicksPerDay - 2);
  pc.wait_until(kStandardTick);
  EXPECT_EQ(time_of_day(), Bios::kTicksPerDay - 1);
  EXPECT_EQ(pc.memory().read(kMidnightFlag), 0);
  pc.wait_until(2 * kStandardTick);
  EXPECT_EQ(time_of_day(), 0u);
  EXPECT_EQ(pc.memory().read(kMidnightFlag), 1);
}

TEST_F(BiosTimerTest, RaisesInt1ChWithInterruptsOffThenEndsTheInterrupt) {
  int user_ticks = 0;
  bool interrupts_were_off = true;
  bool in_service_during_1ch = false;
  pc.define_routine({0x9000, 0}, [&] {
    ++user_ticks;
    // The result accumulates, so a single call with interrupts on fails the test. It starts true,
    // which proves nothing until user_ticks shows that the routine ran.
    interrupts_were_off = interrupts_were_off && !pc.registers().interrupts_enabled();
    in_service_during_1ch = pc.pic().irq0_in_service();
  });
  pc.set_vector(0x1C, {0x9000, 0});
  pc.wait_until(2 * kStandardTick);
  EXPECT_EQ(user_ticks, 2);
  EXPECT_TRUE(interrupts_were_off);
  EXPECT_TRUE(in_service_during_1ch);
  // The EOI is the handler's one port access, one I/O time after the second tick.
  EXPECT_EQ(pc.now(), 2 * kStandardTick + pc.settings().io_time);
  EXPECT_EQ(pc.counters().port_writes, 2u);
}

}  // namespace
}  // namespace fmres::platform
