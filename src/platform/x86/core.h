// The x86 core that runs guest programs (.COM and .EXE) on the emulated PC.
//
// Guest instructions execute on a real-mode 386-class core; memory is the machine's own 1 MiB
// (A20 wraps at 1 MiB, the ROM at F0000-FFFFF ignores guest writes, code is never fetched from
// A0000-EFFFF) and ports go through the machine's bus, so the PIT, the PIC and the OPL2 chip see
// guest accesses exactly as they see the driver's.
//
// Host routines (driver, BIOS, DOS) keep running as C++: each routine's address holds a trap
// stub (0F 0B, then IRET) that leads the core into the routine, so guests reach them through the
// real vector table and may hook any vector and chain on. A host routine may call guest code in
// turn (a vector a guest hooked): the core runs it nested until its IRET returns to the
// host-return stub.
//
// Time: every guest instruction costs the configured master ticks; the stubs cost nothing, so a
// host routine costs only its port accesses, as everywhere else on the machine, and what it
// charges for its own work (charge()). A hardware
// interrupt is taken at an instruction boundary when IF is set and the PIC lets it through, but
// never right after STI, MOV SS or POP SS. HLT idles the clock to the next device event.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cpu/cpu.h"
#include "platform/devices/clock.h"
#include "platform/devices/machine_fault.h"
#include "platform/interface/far_ptr.h"
#include "platform/x86/guest_bus.h"

struct x86emu_s;

namespace fmres::platform {

struct FetchVerdict;

// Master ticks per guest instruction unless set otherwise: 8 ticks = 559 ns, about 1.8 million
// instructions a second, what an 8 MHz 80286 (AT class) averages at 4 to 5 clocks an instruction.
inline constexpr Ticks kDefaultInstructionTime = 8;

// Guest code did something no PC could go on from: the reason, where (CS:IP) and the bytes there.
class GuestFault : public MachineFault {
 public:
  GuestFault(const std::string& reason, FarPtr at, std::vector<uint8_t> bytes);
  const std::string& reason() const { return reason_; }
  FarPtr at() const { return at_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::string reason_;
  FarPtr at_;
  std::vector<uint8_t> bytes_;
};

struct GuestRunResult {
  // kInterrupted: the interrupt flag (set_interrupt_flag) was raised; the program may be anywhere,
  // even inside a host routine's call of guest code, and is not to be run further.
  enum class End { kStopped, kCapReached, kPaused, kInterrupted } end = End::kStopped;
  uint64_t instructions = 0;  // guest instructions executed in all, stubs included
};

class X86Core final : public GuestCode {
 public:
  // Nested host-to-guest calls deeper than this fault (runaway recursion in guest hooks).
  static constexpr int kMaxGuestNesting = 64;
  // Bytes shown from CS:IP in a fault report.
  static constexpr int kFaultBytes = 8;

  // Attaches itself to the machine's CPU and writes the stubs. `instruction_time` >= 1.
  X86Core(GuestBus& machine, Ticks instruction_time);
  ~X86Core();
  X86Core(const X86Core&) = delete;
  X86Core& operator=(const X86Core&) = delete;

  // Runs guest code from the CPU's registers until a host routine asks to stop (request_stop),
  // or the clock reaches `cap`. Faults throw GuestFault (or the MachineFault a host routine
  // raised); exceptions of host routines pass through unchanged. The CPU's registers are the
  // guest's afterwards.
  // With a `pause` before the cap the run also ends (kPaused) once the clock reaches it between
  // two instructions of the program itself, never inside a handler a host routine called, so a
  // later run() carries on exactly where this one ended: live playback runs a program in steps.
  GuestRunResult run(Ticks cap, Ticks pause = kNoPause);
  static constexpr Ticks kNoPause = ~Ticks{0};
  // A flag another thread raises to end the run (a signal came): looked at between slices of
  // guest code, which end at every device event, host routine and cut string instruction, so it
  // is seen within a few milliseconds of host time whatever the program does. nullptr: none.
  void set_interrupt_flag(const std::atomic<bool>* flag) { interrupt_flag_ = flag; }
  // From a host routine (a program's exit): the run ends once that routine returns.
  void request_stop() { stop_requested_ = true; }
  // From a host routine whose own work takes time on a real PC (a DOS service reading a file):
  // the clock moves on by `ticks` at once, never past the run's cap. Interrupts that came due
  // meanwhile are taken once the routine has returned, as they would be after a long instruction.
  void charge(Ticks ticks);
  Ticks instruction_time() const { return instruction_time_; }
  uint64_t instructions() const;
  // Where the last divide error happened (the guest's INT 0 handler decides what follows).
  std::optional<FarPtr> last_divide_error() const { return last_divide_error_; }

