// The emulated PC: one master clock, 1 MiB of memory, the CPU's registers and interrupt
// mechanism, the I/O bus with the timer (PIT channel 0), the interrupt controller and the OPL2
// card, the BIOS timer handler and a minimal DOS. It is the platform the resident driver runs on
// (DosPlatform) and offers the host the means to load programs, act as a client and watch.
//
// Timing: host code takes no emulated time; every port access takes the bus's I/O time. A timer
// request due at clock T is raised once the clock reaches T (after the port access that moved it
// there, or at the end of a wait) and is delivered as INT 8 when the interrupt flag is set and
// IRQ0 is neither in service nor masked. Interrupt handlers are host routines and may nest: a
// routine that sets the interrupt flag can be interrupted inside any of its port accesses.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "platform/cpu/cpu.h"
#include "platform/devices/clock.h"
#include "platform/devices/io_bus.h"
#include "platform/devices/master_clock.h"
#include "platform/devices/memory.h"
#include "platform/devices/opl2.h"
#include "platform/devices/pic.h"
#include "platform/devices/pit.h"
#include "platform/firmware/bios.h"
#include "platform/firmware/boot_dos.h"
#include "platform/interface/dos_platform.h"
#include "platform/interface/program_image.h"
#include "platform/observer_list.h"
#include "platform/x86/core.h"
#include "platform/x86/guest_bus.h"

