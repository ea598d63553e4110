// The x86 core running guest code on the emulated PC: host routines reached through the vector
// table, nested host -> guest -> host calls, instruction time, the interrupt rules, HLT, faults
// and the cap.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "machine_helpers.h"
#include "platform/pc.h"
#include "platform/x86/core.h"
#include "support/nasm.h"

namespace fmres::platform {
namespace {

constexpr Ticks kInstruction = 8;
constexpr uint16_t kSeg = 0x1000;
constexpr FarPtr kStopRoutine{0xF000, 0x1000};   // INT 60h: ends the run
constexpr FarPtr kProbeRoutine{0xF000, 0x1004};  // INT 61h: records clock and registers
constexpr FarPtr kTimerProbe{0xF000, 0x1008};    // INT 8 when a test watches the timer
constexpr Ticks kTimerDue = pit_clocks(65536);   // the first timer request after power-on

struct Probe {
  Ticks at;
  Registers regs;      // as the routine sees them
  uint16_t pushed_ip;  // where the interrupted code goes on
};

// A PC with the core, a .COM-like guest at 1000:0100 (CS = DS = ES = SS, SP = FFFEh, IF set) and
// the two test routines on INT 60h and 61h.
class X86CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fmres::testing::nasm_available()) GTEST_SKIP() << "nasm is not installed";
    pc.define_routine(kStopRoutine, [this] { core.request_stop(); });
    pc.define_routine(kProbeRoutine, [this] { probes.push_back(probe()); });
    pc.memory().set_interrupt_vector(0x60, kStopRoutine);
    pc.memory().set_interrupt_vector(0x61, kProbeRoutine);
  }

  Probe probe() {
    const Registers& r = pc.registers();
    return Probe{pc.now(), r, pc.memory().read_word(FarPtr{r.ss, r.sp})};
  }

  void load(const std::string& source) {
    const auto bytes = fmres::testing::assemble("cpu 386\norg 100h\n" + source);
    ASSERT_TRUE(bytes) << source;
    pc.memory().write_bytes(FarPtr{kSeg, 0x100}, *bytes);
    Registers& r = pc.registers();
    r = Registers{};
    r.cs = r.ds = r.es = r.ss = kSeg;
    r.ip = 0x100;
    r.sp = 0xFFFE;
    r.flags = kFlagsFixed | kFlagInterrupt;
  }

  // INT 8 goes to a routine that records its entry and ends the interrupt.
  void watch_timer() {
    pc.define_routine(kTimerProbe, [this] {
      timer_entries.push_back(probe());
      pc.outp(0x20, 0x20);
    });
    pc.memory().set_interrupt_vector(8, kTimerProbe);
  }

  GuestRunResult run(Ticks cap = pit_clocks(10 * 65536)) { return core.run(cap); }

  Pc pc;
  X86Core& core = pc.enable_guest_cpu(kInstruction);
  std::vector<Probe> probes;
  std::vector<Probe> timer_entries;
};

TEST_F(X86CoreTest, EveryInstructionCostsItsTimeAndHostRoutinesOnlyTheirPortAccesses) {
  load(R"(
    nop
    nop
    int 61h          ; probe 1 after 3 instructions
    int 61h          ; probe 2: one more instruction, the stubs are free
    mov dx, 388h
    mov al, 20h
    out dx, al       ; one port access: io time
    int 61h
    int 60h)");
  EXPECT_EQ(run().end, GuestRunResult::End::kStopped);
  ASSERT_EQ(probes.size(), 3u);
  EXPECT_EQ(probes[0].at, 3 * kInstruction);
  EXPECT_EQ(probes[1].at, 4 * kInstruction);
  EXPECT_EQ(probes[2].at, 8 * kInstruction + pc.settings().io_time);
  EXPECT_EQ(probes[0].regs.cs, kProbeRoutine.seg);
  EXPECT_EQ(probes[0].regs.ip, kProbeRoutine.off);
  EXPECT_EQ(probes[0].pushed_ip, 0x104);
  EXPECT_FALSE(probes[0].regs.interrupts_enabled());
  // The run stops inside the INT 60h routine, its frame on the guest's stack.
  EXPECT_EQ(pc.registers().cs, kStopRoutine.seg);
  EXPECT_EQ(pc.registers().sp, 0xFFFE - 6);
}

TEST_F(X86CoreTest, PortAccessesReachTheChipInProgramOrderWithTheirTimes) {
  testing::RecordingObserver observer;
  pc.add_observer(&observer);
  load(R"(
    mov dx, 388h
    mov ax, 5A20h    ; 16-bit OUT: 20h to 388h (address), then 5Ah to 389h (data)
    out dx, ax
    mov al, 0B0h
    out dx, al
    inc dx
    mov al, 2Eh
    out dx, al
    int 60h)");
  run();
  const Ticks io = pc.settings().io_time;
  ASSERT_EQ(observer.opl_writes.size(), 2u);
  EXPECT_EQ(observer.opl_writes[0], (testing::OplWrite{2 * kInstruction + io, 0x20, 0x5A}));
  EXPECT_EQ(observer.opl_writes[1], (testing::OplWrite{7 * kInstruction + 3 * io, 0xB0, 0x2E}));
}