  // --- GuestCode ------------------------------------------------------------------------------
  void run_until_host_return(uint16_t sp) override;
  bool executing() const override { return executing_; }
  void check_interrupts_at_boundary() override;
  void routine_defined(FarPtr at) override;

 private:
  enum class SliceEnd : uint8_t { kNone, kHostReturn, kFault, kInterruptCheck };
  struct Stop {  // unwinds nested runs up to run()
    GuestRunResult::End end;
  };
  struct SavedState;  // the core's state around a nested run

  static unsigned memio_callback(x86emu_s* emu, uint32_t addr, uint32_t* val, unsigned type);
  static int interrupt_callback(x86emu_s* emu, uint8_t number, unsigned type);
  unsigned memio(uint32_t addr, uint32_t* val, unsigned type);
  int interrupt(uint8_t number, unsigned type);
  void port_access(uint32_t port, uint32_t* val, unsigned bytes, bool write);
  void enter_host_routine(FarPtr at);
  void host_return(FarPtr at);
  void record_fault(const std::string& reason, FarPtr at);
  FarPtr instruction_start() const;
  [[gnu::cold]] std::optional<uint32_t> guard_fetch(FarPtr start, uint16_t offset, unsigned bytes);
  void raise_pending_divide_error();
  void start_repeat(FarPtr start, const FetchVerdict& verdict);
  uint32_t repeat_count(bool address32) const;
  void set_repeat_count(uint32_t count, bool address32);
  void finish_cut_repeat();
  void end_slice_after_this_instruction();
  void enter_vector(uint8_t vector);
  // The program has set `vector` to a handler of its own (not 0000:0000, not the ROM's defaults).
  bool program_handles(uint8_t vector) const;

  void run_loop();
  // Brings the clock up to the instructions executed so far.
  void sync_clock();
  void deliver_interrupt_if_possible(bool& blocked);
  void halt();
  bool last_instruction_holds_off() const;
  uint64_t budget_until(Ticks t) const;
  void load_registers();   // CPU registers -> core
  void store_registers();  // core -> CPU registers
  FarPtr cs_ip() const;
  std::vector<uint8_t> bytes_at(FarPtr at) const;
  [[noreturn]] void fault_here(const std::string& reason, FarPtr at) const;

  GuestBus& machine_;
  Ticks instruction_time_;
  x86emu_s* emu_ = nullptr;
  uint8_t* memory_ = nullptr;
  Ticks cap_ = 0;
  Ticks pause_ = kNoPause;
  bool paused_ = false;               // the last run() ended at its pause
  bool halted_ = false;               // that pause came inside a HLT's wait
  uint64_t billed_instructions_ = 0;  // core instruction count the clock has accounted for
  uint64_t extra_steps_ = 0;          // string steps past each REP's first, not yet on the clock
  const std::atomic<bool>* interrupt_flag_ = nullptr;
  bool executing_ = false;
  bool fresh_boundary_ = true;  // no guest instruction since the run began or an interrupt entry
  bool stop_requested_ = false;
  SliceEnd slice_end_ = SliceEnd::kNone;
  std::exception_ptr error_;             // raised inside a callback, rethrown after the run
  std::optional<GuestFault> fault_;      // found inside a callback
  std::vector<uint16_t> return_sp_;      // SP each nested run's IRET must leave
  std::unique_ptr<SavedState[]> saved_;  // kMaxGuestNesting states, allocated once
  std::optional<FarPtr> last_divide_error_;
  std::optional<FarPtr> divide_error_;  // an instruction made a NOP, to fault once it has run
  struct RepeatCut {  // a REP string instruction run with fewer steps than it asked for
    FarPtr at;
    uint32_t steps_left;  // added back once it has run
    uint32_t steps;       // the count it ran with
    bool address32;       // the count is ECX, else CX
    bool at_segment_end;  // steps left then fault
    bool compares;        // REPE/REPNE CMPS or SCAS: it may end on its comparison instead
    bool ends_on_zero;    // REPNE: ends when ZF is set; REPE: when it is clear
  };
  std::optional<RepeatCut> repeat_cut_;
  std::optional<FarPtr> cr0_write_;  // a MOV CR0 or LMSW, checked for PE once it has run
  std::optional<FarPtr> coprocessor_probe_end_;  // where an x87 probe made a NOP goes on
  std::optional<FarPtr> invalid_opcode_;         // to enter the program's own INT 6 handler at
  static constexpr uint32_t kNoFlagsPush = ~uint32_t{0};
  uint32_t flags_push_at_ = kNoFlagsPush;  // where a PUSHF writes FLAGS (linear), to fix it
};

}  // namespace fmres::platform
