#include "platform/cpu/cpu.h"

#include <utility>

#include "platform/devices/machine_fault.h"

namespace fmres::platform {

Cpu::Cpu(Memory& memory) : memory_(memory) {}

void Cpu::define_routine(FarPtr at, Routine routine) {
  if (!routine) throw MachineFault("routine at " + describe(at) + " is empty");
  // Entries are only appended, never moved or destroyed while the machine lives, so a routine
  // that defines others while it runs keeps running safely; lookups search from the newest.
  if (routine_count_ == kMaxRoutines) {
    throw MachineFault("routine table full: cannot define a routine at " + describe(at));
  }
  routines_[routine_count_++] = Entry{at.linear(), std::move(routine)};
  if (guest_ != nullptr) guest_->routine_defined(at);
}

void Cpu::attach_guest_code(GuestCode* guest) {
  guest_ = guest;
  if (guest_ == nullptr) return;
  for (std::size_t i = 0; i < routine_count_; ++i) {
    guest_->routine_defined(FarPtr::from_linear(routines_[i].linear));
  }
}

bool Cpu::run_routine_entered_by_guest(FarPtr at) {
  const Routine* routine = find(at.linear());
  if (routine == nullptr) return false;
  if (nesting_ == kMaxNesting) {
    throw MachineFault("interrupts nested more than " + std::to_string(kMaxNesting) +
                       " deep entering " + describe(at));
  }
  ++nesting_;
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{nesting_};
  (*routine)();
  return true;
}

const Routine* Cpu::find(uint32_t linear) const {
  for (std::size_t i = routine_count_; i-- > 0;) {
    if (routines_[i].linear == linear) return &routines_[i].routine;
  }
  return nullptr;
}

void Cpu::push(uint16_t value) {
  regs_.sp = static_cast<uint16_t>(regs_.sp - 2);
  memory_.write_word(FarPtr{regs_.ss, regs_.sp}, value);
}

uint16_t Cpu::pop() {
  const uint16_t value = memory_.read_word(FarPtr{regs_.ss, regs_.sp});
  regs_.sp = static_cast<uint16_t>(regs_.sp + 2);
  return value;
}

void Cpu::run_as_interrupt(FarPtr target, const Routine& routine, uint16_t clear) {
  push_frame(target, {regs_.cs, regs_.ip}, clear);
  // The counter must come down also when the routine faults, so the table stays usable for the
  // host's report.
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{nesting_};
  routine();
  // IRET
  regs_.ip = pop();
  regs_.cs = pop();
  regs_.flags = static_cast<uint16_t>(pop() | kFlagsFixed);
}

void Cpu::push_frame(FarPtr target, FarPtr return_to, uint16_t clear) {
  if (nesting_ == kMaxNesting) {
    throw MachineFault("interrupts nested more than " + std::to_string(kMaxNesting) +
                       " deep entering " + describe(target));
  }
  push(static_cast<uint16_t>(regs_.flags | kFlagsFixed));
  push(return_to.seg);
  push(return_to.off);
  regs_.flags = static_cast<uint16_t>(regs_.flags & ~clear);
  regs_.cs = target.seg;
  regs_.ip = target.off;
  ++nesting_;
}

void Cpu::run_guest_as_interrupt(FarPtr target, uint16_t clear) {
  // The guest returns to the host-return stub; the host's own CS:IP come back afterwards.
  const uint16_t cs = regs_.cs;
  const uint16_t ip = regs_.ip;
  const uint16_t sp = regs_.sp;
  push_frame(target, kHostReturn, clear);
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{nesting_};
  guest_->run_until_host_return(sp);
  regs_.flags = static_cast<uint16_t>(regs_.flags | kFlagsFixed);
  regs_.cs = cs;
  regs_.ip = ip;
}

void Cpu::enter(FarPtr target, uint16_t clear, const char* what) {
  if (const Routine* routine = find(target.linear())) {
    run_as_interrupt(target, *routine, clear);
  } else if (guest_ != nullptr) {
    run_guest_as_interrupt(target, clear);
  } else {
    throw MachineFault(std::string(what) + describe(target) + " (linear " +
                       hex(target.linear(), 5) + "h): no routine there");
  }
}

void Cpu::dispatch(uint8_t number) {
  const FarPtr vector = memory_.interrupt_vector(number);
  if (guest_ == nullptr && find(vector.linear()) == nullptr) {
    throw MachineFault("interrupt " + hex(number, 2) + "h: its vector " + describe(vector) +
                       " (linear " + hex(vector.linear(), 5) + "h) names no routine");
  }
  enter(vector, kFlagInterrupt | kFlagTrap, "interrupt vector ");
}

void Cpu::interrupt(uint8_t number) {
  dispatch(number);
  deliver_pending_interrupts();
}

void Cpu::call_as_interrupt(FarPtr target) {
  enter(target, 0, "far call to ");
  deliver_pending_interrupts();
}

void Cpu::deliver_pending_interrupts() {
  if (guest_ != nullptr && guest_->executing()) {
    // In the middle of a guest instruction: the core takes it at the instruction's end.
    guest_->check_interrupts_at_boundary();
    return;
  }
  // A loop rather than recursion: when a handler returns with the next request already waiting,
  // the next one is taken at this level, so back-to-back interrupts do not deepen the host stack.
  while (source_ != nullptr && regs_.interrupts_enabled()) {
    const std::optional<uint8_t> vector = source_->acknowledge_interrupt();
    if (!vector) break;
    dispatch(*vector);
  }
}

}  // namespace fmres::platform
