/*
 * Registers the two handlers as host routines and runs the timer tick through guest memory, the
 * CPU and the bus.
 */
#include "platform/firmware/bios.h"

#include "platform/devices/pic.h"

namespace fmres::platform {

Bios::Bios(Memory& memory, Cpu& cpu, IoBus& bus) : memory_(memory), cpu_(cpu), bus_(bus) {}

void Bios::install() {
  cpu_.define_routine(kTimerHandler, [this] { timer_interrupt(); });
  cpu_.define_routine(kUserTickHandler, [] {});
  memory_.set_interrupt_vector(kTimerVector, kTimerHandler);
  memory_.set_interrupt_vector(kUserTickVector, kUserTickHandler);
}

void Bios::timer_interrupt() {
  uint32_t count = memory_.read_dword(kTimeOfDay) + 1;
  if (count == kTicksPerDay) {
    count = 0;
    memory_.write(kMidnightFlag, 1);
  }
  memory_.write_dword(kTimeOfDay, count);
  // The new count is already stored for a hooked handler to read, and IRQ0 stays in service until
  // it returns.
  cpu_.interrupt(kUserTickVector);
  bus_.write(Pic::kCommandPort, Pic::kEndOfInterrupt);
}

}  // namespace fmres::platform
