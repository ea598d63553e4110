// The CPU of the emulated PC: its registers and the interrupt mechanism.
//
// The machine's own code is host code (routines registered at addresses); what the CPU carries out
// exactly is what the 8086 does around them: an interrupt pushes FLAGS, CS and IP on SS:SP, clears
// IF and TF and enters the routine that the vector names; the routine's return is an IRET that
// pops them again. After an IRET that leaves IF set, a pending hardware interrupt is taken before
// the interrupted code goes on.
//
// When a guest program runs, an x86 core (GuestCode) executes its instructions. A vector or far
// address that names no routine is then guest code: the CPU pushes the return address of the
// host-return stub, lets the core run until the guest's IRET comes back there, and goes on, so
// host routines and guest code call each other nested.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/devices/memory.h"
#include "platform/interface/dos_platform.h"
#include "platform/interface/far_ptr.h"
#include "platform/interface/registers.h"

namespace fmres::platform {

// The interrupt controller as the CPU sees it: asked whenever IF is set and the CPU may take an
// interrupt, it answers with the vector to take (marking that interrupt in service) or nothing.
class HardwareInterruptSource {
 public:
  virtual std::optional<uint8_t> acknowledge_interrupt() = 0;

 protected:
  ~HardwareInterruptSource() = default;
};

// The x86 core that runs guest code, as the CPU sees it (platform/x86/core.h).
class GuestCode {
 public:
  // Runs guest code from the CPU's CS:IP until it returns to the host-return stub with SP equal
  // to `sp`; on return the CPU's registers are those the guest's IRET left.
  virtual void run_until_host_return(uint16_t sp) = 0;
  // True while guest instructions execute (not inside a host routine they called).
  virtual bool executing() const = 0;
  // A hardware interrupt may have become deliverable during an instruction: take it at the next
  // instruction boundary the rules allow.
  virtual void check_interrupts_at_boundary() = 0;
  // A routine now lives at `at`: the core writes the entry stub that leads to it.
  virtual void routine_defined(FarPtr at) = 0;

 protected:
  ~GuestCode() = default;
};

class Cpu {
 public:
  // Where guest code returns to when the host called it (a stub of the core, in the ROM).
  static constexpr FarPtr kHostReturn{kRomSegment, 0xE000};
  // Routines are few (the BIOS, DOS and the resident programs' handlers): a fixed table.
  static constexpr std::size_t kMaxRoutines = 256;
  // Deeper nesting of interrupts than this is taken for runaway recursion in the running code and
  // faults, before the host's own stack would overflow.
  static constexpr int kMaxNesting = 512;

  explicit Cpu(Memory& memory);
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  Registers& registers() { return regs_; }
  const Registers& registers() const { return regs_; }

  void set_interrupt_source(HardwareInterruptSource* source) { source_ = source; }
  HardwareInterruptSource* interrupt_source() const { return source_; }
  // Attaches the x86 core; from then on addresses with no routine are guest code. Stubs are
  // written for the routines already defined.
  void attach_guest_code(GuestCode* guest);
  // Runs the routine at `at` as the body of an interrupt whose entry the guest code has already
  // made (FLAGS, CS, IP pushed); its IRET is the guest's. False when no routine lives there.
  bool run_routine_entered_by_guest(FarPtr at);
  int nesting() const { return nesting_; }

  // Makes `routine` the code at `at` (by linear address). Defining an address again makes the
  // new routine the one found there from then on.
  void define_routine(FarPtr at, Routine routine);
  bool has_routine(FarPtr at) const { return find(at.linear()) != nullptr; }

  // INT n: full entry through vector n, the routine, its IRET, then any pending hardware
  // interrupt if the restored flags allow it. A vector naming no routine is a MachineFault.
  void interrupt(uint8_t number);
  // PUSHF + CALL FAR: enters `routine` as an interrupt handler but leaves IF as it is.
  void call_as_interrupt(FarPtr routine);
  // Takes hardware interrupts for as long as IF is set and the controller has one to give.
  void deliver_pending_interrupts();

  void push(uint16_t value);
  uint16_t pop();

 private:
  struct Entry {
    uint32_t linear = 0;
    Routine routine;
  };

  const Routine* find(uint32_t linear) const;
  // Enters `routine` at `target` with FLAGS, CS, IP pushed and `clear` removed from FLAGS, runs
  // it and performs its IRET. No pending interrupt is taken here.
  void run_as_interrupt(FarPtr target, const Routine& routine, uint16_t clear);
  void dispatch(uint8_t number);
  // The interrupt entry both share: FLAGS, then `return_to` pushed, `clear` removed from FLAGS,
  // CS:IP at `target`, one level deeper (a MachineFault past kMaxNesting).
  void push_frame(FarPtr target, FarPtr return_to, uint16_t clear);
  // Enters guest code at `target` as run_as_interrupt enters a routine.
  void run_guest_as_interrupt(FarPtr target, uint16_t clear);
  // Enters `target`, host routine or guest code.
  void enter(FarPtr target, uint16_t clear, const char* what);

  Memory& memory_;
  Registers regs_;
  HardwareInterruptSource* source_ = nullptr;
  GuestCode* guest_ = nullptr;
  std::array<Entry, kMaxRoutines> routines_;
  std::size_t routine_count_ = 0;
  int nesting_ = 0;
};

}  // namespace fmres::platform
