/*
 * Joins the devices, CPU, BIOS and DOS into one machine and ties emulated time to interrupt
 * delivery. A port access or a wait moves the clock, update_hardware lets the timer raise what has
 * come due, and the CPU then asks acknowledge_interrupt for a vector. The DOS services go through
 * INT 21h in call_dos, which puts the caller's registers back.
 */
#include "platform/pc.h"

#include <utility>

namespace fmres::platform {

namespace {
constexpr uint8_t kDosSetVector = 0x25;
constexpr uint8_t kDosStayResident = 0x31;
constexpr uint8_t kDosGetVector = 0x35;
}  // namespace

// Members are built in the order the header declares them, so pic_ and observers_ must stay
// declared ahead of the devices that take them here.
Pc::Pc(PcSettings settings)
    : settings_(settings),
      pit_(pic_, observers_),
      opl_(observers_, settings.strict_opl),
      bus_(clock_, settings.io_time),
      cpu_(memory_),
      bios_(memory_, cpu_, bus_),
      boot_dos_(memory_, cpu_) {
  bus_.attach(pic_, Pic::kCommandPort, 2);
  bus_.attach(pit_, Pit::kChannel0Port, 1);
  bus_.attach(pit_, Pit::kControlPort, 1);
  if (settings_.opl_present) bus_.attach(opl_, opl_.base(), 2);
  bus_.set_listener(this);
  cpu_.set_interrupt_source(this);
  bios_.install();
  boot_dos_.install();
  // Booted: from here on only firmware's stubs reach the ROM.
  memory_.protect_rom();
}

Pc::~Pc() = default;

X86Core& Pc::enable_guest_cpu(Ticks instruction_time) {
  GuestBus& hooks = *this;  // the core sees the machine through these alone
  if (!guest_) guest_ = std::make_unique<X86Core>(hooks, instruction_time);
  return *guest_;
}

PcCounters Pc::counters() const {
  PcCounters counters;
  counters.port_reads = bus_.reads();
  counters.port_writes = bus_.writes();
  counters.timer_requests = pic_.requests();
  counters.merged_timer_requests = pic_.merged_requests();
  counters.hardware_interrupts = hardware_interrupts_;
  counters.opl_writes = opl_.accepted_writes();
  counters.opl_settling_violations = opl_.settling_violations();
  return counters;
}

// --- Interrupt timing ---------------------------------------------------------------------------

void Pc::after_io() {
  update_hardware();
}

void Pc::update_hardware() {
  // The timer goes first: a request due at this very clock has to reach the controller before the
  // CPU looks for one.
  pit_.update(clock_.now());
  cpu_.deliver_pending_interrupts();
}

// A request refused at the cutoff stays pending and uncounted, since the controller is not
// touched. The interrupt flag is not tested here; the caller must have done so.
std::optional<uint8_t> Pc::acknowledge_interrupt() {
  if (!pic_.irq0_ready() || clock_.now() >= interrupt_cutoff_) return std::nullopt;
  pic_.acknowledge_irq0();
  ++hardware_interrupts_;
  return Pic::kIrq0Vector;
}

bool Pc::timer_interrupt_can_be_taken() const {
  return cpu_.registers().interrupts_enabled() && pic_.accepts_irq0() &&
         clock_.now() < interrupt_cutoff_;
}

void Pc::wait_until(Ticks t) {
  cpu_.deliver_pending_interrupts();
  while (clock_.now() < t) {
    const Ticks next = pit_.next_request();
    if (next > t || !timer_interrupt_can_be_taken()) {
      // Nothing can run before t (or the request cannot be taken): the requests on the way merge
      // at the controller, so one step to t is the same as going request by request.
      clock_.advance_to(t);
      update_hardware();
      return;
    }
    // With t = 1000 and a request due at 400, the clock stops at 400 and the handler runs there.
    // If it leaves the clock at 450, the loop looks for the next request from there; if at 1100,
    // the wait is over.
    clock_.advance_to(next);
    update_hardware();
  }
}

// --- DosPlatform --------------------------------------------------------------------------------

void Pc::copy(FarPtr dst, FarPtr src, uint16_t n) {
  // Bytes go in ascending order, so with dst one byte above src the first byte is repeated through
  // the whole range.
  for (uint16_t i = 0; i < n; ++i) {
    memory_.write(dst, memory_.read(src));
    dst = dst.offset_by(1);
    src = src.offset_by(1);
  }
}

// The returned word holds the earlier interrupt flag, so pairs can nest: an inner restore_flags
// leaves interrupts off if they were off before.
uint16_t Pc::save_flags_and_disable() {
  Registers& regs = cpu_.registers();
  const uint16_t saved = static_cast<uint16_t>(regs.flags | kFlagsFixed);
  regs.flags = static_cast<uint16_t>(regs.flags & ~kFlagInterrupt);
  return saved;
}

void Pc::restore_flags(uint16_t saved) {
  cpu_.registers().flags = static_cast<uint16_t>(saved | kFlagsFixed);
  // A request that arrived while interrupts were off can be taken here, before the caller goes on.
  cpu_.deliver_pending_interrupts();
}

void Pc::disable_interrupts() {
  Registers& regs = cpu_.registers();
  regs.flags = static_cast<uint16_t>(regs.flags & ~kFlagInterrupt);
}

void Pc::enable_interrupts() {
  Registers& regs = cpu_.registers();
  regs.flags = static_cast<uint16_t>(regs.flags | kFlagInterrupt);
  cpu_.deliver_pending_interrupts();
}

void Pc::define_routine(FarPtr at, Routine routine) {
  cpu_.define_routine(at, std::move(routine));
}

Registers Pc::call_dos(const Registers& request) {
  Registers& regs = cpu_.registers();
  const Registers saved = regs;
  regs = request;
  cpu_.interrupt(BootDos::kServiceVector);
  const Registers answer = regs;
  regs = saved;
  return answer;
}

FarPtr Pc::get_vector(uint8_t number) {
  // Starting from the current registers keeps SS:SP on the running code's stack for the call.
  Registers request = cpu_.registers();
  request.set_ah(kDosGetVector);
  request.set_al(number);
  const Registers answer = call_dos(request);
  return FarPtr{answer.es, answer.bx};
}

void Pc::set_vector(uint8_t number, FarPtr handler) {
  Registers request = cpu_.registers();
  request.set_ah(kDosSetVector);
  request.set_al(number);
  request.ds = handler.seg;
  request.dx = handler.off;
  call_dos(request);
}

void Pc::stay_resident(uint8_t exit_code, uint16_t paragraphs) {
  Registers request = cpu_.registers();
  request.set_ah(kDosStayResident);
  request.set_al(exit_code);
  request.dx = paragraphs;
  call_dos(request);
}

}  // namespace fmres::platform
