// The system timer's requests (PIT channel 0) and their delivery through the interrupt controller
// as INT 8, seen by a handler that records its entry clock.
#include <gtest/gtest.h>

#include <vector>

#include "machine_helpers.h"
#include "platform/pc.h"

namespace fmres::platform {
namespace {

using testing::DivisorWrite;
using testing::program_timer;
using testing::RecordingObserver;
using testing::small_client;

// Runs the emulated machine from host code and checks the exact clock at which INT 8 enters its
// handler. A test sets the period with program_timer, which returns the clock of the high-byte
// write, then moves time on with waits and port accesses while the handler appends its entry clock
// to `entries`. A due request is held while the interrupt flag is clear, the timer is masked or an
// earlier interrupt lacks its EOI, and further ones merge into it. One PIT clock is 12 master
// ticks, which is also what one port access takes.
constexpr FarPtr kHandler{0x9000, 0x0000};

// A machine with a client running (interrupt flag set) and INT 8 pointing at a handler that
// records when it is entered and ends the interrupt.
class TimerInterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc.add_observer(&observer);
    pc.load_client(small_client());
    pc.define_routine(kHandler, [this] {
      // Recorded before the EOI, whose port access moves the clock by one PIT clock.
      entries.push_back(pc.now());
      pc.outp(0x20, 0x20);
    });
    pc.set_vector(8, kHandler);
  }

  Pc pc;
  RecordingObserver observer;
  std::vector<Ticks> entries;
};

TEST_F(TimerInterruptTest, PowerOnPeriodIs65536PitClocksFromClockZero) {
  // The wait includes its end: the request due exactly at the third period is still delivered.
  pc.wait_until(pit_clocks(3 * 65536));
  EXPECT_EQ(entries,
            (std::vector<Ticks>{pit_clocks(65536), pit_clocks(2 * 65536), pit_clocks(3 * 65536)}));
}

struct DivisorCase {
  uint16_t divisor;
  // Stated apart from the divisor because divisor 0 counts as 65536.
  Ticks period;  // master ticks
};

class DivisorChangeTest : public TimerInterruptTest,
                          public ::testing::WithParamInterface<DivisorCase> {};

TEST_P(DivisorChangeTest, FirstRequestComesOnePeriodAfterTheHighByteWrite) {
  const DivisorCase c = GetParam();
  // Moves off clock 0, so a period counted from power-on instead of from the write would show.
  pc.wait_until(pit_clocks(1000));
  const Ticks start = program_timer(pc, c.divisor);
  pc.wait_until(start + 3 * c.period);
  EXPECT_EQ(entries,
            (std::vector<Ticks>{start + c.period, start + 2 * c.period, start + 3 * c.period}));
  // The observer gets the divisor as written: 0 is reported as 0, not as 65536.
  EXPECT_EQ(observer.divisors, (std::vector<DivisorWrite>{{start, c.divisor}}));
}

// Divisor 2 is the tight case: entry at 2 clocks, EOI done at 3, next request at 4.
INSTANTIATE_TEST_SUITE_P(Divisors, DivisorChangeTest,
                         ::testing::Values(DivisorCase{1193, pit_clocks(1193)},
                                           DivisorCase{0x4000, pit_clocks(0x4000)},
                                           DivisorCase{0, pit_clocks(65536)},
                                           DivisorCase{2, pit_clocks(2)}));

TEST_F(TimerInterruptTest, ControlWordAndLowByteLeaveTheRunningPeriodAlone) {
  const Ticks start = program_timer(pc, 1000);
  pc.wait_until(start + pit_clocks(400));
  pc.outp(0x43, 0x36);
  pc.outp(0x40, 0x10);  // a new low byte, its high byte not yet written
  pc.wait_until(start + pit_clocks(2000));
  EXPECT_EQ(entries, (std::vector<Ticks>{start + pit_clocks(1000), start + pit_clocks(2000)}));

  entries.clear();
  const Ticks high_at = pc.now();
  // The write counts from the clock at which its access starts, so the periods run from high_at,
  // not from the access's end.
  pc.outp(0x40, 0x00);  // completes divisor 0x0010 and restarts the period
  pc.wait_until(high_at + pit_clocks(32));
  EXPECT_EQ(entries, (std::vector<Ticks>{high_at + pit_clocks(16), high_at + pit_clocks(32)}));
}