TEST_F(X86CoreTest, GuestHooksAVectorAndChainsToTheHostRoutine) {
  load(R"(
    mov ax, 3561h    ; get vector 61h the way a program would: read the table
    xor bx, bx
    mov es, bx
    mov ax, [es:61h*4]
    mov [old], ax
    mov ax, [es:61h*4+2]
    mov [old+2], ax
    cli
    mov word [es:61h*4], hook
    mov [es:61h*4+2], cs
    sti
    mov di, here
    int 61h
here:
    int 61h
    int 60h
hook:
    inc word [cs:200h]
    jmp far [cs:old]
old: dd 0)");
  run();
  ASSERT_EQ(probes.size(), 2u);
  EXPECT_EQ(pc.memory().read_word(FarPtr{kSeg, 0x200}), 2);  // the hook ran before each call
  EXPECT_EQ(probes[0].pushed_ip, probes[0].regs.di);  // the host routine's IRET returns past INT
  EXPECT_EQ(probes[0].regs.sp, 0xFFFE - 6);           // one frame: the hook jumped, not called
}

TEST_F(X86CoreTest, HostRoutineCallsGuestHookWhichCallsHostRoutineNested) {
  constexpr FarPtr kOuter{0xF000, 0x1010};
  std::vector<std::string> events;
  pc.define_routine(kOuter, [&] {
    events.push_back("outer in");
    const Registers before = pc.registers();
    pc.software_interrupt(0x62);  // the guest hooked it
    events.push_back("outer back, bx=" + std::to_string(pc.registers().bx));
    EXPECT_EQ(pc.registers().cs, before.cs);
    EXPECT_EQ(pc.registers().ip, before.ip);
    EXPECT_EQ(pc.registers().sp, before.sp);
  });
  pc.memory().set_interrupt_vector(0x63, kOuter);
  load(R"(
    xor ax, ax
    mov es, ax
    mov word [es:62h*4], hook
    mov [es:62h*4+2], cs
    mov bx, 7
    mov bp, sp
    int 63h          ; host -> guest hook -> host probe -> back
    mov [200h], bx
    mov [202h], sp
    int 60h
hook:
    mov bx, 42
    int 61h
    iret)");
  EXPECT_EQ(run().end, GuestRunResult::End::kStopped);
  EXPECT_EQ(events, (std::vector<std::string>{"outer in", "outer back, bx=42"}));
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].regs.bx, 42);
  EXPECT_EQ(probes[0].regs.sp, 0xFFFE - 18);  // three frames: INT 63h, the host's INT 62h, INT 61h
  EXPECT_EQ(pc.memory().read_word(FarPtr{kSeg, 0x200}), 42);      // the hook's BX came back
  EXPECT_EQ(pc.memory().read_word(FarPtr{kSeg, 0x202}), 0xFFFE);  // every level balanced its stack
}

TEST_F(X86CoreTest, TimerInterruptComesAtItsDueClockWhileTheGuestHalts) {
  watch_timer();
  load(R"(
    sti
    hlt
    int 60h)");
  run();
  ASSERT_EQ(timer_entries.size(), 1u);
  EXPECT_EQ(timer_entries[0].at, kTimerDue);
  EXPECT_EQ(timer_entries[0].pushed_ip, 0x102);  // HLT's wake-up returns past it
}

// Each program spins until the first timer request is due (CX counts the loop), then does what
// the case tests; `expect_ip` is where the interrupt finds the guest (the pushed IP, as an offset
// of the label `here`).
struct RuleCase {
  const char* name;
  const char* body;  // runs once the request is pending
};

class InterruptRuleTest : public X86CoreTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(InterruptRuleTest, InterruptIsTakenAtTheFirstBoundaryTheRulesAllow) {
  watch_timer();
  // The loop runs with IF clear well past the due clock, then the case's body; `here` marks the
  // boundary where the interrupt must be taken, `late` one instruction later.
  load(std::string(R"(
    cli
    mov cx, 0        ; 2 x 65536 iterations: past the first request with IF clear
spin:
    loop spin
spin2:
    loop spin2
)") + GetParam().body +
       R"(
    int 60h)");
  run();
  ASSERT_EQ(timer_entries.size(), 1u) << GetParam().name;
  // The program marks the expected boundary by storing its offset in DI before reaching it.
  EXPECT_EQ(timer_entries[0].pushed_ip, timer_entries[0].regs.di) << GetParam().name;
  EXPECT_GT(timer_entries[0].at, kTimerDue);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, InterruptRuleTest,
    ::testing::Values(
        RuleCase{"STI holds off for one instruction",
                 "mov di, here\n sti\n nop\nhere: nop\n nop\n"},
        RuleCase{"MOV SS holds off for one instruction",
                 "mov di, here\n mov ax, ss\n sti\n mov ss, ax\n nop\nhere: nop\n"},
        RuleCase{"POP SS holds off for one instruction",
                 "mov di, here\n push ss\n sti\n pop ss\n nop\nhere: nop\n"},
        RuleCase{"POPF setting IF lets it in right after",
                 "mov di, here\n pushf\n pop ax\n or ax, 200h\n push ax\n popf\nhere: nop\n"},
        RuleCase{"masked at the PIC until unmasked",
                 "mov al, 1\n out 21h, al\n sti\n mov cx, 100\nl2: loop l2\n mov di, here\n"
                 " mov al, 0\n out 21h, al\nhere: nop\n"},
        RuleCase{"STI then HLT wakes at once", "mov di, here\n sti\n hlt\nhere: nop\n"}),
    [](const ::testing::TestParamInfo<RuleCase>& p) { return "case" + std::to_string(p.index); });

