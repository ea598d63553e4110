// What the x86 core needs of the machine it is built into: its memory and CPU state, its ports,
// its clock, and what its timer and interrupt controller are about to do. The machine (Pc)
// implements it and hands itself to the core, so that the core knows nothing of how the machine
// is put together.
#pragma once

#include <cstdint>

#include "platform/cpu/cpu.h"
#include "platform/devices/clock.h"
#include "platform/devices/memory.h"

namespace fmres::platform {

class GuestBus {
 public:
  // The machine's 1 MiB. The core reads and writes its bytes directly, so they must stay where
  // they are for as long as the core lives; it also writes its trap stubs into the ROM.
  virtual Memory& guest_memory() = 0;
  // The registers the core loads before a run and gives back after it, the host routines it
  // enters, and the source it acknowledges hardware interrupts from. The core attaches itself as
  // the CPU's guest code while it lives.
  virtual Cpu& guest_cpu_state() = 0;

  // One byte in or out of a port, exactly as the machine's own accesses go: each must take the
  // bus's I/O time and may raise, and take, a timer interrupt meanwhile (host handlers run inside).
  virtual uint8_t guest_port_read(uint16_t port) = 0;
  virtual void guest_port_write(uint16_t port, uint8_t value) = 0;

  // The master clock. The core moves it by the time of the instructions it executed
  // (advance_clock), by what a host routine charges and to the end of a HLT's wait
  // (advance_clock_to, which must never move it back). Moving it must do nothing else: the timer
  // raises what came due meanwhile when the core calls update_timer.
  virtual Ticks clock_now() const = 0;
  virtual void advance_clock(Ticks duration) = 0;
  virtual void advance_clock_to(Ticks t) = 0;

  // Raises the timer requests due by now at the interrupt controller (without taking them).
  virtual void update_timer() = 0;
  // The clock of the timer's next request not yet raised: where a slice of guest code must end.
  virtual Ticks next_timer_request() const = 0;
  // A timer request is raised and the controller lets it through (not in service, not masked):
  // the CPU takes it once its interrupt flag allows.
  virtual bool timer_interrupt_ready() const = 0;
  // The controller would let a new timer request through at once: a HLT wakes at the next one.
  virtual bool timer_interrupt_accepted() const = 0;
  // From this clock on no hardware interrupt is taken (requests stay pending).
  virtual Ticks interrupt_cutoff() const = 0;

 protected:
  ~GuestBus() = default;
};

}  // namespace fmres::platform