namespace fmres::platform {

struct PcSettings {
  Ticks io_time = kTicksPerPitClock;  // master ticks per port access
  bool opl_present = true;            // an OPL2 card at 0x388/0x389
  bool strict_opl = false;            // writes that break the chip's settling rules are lost
};

struct PcCounters {
  uint64_t port_reads = 0;
  uint64_t port_writes = 0;
  uint64_t timer_requests = 0;         // IRQ0 requests raised by the PIT
  uint64_t merged_timer_requests = 0;  // requests that merged into one still pending
  uint64_t hardware_interrupts = 0;    // IRQ0 requests delivered as INT 8
  uint64_t opl_writes = 0;             // data writes the chip accepted
  uint64_t opl_settling_violations = 0;
};

class Pc final : public DosPlatform,
                 private IoListener,
                 private HardwareInterruptSource,
                 private GuestBus {
 public:
  static constexpr Ticks kNever = std::numeric_limits<Ticks>::max();

  explicit Pc(PcSettings settings = {});
  ~Pc() override;
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  // --- Host side ------------------------------------------------------------------------------
  const PcSettings& settings() const { return settings_; }
  Ticks now() const { return clock_.now(); }
  // Observers see every accepted chip write and every timer divisor, in clock order; several may
  // be added (before the machine runs) and are called in the order added.
  void add_observer(MachineObserver* observer) { observers_.add(observer); }

  ProgramLayout load_program(const ProgramImage& image, const std::function<void()>& entry) {
    return boot_dos_.load_program(image, entry);
  }
  ProgramLayout load_client(const ProgramImage& image) { return boot_dos_.load_client(image); }

  // The running code executes INT n: entry, routine, IRET, then a pending hardware interrupt if
  // the restored flags allow.
  void software_interrupt(uint8_t number) { cpu_.interrupt(number); }
  // The running code idles until clock t, taking hardware interrupts at their due clocks when its
  // interrupt flag is set. If a handler runs past t the wait ends when it returns, with the clock
  // where the handler left it.
  void wait_until(Ticks t);
  void wait(Ticks duration) { wait_until(now() + duration); }
  // From clock `at` on no hardware interrupt is taken any more (requests stay pending). A host
  // that caps emulated time sets it so that a machine whose timer outruns its handlers still
  // comes back.
  void set_interrupt_cutoff(Ticks at) { interrupt_cutoff_ = at; }
  // The observers hear nothing that happens after clock `at`, and a finish after it reaches them
  // as a finish at `at`: a host's hard limit on emulated time holds for every output even when a
  // service call or a handler runs past it.
  void set_observer_horizon(Ticks at) { observers_.set_horizon(at); }
  // Tells the observers that the machine will not run further (at its horizon, if it is past it).
  void finish() { observers_.on_finish(now()); }

  Memory& memory() { return memory_; }
  const Memory& memory() const { return memory_; }
  Opl2& opl() { return opl_; }
  const Opl2& opl() const { return opl_; }
  Pit& pit() { return pit_; }
  const Pit& pit() const { return pit_; }
  Pic& pic() { return pic_; }
  const Pic& pic() const { return pic_; }
  Cpu& cpu_state() { return cpu_; }
  const Cpu& cpu_state() const { return cpu_; }
  BootDos& boot_dos() { return boot_dos_; }
  const BootDos& boot_dos() const { return boot_dos_; }
  PcCounters counters() const;

  // --- Guest programs ---------------------------------------------------------------------------
  // Gives the machine an x86 core for guest code; until then nothing about the machine changes.
  // A second call returns the core already there (its instruction time unchanged).
  X86Core& enable_guest_cpu(Ticks instruction_time = kDefaultInstructionTime);
  X86Core* guest_cpu() { return guest_.get(); }

  // --- DosPlatform ----------------------------------------------------------------------------
  uint8_t inp(uint16_t port) override { return bus_.read(port); }
  void outp(uint16_t port, uint8_t value) override { bus_.write(port, value); }
  Registers& registers() override { return cpu_.registers(); }
  uint8_t peek(FarPtr at) override { return memory_.read(at); }
  void poke(FarPtr at, uint8_t value) override { memory_.write(at, value); }
  void copy(FarPtr dst, FarPtr src, uint16_t n) override;
  uint16_t save_flags_and_disable() override;
  void restore_flags(uint16_t saved) override;
  void disable_interrupts() override;
  void enable_interrupts() override;
  void define_routine(FarPtr at, Routine routine) override;
  void call_as_interrupt(FarPtr routine) override { cpu_.call_as_interrupt(routine); }
  FarPtr get_vector(uint8_t number) override;
  void set_vector(uint8_t number, FarPtr handler) override;
  void stay_resident(uint8_t exit_code, uint16_t paragraphs) override;

 private:
  void after_io() override;
  std::optional<uint8_t> acknowledge_interrupt() override;
  // Raises the timer requests due by now and takes them if the CPU can.
  void update_hardware();
  // True when a timer request would be taken as soon as it is raised.
  bool timer_interrupt_can_be_taken() const;
  // INT 21h from the running code, with every register given back as it was (as the code that
  // calls it saves and restores what it uses); returns the registers DOS handed back.
  Registers call_dos(const Registers& request);

  // --- GuestBus: the x86 core's view of this machine ------------------------------------------
  Memory& guest_memory() override { return memory_; }
  Cpu& guest_cpu_state() override { return cpu_; }
  uint8_t guest_port_read(uint16_t port) override { return bus_.read(port); }
  void guest_port_write(uint16_t port, uint8_t value) override { bus_.write(port, value); }
  Ticks clock_now() const override { return clock_.now(); }
  void advance_clock(Ticks duration) override { clock_.advance(duration); }
  void advance_clock_to(Ticks t) override { clock_.advance_to(t); }
  void update_timer() override { pit_.update(clock_.now()); }
  Ticks next_timer_request() const override { return pit_.next_request(); }
  bool timer_interrupt_ready() const override { return pic_.irq0_ready(); }
  bool timer_interrupt_accepted() const override { return pic_.accepts_irq0(); }
  Ticks interrupt_cutoff() const override { return interrupt_cutoff_; }

  PcSettings settings_;
  MasterClock clock_;
  Memory memory_;
  ObserverList observers_;
  Pic pic_;
  Pit pit_;
  Opl2 opl_;
  IoBus bus_;
  Cpu cpu_;
  Bios bios_;
  BootDos boot_dos_;
  Ticks interrupt_cutoff_ = kNever;
  uint64_t hardware_interrupts_ = 0;
  std::unique_ptr<X86Core> guest_;
};

}  // namespace fmres::platform