TEST_F(X86CoreTest, InterruptFlagClearKeepsTheRequestPendingThroughAHostRoutine) {
  // A host routine called with IF clear does port accesses past the due clock: the interrupt
  // comes after the guest sets IF again, never inside the routine.
  watch_timer();
  pc.define_routine(FarPtr{0xF000, 0x1020}, [this] { pc.wait_until(kTimerDue + 100); });
  pc.memory().set_interrupt_vector(0x64, FarPtr{0xF000, 0x1020});
  load(R"(
    cli
    int 64h
    mov di, here
    sti
    nop
here:
    int 60h)");
  run();
  ASSERT_EQ(timer_entries.size(), 1u);
  EXPECT_EQ(timer_entries[0].pushed_ip, timer_entries[0].regs.di);
}

struct FaultCase {
  const char* name;
  const char* program;
  const char* reason;
  uint16_t ip;  // CS:IP of the fault, CS = 1000h unless `cs` says otherwise
  uint16_t cs = kSeg;
};

class FaultTest : public X86CoreTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, EndsWithReasonPlaceAndBytes) {
  load(GetParam().program);
  try {
    run();
    FAIL() << GetParam().name << ": no fault";
  } catch (const GuestFault& fault) {
    EXPECT_NE(fault.reason().find(GetParam().reason), std::string::npos)
        << GetParam().name << ": " << fault.what();
    EXPECT_EQ(fault.at(), (FarPtr{GetParam().cs, GetParam().ip})) << fault.what();
    EXPECT_EQ(fault.bytes().size(), static_cast<size_t>(X86Core::kFaultBytes));
    EXPECT_NE(std::string(fault.what()).find(describe(fault.at())), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(
        FaultCase{"invalid opcode", "nop\n db 0Fh, 0FFh\n", "invalid opcode", 0x101},
        FaultCase{"UD2 that leads to no routine", "ud2\n", "invalid opcode", 0x100},
        FaultCase{"HLT with interrupts off", "cli\n hlt\n", "HLT with interrupts off", 0x101},
        FaultCase{"jump into video memory", "jmp 0A000h:0\n", "no code", 0x0000, 0xA000},
        FaultCase{"jump into zeroed memory", "jmp 5000h:0\n", "no code", 0x0000, 0x5000},
        FaultCase{"word access at offset FFFFh", "mov bx, 0FFFFh\n mov ax, [bx]\n",
                  "general protection", 0x103},
        // A 386 runs 15 bytes of prefixes and opcode and refuses a sixteenth.
        FaultCase{"15-byte instruction runs", "nop\n times 14 db 2Eh\n nop\n cli\n hlt\n",
                  "HLT with interrupts off", 0x111},
        FaultCase{"16-byte instruction", "nop\n times 15 db 2Eh\n nop\n", "longer than 15 bytes",
                  0x101},
        FaultCase{"long run of LOCK prefixes", "nop\n times 60 db 0F0h\n nop\n",
                  "longer than 15 bytes", 0x101},
        // Programs run in real mode: setting PE faults at the instruction that set it, while
        // writing CR0 with PE clear runs on (to the HLT).
        FaultCase{"MOV CR0 with PE", "mov eax, cr0\n or al, 1\n mov cr0, eax\n", "protected mode",
                  0x105},
        FaultCase{"LMSW with PE", "mov ax, 1\n lmsw ax\n", "protected mode", 0x103},
        FaultCase{"LMSW from memory with PE", "mov word [200h], 1\n cs lmsw [200h]\n",
                  "protected mode", 0x106},
        FaultCase{"MOV CR0 without PE", "mov eax, cr0\n mov cr0, eax\n cli\n hlt\n",
                  "HLT with interrupts off", 0x107},
        FaultCase{"IRET to the host-return stub out of turn",
                  "push 0\n push 0F000h\n push 0E000h\n iret\n", "host-return stub", 0xE000,
                  0xF000}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return "case" + std::to_string(p.index); });

struct DivideCase {
  const char* name;
  const char* program;  // the dividing instruction is at 1000:0110, after NOPs that pad to it
  bool divide_error;
  uint16_t ax, dx;  // at INT 0's entry (the registers before the instruction) or after it
};

class DivideTest : public X86CoreTest, public ::testing::WithParamInterface<DivideCase> {};

// Every divide error reaches the guest's INT 0 with the instruction's own address pushed and the
// registers as they were before it, whether the core raises it or it would have divided on the
// host (AAM 0, IDIV of the most negative dividend: SIGFPE on the host if they ever ran).
TEST_P(DivideTest, DivideErrorsGoThroughVectorZeroAndTheRestDivide) {
  const DivideCase& c = GetParam();
  pc.memory().set_interrupt_vector(0, kStopRoutine);
  pc.define_routine(kStopRoutine, [this] {
    probes.push_back(probe());
    core.request_stop();
  });
  load(std::string(c.program) + "\n int 60h\n");
  EXPECT_EQ(run().end, GuestRunResult::End::kStopped) << c.name;
  ASSERT_EQ(probes.size(), 1u) << c.name;
  EXPECT_EQ(probes[0].regs.ax, c.ax) << c.name;
  EXPECT_EQ(probes[0].regs.dx, c.dx) << c.name;
  if (c.divide_error) {
    EXPECT_EQ(*core.last_divide_error(), (FarPtr{kSeg, 0x110})) << c.name;
    EXPECT_EQ(probes[0].pushed_ip, 0x110) << c.name;
  } else {
    EXPECT_FALSE(core.last_divide_error()) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Divides, DivideTest,
    ::testing::Values(
        DivideCase{"DIV by zero",
                   "xor dx, dx\n xor bx, bx\n mov ax, 5\n times 10h-($-$$) nop\n"
                   " div bx",
                   true, 5, 0},
        DivideCase{"AAM 0", "mov ax, 1234h\n times 10h-($-$$) nop\n db 0D4h, 0", true, 0x1234, 0},
        DivideCase{"AAM 0 behind a prefix",
                   "mov ax, 1234h\n times 10h-($-$$) nop\n db 2Eh, 0D4h, 0", true, 0x1234, 0},
        DivideCase{"AAM 16", "mov ax, 0FFh\n times 10h-($-$$) nop\n db 0D4h, 16", false, 0x0F0F, 0},
        DivideCase{"IDIV 8000:0000 by -1",
                   "mov dx, 8000h\n xor ax, ax\n mov cx, -1\n"
                   " times 10h-($-$$) nop\n idiv cx",
                   true, 0, 0x8000},
        DivideCase{"IDIV 8000:0000 by 3 in memory",
                   "mov dx, 8000h\n xor ax, ax\n"
                   " mov word [200h], 3\n times 10h-($-$$) nop\n idiv word [bx+si+200h]",
                   true, 0, 0x8000},
        DivideCase{"IDIV EDX:EAX 80000000:0 by -1",
                   "mov edx, 80000000h\n xor eax, eax\n"
                   " mov ecx, -1\n times 10h-($-$$) nop\n idiv ecx",
                   true, 0, 0},
        DivideCase{"IDIV -10 by 3",
                   "mov dx, -1\n mov ax, -10\n mov cx, 3\n"
                   " times 10h-($-$$) nop\n idiv cx",
                   false, 0xFFFD, 0xFFFF}),
    [](const ::testing::TestParamInfo<DivideCase>& p) { return "case" + std::to_string(p.index); });

struct RepeatCase {
  const char* name;
  const char* program;  // ES = 5000h; the string instruction is at 1000:0120
  bool faults;
  uint32_t ecx = 0, edi = 0;  // at the probe after it, when it does not fault
};

class RepeatTest : public X86CoreTest, public ::testing::WithParamInterface<RepeatCase> {};

// With 32-bit addressing a REP can ask for billions of steps; a 386 faults at the first offset
// past FFFFh, and so must the core, at once, where the 386 lets it finish, it must run as asked.
TEST_P(RepeatTest, RepeatsStopWhereTheSegmentEnds) {
  const RepeatCase& c = GetParam();
  pc.memory().write(FarPtr{0x5000, 0x20}, 0x55);
  load(std::string("mov ax, 5000h\n mov es, ax\n") + c.program +
       "\n mov eax, ecx\n shr eax, 16\n int 61h\n int 60h\n");
  try {
    run();
    EXPECT_FALSE(c.faults) << c.name << ": no fault";
    ASSERT_EQ(probes.size(), 1u) << c.name;
    const Registers& r = probes[0].regs;
    EXPECT_EQ(uint32_t{r.ax} << 16 | r.cx, c.ecx) << c.name;
    EXPECT_EQ(probes[0].regs.di, static_cast<uint16_t>(c.edi)) << c.name;
  } catch (const GuestFault& fault) {
    EXPECT_TRUE(c.faults) << c.name << ": " << fault.what();
    EXPECT_NE(fault.reason().find("past offset FFFFh"), std::string::npos) << fault.what();
    EXPECT_EQ(fault.at(), (FarPtr{kSeg, 0x120})) << c.name;
    EXPECT_TRUE(probes.empty()) << c.name << ": the next instruction ran";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Repeats, RepeatTest,
    ::testing::Values(
        RepeatCase{"a32 rep stosb over 4 GiB",
                   "mov ecx, -1\n xor edi, edi\n times 20h-($-$$) nop\n a32 rep stosb", true},
        RepeatCase{"a32 rep stosw, the 9th word past the end",
                   "mov ecx, 10\n mov edi, 0FFF0h\n times 20h-($-$$) nop\n a32 rep stosw", true},
        RepeatCase{"a32 std rep stosb below offset 0",
                   "mov ecx, 100h\n mov edi, 10h\n std\n times 20h-($-$$) nop\n a32 rep stosb",
                   true},
        RepeatCase{"a32 repe cmpsb equal to the end",
                   "mov ecx, -1\n xor esi, esi\n xor edi, edi\n push es\n pop ds\n"
                   " times 20h-($-$$) nop\n a32 repe cmpsb",
                   true},
        RepeatCase{"a32 rep stosb inside the segment",
                   "mov ecx, 100h\n xor edi, edi\n times 20h-($-$$) nop\n a32 rep stosb", false, 0,
                   0x100},
        RepeatCase{"a32 repne scasb that finds its byte",
                   "mov ecx, -1\n xor edi, edi\n mov al, 55h\n times 20h-($-$$) nop\n"
                   " a32 repne scasb",
                   false, 0xFFFFFFFFu - 0x21, 0x21},
        RepeatCase{"16-bit rep stosb wraps inside the segment",
                   "mov cx, 0FFFFh\n mov di, 10h\n times 20h-($-$$) nop\n rep stosb", false, 0,
                   0x0F}),
    [](const ::testing::TestParamInfo<RepeatCase>& p) { return "case" + std::to_string(p.index); });

// Every step of a REP string instruction costs an instruction's time, as on a 386 where each
// takes its clocks; a count of 0 or 1 costs one instruction. Measured between two probes against
// the same program with a NOP in the string instruction's place. ES is 5000h, away from the code.
TEST_F(X86CoreTest, EveryStepOfARepeatedStringInstructionCostsItsTime) {
  struct Case {
    const char* name;
    const char* setup;
    const char* instruction;
    Ticks steps;  // the time it must take, in instructions
  };
  const Case cases[] = {
      {"rep movsb, 1000", "mov cx, 1000", "rep movsb", 1000},
      {"rep stosw, FFFFh", "mov cx, 0FFFFh", "rep stosw", 0xFFFF},
      {"rep lodsb, 0", "xor cx, cx", "rep lodsb", 1},
      {"rep movsb, 1", "mov cx, 1", "rep movsb", 1},
      {"16-bit count ignores ECX's top", "mov ecx, 10005h", "rep stosb", 5},
      {"a32 rep stosb, 300", "mov ecx, 300\n xor edi, edi", "a32 rep stosb", 300},
      // The buffer at ES:0 holds 20h bytes of 0 and then a 55h: REPE SCASB ends on it.
      {"repe scasb ends on its comparison", "mov cx, 1000\n xor di, di\n xor al, al", "repe scasb",
       0x21},
      {"rep outsb to a port, 50", "mov cx, 50\n mov dx, 80h", "rep outsb", 50},
  };
  auto time_of = [&](const Case& c, const char* instruction) {
    probes.clear();
    pc.memory().write(FarPtr{0x5000, 0x20}, 0x55);
    load(std::string("mov ax, 5000h\n mov es, ax\n") + c.setup + "\n int 61h\n " + instruction +
         "\n int 61h\n int 60h\n");
    run();
    return probes.size() == 2 ? probes[1].at - probes[0].at : Ticks{0};
  };
  for (const Case& c : cases) {
    const Ticks base = time_of(c, "nop");
    const Ticks io =
        std::string(c.instruction) == "rep outsb" ? c.steps * pc.settings().io_time : 0;
    EXPECT_EQ(time_of(c, c.instruction), base + (c.steps - 1) * kInstruction + io) << c.name;
  }
}

// A long REP is interrupted between its steps at the timer's due clock, with the address of the
// REP itself on the stack, and goes on to finish exactly as one run of it would.
TEST_F(X86CoreTest, TheTimerInterruptsARepeatBetweenItsSteps) {
  watch_timer();
  load(R"(
    mov ax, 5000h
    mov es, ax
    mov al, 7
    xor di, di
    mov cx, 0FFFFh
    rep stosb
    mov cx, 0FFFFh
    times 20h-($-$$) nop
    rep stosb
    int 61h
    int 60h)");
  run();
  ASSERT_EQ(timer_entries.size(), 1u);
  EXPECT_GE(timer_entries[0].at, kTimerDue);
  EXPECT_LT(timer_entries[0].at, kTimerDue + 2 * kInstruction);
  EXPECT_EQ(timer_entries[0].pushed_ip, 0x120);
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].regs.cx, 0);
  EXPECT_EQ(probes[0].regs.di, static_cast<uint16_t>(2 * 0xFFFF));
  EXPECT_EQ(pc.memory().read(FarPtr{0x5000, 0xFFFD}), 7);
}

// The cap stops a REP between its steps: a string of port writes does not run on past it.
TEST_F(X86CoreTest, TheCapStopsARepeatBetweenItsSteps) {
  load("mov cx, 0FFFFh\n mov dx, 388h\n rep outsb\n int 60h\n");
  const Ticks cap = pit_clocks(2000);
  EXPECT_EQ(run(cap).end, GuestRunResult::End::kCapReached);
  EXPECT_LT(pc.now(), cap + kInstruction + pc.settings().io_time);
  EXPECT_GT(pc.registers().cx, 0xFFFF - cap / kInstruction);
}

// A flag raised from another thread (a signal) ends a run whatever the program does, here long
// string instructions for an hour of emulated time.
TEST_F(X86CoreTest, TheInterruptFlagEndsARunInsideLongStringInstructions) {
  std::atomic<bool> flag{false};
  core.set_interrupt_flag(&flag);
  load("mov ax, 5000h\n mov es, ax\nagain: mov cx, 0FFFFh\n rep stosb\n jmp again\n");
  const std::jthread raiser([&flag] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    flag = true;
  });
  const GuestRunResult result = run(kMasterHz * 3600);
  EXPECT_EQ(result.end, GuestRunResult::End::kInterrupted);
}

// What the core fetches from memory that holds no code is the same every time (it was left unset,
// and so whatever the host's stack held ran).
TEST_F(X86CoreTest, AJumpIntoVideoMemoryFaultsTheSameWayEveryTime) {
  const auto bytes = fmres::testing::assemble("org 100h\n jmp 0A000h:0\n");
  ASSERT_TRUE(bytes);
  for (int i = 0; i < 1000; ++i) {
    Pc fresh;
    X86Core& fresh_core = fresh.enable_guest_cpu(kInstruction);
    fresh.memory().write_bytes(FarPtr{kSeg, 0x100}, *bytes);
    Registers& r = fresh.registers();
    r.cs = r.ds = r.es = r.ss = kSeg;
    r.ip = 0x100;
    r.sp = 0xFFFE;
    try {
      fresh_core.run(pit_clocks(65536));
      FAIL() << "run " << i << ": no fault";
    } catch (const GuestFault& fault) {
      ASSERT_EQ(fault.at(), (FarPtr{0xA000, 0})) << "run " << i << ": " << fault.what();
      ASSERT_NE(fault.reason().find("no code"), std::string::npos) << fault.what();
    }
  }
}

// The tests programs make to learn what CPU and coprocessor they run on, with the answers of a
// 386 without a coprocessor. Each program leaves its answer in AX at INT 61h.
struct ProbeCase {
  const char* name;
  const char* program;
  uint16_t ax;
};

class CpuProbeTest : public X86CoreTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(CpuProbeTest, AnswersAsA386WithNoCoprocessor) {
  load(std::string(GetParam().program) + "\n int 61h\n int 60h\n sw: dw 0\n");
  run();
  ASSERT_EQ(probes.size(), 1u) << GetParam().name;
  EXPECT_EQ(probes[0].regs.ax, GetParam().ax) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Probes, CpuProbeTest,
    ::testing::Values(
        // 8086: bits 12-15 always set; 286: always clear in real mode; 386: 12-14 as loaded.
        ProbeCase{"FLAGS bits 12-14 load and push back", "push 0F000h\n popf\n pushf\n pop ax",
                  0x7002},
        ProbeCase{"FLAGS bits 12-14 clear", "push 0\n popf\n pushf\n pop ax", 0x0002},
        ProbeCase{"PUSHFD keeps them too",
                  "push dword 3000h\n popfd\n pushfd\n pop eax\n and ax, 0F000h", 0x3000},
        // 486: AC (bit 18) can be toggled; a 386 keeps it 0.
        ProbeCase{"the 486's AC bit stays clear",
                  "pushfd\n pop eax\n or eax, 40000h\n push eax\n popfd\n pushfd\n pop eax\n"
                  " shr eax, 16\n and ax, 4",
                  0},
        // The coprocessor probe: with an empty socket FNSTSW writes nothing.
        ProbeCase{"FNINIT, FNSTSW to memory",
                  "fninit\n mov word [sw], 5A5Ah\n fnstsw [sw]\n mov ax, [sw]", 0x5A5A},
        ProbeCase{"FNSTCW to memory", "mov word [sw], 1234h\n fnstcw [sw]\n mov ax, [sw]", 0x1234},
        ProbeCase{"FNSTSW AX, FNCLEX and FWAIT leave AX",
                  "mov ax, 77h\n fnclex\n fnstsw ax\n fwait", 0x77},
        ProbeCase{"a probe with a 16-bit displacement is skipped whole",
                  "mov ax, 1\n fnstsw [bx+si+1234h]\n inc ax", 2},
        ProbeCase{"a probe with 32-bit addressing is skipped whole",
                  "mov ax, 1\n xor ebx, ebx\n fnstcw [ebx*4+12345678h]\n inc ax", 2}),
    [](const ::testing::TestParamInfo<ProbeCase>& p) { return "case" + std::to_string(p.index); });

TEST_F(X86CoreTest, AnX87InstructionOtherThanTheProbesEndsTheProgramNamingIt) {
  load("fninit\n fld1\n int 60h\n");
  try {
    run();
    FAIL() << "no fault";
  } catch (const GuestFault& fault) {
    EXPECT_NE(fault.reason().find("FLD1"), std::string::npos) << fault.what();
    EXPECT_NE(fault.reason().find("no coprocessor"), std::string::npos) << fault.what();
    EXPECT_EQ(fault.at(), (FarPtr{kSeg, 0x102}));
  }
}

// A 386 has no BSWAP, CPUID or the rest of the 486's and later instructions: they fault with an
// invalid opcode, and a CPU test that hooks INT 6 learns it from its handler. Without a handler
// of the program's own the program ends.
TEST_F(X86CoreTest, InstructionsNewerThanA386TrapToTheProgramsInvalidOpcodeHandler) {
  load(R"(
    cpu 686
    xor ax, ax
    mov es, ax
    mov word [es:6*4], trap
    mov [es:6*4+2], cs
    xor cx, cx
    bswap eax
    cpuid
    xadd ax, bx
    cmovz ax, bx
    db 0Fh, 0FFh    ; undefined on every x86
    invlpg [bx]
    smsw ax         ; group 7 but a 386's own: runs
    mov ax, cx
    int 61h
    int 60h
trap:               ; counts and steps over the instruction: 0F xx, and a ModR/M byte but for
    inc cx          ; BSWAP (C8-CF), CPUID (A2) and 0F FF
    push bp
    mov bp, sp
    push si
    push ds
    push ax
    lds si, [bp+2]
    mov al, [si+1]
    add word [bp+2], 2
    cmp al, 0A2h
    je .done
    cmp al, 0C8h
    jae .done
    inc word [bp+2]
.done:
    pop ax
    pop ds
    pop si
    pop bp
    iret)");
  run();
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].regs.ax, 6);
}