TEST_F(TimerInterruptTest, EveryHighByteWriteIsReportedAndRestartsEvenWhenUnchanged) {
  const Ticks first = program_timer(pc, 500);
  pc.wait_until(first + pit_clocks(300));
  const Ticks second = program_timer(pc, 500);
  pc.wait_until(second + pit_clocks(500));
  EXPECT_EQ(observer.divisors, (std::vector<DivisorWrite>{{first, 500}, {second, 500}}));
  // The first period would have ended at first + 500, before second + 500; a restart that failed
  // would leave an extra entry here.
  EXPECT_EQ(entries, (std::vector<Ticks>{second + pit_clocks(500)}));
}

TEST_F(TimerInterruptTest, RequestDueDuringAPortAccessIsTakenRightAfterIt) {
  const Ticks start = program_timer(pc, 10);
  // The request falls due at start + 120 ticks; accesses move the clock in steps of 12 from
  // start + 12, so the access that ends exactly there is followed by the interrupt.
  for (int i = 0; i < 100 && entries.empty(); ++i) pc.inp(0x80);
  // The loop gives up after 100 reads, so this must stop the test before front() is called on an
  // empty vector.
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front(), start + pit_clocks(10));
}

TEST_F(TimerInterruptTest, RequestsMergeWhileInterruptsAreDisabledAndComeWhenEnabled) {
  const Ticks start = program_timer(pc, 100);
  const uint64_t merged_before = pc.counters().merged_timer_requests;
  const uint16_t flags = pc.save_flags_and_disable();
  for (Ticks until : {150, 250, 350}) pc.wait_until(start + pit_clocks(until));
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(pc.pic().irq0_requested());
  // Requests fall due at 100, 200 and 300 clocks; the first is latched and the other two merge
  // into it.
  EXPECT_EQ(pc.counters().merged_timer_requests - merged_before, 2u);

  const Ticks enabled_at = pc.now();
  pc.restore_flags(flags);
  ASSERT_EQ(entries, (std::vector<Ticks>{enabled_at}));  // one interrupt for three requests
  pc.wait_until(start + pit_clocks(400));
  EXPECT_EQ(entries.back(), start + pit_clocks(400));  // the schedule itself did not move
}

TEST_F(TimerInterruptTest, NoFurtherInterruptUntilTheHandlerEndsTheInterrupt) {
  // Replaces the fixture's routine at the same address, so the vector need not change.
  pc.define_routine(kHandler, [this] { entries.push_back(pc.now()); });  // forgets the EOI
  const Ticks start = program_timer(pc, 100);
  pc.wait_until(start + pit_clocks(1000));
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_TRUE(pc.pic().irq0_in_service());
  EXPECT_TRUE(pc.pic().irq0_requested());

  pc.outp(0x20, 0x20);  // the EOI lets the pending request in right after this access
  // Exactly two: this entry sends no EOI either, so it blocks the next one in turn.
  EXPECT_EQ(entries.size(), 2u);
}

TEST_F(TimerInterruptTest, MaskedRequestIsHeldUntilUnmasked) {
  const Ticks start = program_timer(pc, 100);
  pc.outp(0x21, 0x01);
  pc.wait_until(start + pit_clocks(250));
  EXPECT_TRUE(entries.empty());
  pc.outp(0x21, 0x00);
  // The requests at 100 and 200 clocks merged behind the mask, and the one interrupt is taken
  // before outp returns.
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_EQ(pc.inp(0x21), 0x00);
}