TEST_F(X86CoreTest, AnInstructionNewerThanA386EndsAProgramWithNoHandlerOfItsOwn) {
  pc.memory().set_interrupt_vector(6, FarPtr{0xF000, 0xFF53});  // the BIOS's default: IRET
  load("cpu 686\n nop\n cpuid\n int 60h\n");
  try {
    run();
    FAIL() << "no fault";
  } catch (const GuestFault& fault) {
    EXPECT_NE(fault.reason().find("invalid opcode"), std::string::npos) << fault.what();
    EXPECT_EQ(fault.at(), (FarPtr{kSeg, 0x101}));
  }
}

TEST_F(X86CoreTest, EndlessLoopIsStoppedByTheCap) {
  load("cli\nspin: jmp spin\n");
  const Ticks cap = pit_clocks(3 * 65536) + 5;
  const GuestRunResult result = run(cap);
  EXPECT_EQ(result.end, GuestRunResult::End::kCapReached);
  EXPECT_GE(pc.now(), cap);
  EXPECT_LT(pc.now(), cap + kInstruction);
}

TEST_F(X86CoreTest, HaltWithTheTimerMaskedIdlesToTheCap) {
  load("mov al, 1\n out 21h, al\n sti\n hlt\n int 60h\n");
  EXPECT_EQ(run(pit_clocks(1000)).end, GuestRunResult::End::kCapReached);
  EXPECT_EQ(pc.now(), pit_clocks(1000));
}

// What a program did: every probe and timer entry with its clock and registers, and how the
// machine ended.
struct RunTrace {
  std::vector<std::pair<Ticks, Registers>> events;
  Ticks end = 0;
  uint64_t instructions = 0;
  GuestRunResult::End how{};
};

// Runs `source` on a fresh machine to `cap`, in runs that pause every `step` ticks (0: one run).
// The guest's INT 8 hook counts and chains to a host routine; INT 63h is a host routine that
// calls the guest's INT 62h hook, which spins, so pauses also fall inside nested runs.
RunTrace run_in_steps(const std::string& source, Ticks cap, Ticks step) {
  constexpr FarPtr kTimer{0xF000, 0x1020}, kOuter{0xF000, 0x1024};
  Pc pc;
  X86Core& core = pc.enable_guest_cpu(kInstruction);
  RunTrace trace;
  auto record = [&] { trace.events.emplace_back(pc.now(), pc.registers()); };
  pc.define_routine(kStopRoutine, [&] { core.request_stop(); });
  pc.define_routine(kProbeRoutine, record);
  pc.define_routine(kTimer, [&] {
    record();
    pc.outp(0x20, 0x20);
  });
  pc.define_routine(kOuter, [&] {
    record();
    pc.software_interrupt(0x62);
    record();
  });
  pc.memory().set_interrupt_vector(0x60, kStopRoutine);
  pc.memory().set_interrupt_vector(0x61, kProbeRoutine);
  pc.memory().set_interrupt_vector(0x63, kOuter);
  pc.memory().set_interrupt_vector(0x70, kTimer);  // where the guest's INT 8 hook chains
  const auto bytes = fmres::testing::assemble("cpu 386\norg 100h\n" + source);
  EXPECT_TRUE(bytes) << source;
  if (!bytes) return trace;
  pc.memory().write_bytes(FarPtr{kSeg, 0x100}, *bytes);
  Registers& r = pc.registers();
  r = Registers{};
  r.cs = r.ds = r.es = r.ss = kSeg;
  r.ip = 0x100;
  r.sp = 0xFFFE;
  r.flags = kFlagsFixed;
  GuestRunResult result;
  for (Ticks pause = step;; pause += step) {
    result = core.run(cap, step == 0 ? X86Core::kNoPause : pause);
    if (result.end != GuestRunResult::End::kPaused) break;
    EXPECT_GE(pc.now(), pause);
  }
  trace.end = pc.now();
  trace.instructions = result.instructions;
  trace.how = result.end;
  return trace;
}