TEST_F(TimerInterruptTest, HandlerRunningPastTheWaitEndsTheWaitWhenItReturns) {
  pc.define_routine(kHandler, [this] {
    entries.push_back(pc.now());
    pc.outp(0x20, 0x20);
    for (int i = 0; i < 500; ++i) pc.inp(0x80);
  });
  const Ticks start = program_timer(pc, 1000);
  pc.wait_until(start + pit_clocks(1010));
  EXPECT_EQ(entries, (std::vector<Ticks>{start + pit_clocks(1000)}));
  // Entry at 1000 clocks plus one EOI and 500 reads gives 1501, past the wait's end at 1010 but
  // before the next request at 2000.
  EXPECT_EQ(pc.now(), start + pit_clocks(1000) + pit_clocks(501));
}

TEST_F(TimerInterruptTest, PendingRequestIsTakenRightAfterTheIretOfASoftwareInterrupt) {
  std::vector<const char*> order;
  // These routines capture locals by reference, so the machine must not run them once the test
  // body has ended.
  pc.define_routine({0x9000, 0x0100}, [&] {
    order.push_back("int 60h");
    for (int i = 0; i < 200; ++i) pc.inp(0x80);  // the request falls due in here
    order.push_back("iret");
  });
  pc.define_routine(kHandler, [&] {
    order.push_back("int 8");
    pc.outp(0x20, 0x20);
  });
  pc.set_vector(0x60, {0x9000, 0x0100});
  program_timer(pc, 100);
  pc.software_interrupt(0x60);
  order.push_back("caller goes on");
  EXPECT_EQ(order, (std::vector<const char*>{"int 60h", "iret", "int 8", "caller goes on"}));
}

TEST_F(TimerInterruptTest, HandlerThatEnablesInterruptsIsInterruptedInsideItsPortAccesses) {
  struct Entry {
    Ticks at;
    int depth;
  };
  std::vector<Entry> seen;
  int depth = 0;
  pc.define_routine(kHandler, [&] {
    ++depth;
    seen.push_back({pc.now(), depth});
    pc.outp(0x20, 0x20);
    // Only the outer entry enables interrupts, which bounds the nesting at two. Its EOI has to
    // come first, since an interrupt still in service would hold the next request back whatever
    // the flag says.
    if (depth == 1) {
      pc.enable_interrupts();
      // The reads run from 101 clocks to about 252, nested EOI included, so they span the request
      // at 200 but not the one at 300.
      for (int i = 0; i < 150; ++i) pc.inp(0x80);
      pc.disable_interrupts();
    }
    --depth;
  });
  const Registers before = pc.registers();
  const Ticks start = program_timer(pc, 100);
  pc.wait_until(start + pit_clocks(100));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].at, start + pit_clocks(100));
  EXPECT_EQ(seen[1].depth, 2);
  EXPECT_EQ(seen[1].at, start + pit_clocks(200));
  // Both interrupt frames must be popped again, leaving stack pointer and flags as they were
  // before the wait.
  EXPECT_EQ(pc.registers().sp, before.sp);
  EXPECT_EQ(pc.registers().flags, before.flags);
}

TEST_F(TimerInterruptTest, NoInterruptIsTakenFromTheCutoffOn) {
  const Ticks start = program_timer(pc, 100);
  pc.set_interrupt_cutoff(start + pit_clocks(250));
  pc.wait_until(start + pit_clocks(1000));
  EXPECT_EQ(entries, (std::vector<Ticks>{start + pit_clocks(100), start + pit_clocks(200)}));
  // The cutoff stops interrupts, not time: the wait still reaches its full target.
  EXPECT_EQ(pc.now(), start + pit_clocks(1000));
}

TEST_F(TimerInterruptTest, WaitWithInterruptsDisabledOnlyMovesTheClock) {
  pc.disable_interrupts();
  pc.wait(pit_clocks(5 * 65536));
  EXPECT_TRUE(entries.empty());
  // Exact because no handler ran to add its EOI access to the clock.
  EXPECT_EQ(pc.now(), pit_clocks(5 * 65536));
}

}  // namespace
}  // namespace fmres::platform