// Live playback runs a program in steps up to the audio's clock: however the pauses fall (between
// STI and the instruction it holds interrupts off for, inside a HLT, inside a guest hook that a
// host routine called), the program must do exactly what it does in one run.
TEST_F(X86CoreTest, RunsThatPauseCarryOnExactlyAsOneRun) {
  const std::string program = R"(
    xor ax, ax
    mov es, ax
    mov word [es:8*4], timer
    mov [es:8*4+2], cs
    mov word [es:62h*4], spin
    mov [es:62h*4+2], cs
    sti
again:
    hlt
    mov ax, cx
    mul ax
    cli
    sti              ; holds the timer off for one instruction
    inc cx
    int 63h          ; host -> guest spin -> host
    int 61h
    cmp cx, 6
    jb again
busy:
    inc si
    cmp si, 20000
    jne busy
    int 61h
    int 60h
timer:
    inc word [cs:300h]
    int 70h
    iret
spin:
    push cx
    mov cx, 3000
s1: loop s1
    pop cx
    iret)";
  const Ticks cap = pit_clocks(20 * 65536);
  const RunTrace whole = run_in_steps(program, cap, 0);
  ASSERT_EQ(whole.how, GuestRunResult::End::kStopped);
  ASSERT_GT(whole.events.size(), 20u);
  for (const Ticks step : {Ticks{61}, Ticks{997}, Ticks{12'345}, pit_clocks(65536) / 3}) {
    SCOPED_TRACE(step);
    const RunTrace stepped = run_in_steps(program, cap, step);
    EXPECT_EQ(stepped.how, whole.how);
    EXPECT_EQ(stepped.end, whole.end);
    EXPECT_EQ(stepped.instructions, whole.instructions);
    ASSERT_EQ(stepped.events.size(), whole.events.size());
    for (size_t i = 0; i < whole.events.size(); ++i) {
      EXPECT_EQ(stepped.events[i].first, whole.events[i].first) << "event " << i;
      EXPECT_EQ(stepped.events[i].second.ip, whole.events[i].second.ip) << "event " << i;
      EXPECT_EQ(stepped.events[i].second.cx, whole.events[i].second.cx) << "event " << i;
      EXPECT_EQ(stepped.events[i].second.sp, whole.events[i].second.sp) << "event " << i;
    }
  }
}

TEST_F(X86CoreTest, RomIgnoresGuestWritesAndAddressesWrapAtOneMegabyte) {
  load(R"(
    mov ax, 0F000h
    mov es, ax
    mov byte [es:2000h], 55h   ; ROM: ignored
    mov ax, 0FFFFh
    mov es, ax
    mov byte [es:0010h], 77h   ; wraps to 0000:0000
    mov byte [es:0011h], 66h
    int 60h)");
  const FarPtr stop_vector = pc.memory().interrupt_vector(0x60);
  run();
  EXPECT_EQ(pc.memory().read(0xF2000u), 0);
  EXPECT_EQ(pc.memory().read(0u), 0x77);
  EXPECT_EQ(pc.memory().read(1u), 0x66);
  EXPECT_EQ(pc.memory().interrupt_vector(0x60), stop_vector);
}

TEST_F(X86CoreTest, ExceptionOfAHostRoutineInsideANestedRunReachesTheHost) {
  pc.define_routine(FarPtr{0xF000, 0x1030}, [] { throw MachineFault("routine failed"); });
  pc.define_routine(FarPtr{0xF000, 0x1034}, [this] { pc.software_interrupt(0x66); });
  pc.memory().set_interrupt_vector(0x65, FarPtr{0xF000, 0x1034});
  load(R"(
    xor ax, ax
    mov es, ax
    mov word [es:66h*4], hook
    mov [es:66h*4+2], cs
    mov word [es:67h*4], 1030h
    mov word [es:67h*4+2], 0F000h
    int 65h
    int 60h
hook:
    int 67h
    iret)");
  EXPECT_THROW(run(), MachineFault);
  // The machine and its core stay usable for a report, and another run starts cleanly.
  load("int 61h\n int 60h\n");
  EXPECT_EQ(run().end, GuestRunResult::End::kStopped);
  EXPECT_EQ(probes.size(), 1u);
}

}  // namespace
}  // namespace fmres::platform
