// The adapter over libx86emu: the only source that includes its header.
//
// libx86emu calls back into C++ for every memory and port access and for interrupts. A C++
// exception must never unwind through its C frames: callbacks catch everything, stop the core and
// keep the exception, which is thrown again once x86emu_run has returned.
//
// Nested runs use the same core instance: a host routine entered from a trap is still inside
// x86emu_run's callback when it calls guest code, so the core's state is saved, the nested code
// runs to its return into the host-return stub, and the state is restored (the instruction count
// goes on). The library keeps no other per-run state, which tests/platform check.
#include "platform/x86/core.h"

#include <x86emu.h>
// x86emu.h defines these as macros; nothing else here may see them.
#undef u8
#undef u16
#undef u32
#undef u64
#undef s8
#undef s16
#undef s32
#undef s64

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/devices/memory.h"
#include "platform/x86/fetch_guard.h"

namespace fmres::platform {

namespace {

constexpr uint8_t kTrapStub[] = {0x0F, 0x0B, 0xCF};  // UD2 (into the host), IRET
// Video memory and the adapters' ROMs: no code runs there.
constexpr uint32_t kNoCodeStart = kConventionalMemoryBytes;
constexpr uint8_t kInvalidOpcode = 6;
constexpr uint8_t kDivideError = 0;
constexpr uint8_t kNop = 0x90;
// FLAGS bits 12-14, IOPL and NT: a 386 in real mode keeps what POPF loads there (bit 15 stays 0).
constexpr uint32_t kFlagsOf386 = 0x7000;
constexpr uint32_t kCr0ProtectionEnable = 1;

// The opcode of the instruction executed last and the byte after it, past any prefixes. The
// core keeps the instruction's bytes in instr_buf (its instr_len is not kept up to date).
std::pair<uint8_t, uint8_t> last_opcode(const unsigned char (&bytes)[32]) {
  for (std::size_t i = 0; i + 1 < sizeof bytes; ++i) {
    if (!is_instruction_prefix(bytes[i])) return {bytes[i], bytes[i + 1]};
  }
  return {0, 0};
}

const char* exception_name(uint8_t number) {
  switch (number) {
    case 1:
      return "debug exception";
    case 5:
      return "BOUND range exceeded";
    case 6:
      return "invalid opcode";
    case 7:
      return "no coprocessor (FPU instruction)";
    case 8:
      return "double fault";
    case 12:
      return "stack fault";
    case 13:
      return "general protection fault (a word access across offset FFFFh?)";
    default:
      return "CPU exception";
  }
}

unsigned access_bytes(unsigned type) {
  switch (type & 0xFF) {
    case X86EMU_MEMIO_16:
      return 2;
    case X86EMU_MEMIO_32:
      return 4;
    default:
      return 1;
  }
}

}  // namespace

struct X86Core::SavedState {
  x86emu_regs_t regs;
  uint64_t max_instr = 0;
  SliceEnd slice_end = SliceEnd::kNone;
  bool executing = false;
};

GuestFault::GuestFault(const std::string& reason, FarPtr at, std::vector<uint8_t> bytes)
    : MachineFault([&] {
        std::string text = reason;
        text += " at ";
        text += describe(at);
        text += " (bytes";
        for (uint8_t b : bytes) {
          text += ' ';
          text += hex(b, 2);
        }
        text += ')';
        return text;
      }()),
      reason_(reason),
      at_(at),
      bytes_(std::move(bytes)) {}

X86Core::X86Core(GuestBus& machine, Ticks instruction_time)
    : machine_(machine),
      instruction_time_(instruction_time),
      memory_(machine.guest_memory().data()),
      saved_(std::make_unique<SavedState[]>(kMaxGuestNesting)) {
  if (instruction_time_ == 0) throw MachineFault("instruction time must be at least 1 tick");
  // No I/O permission for the library's own port handler: every port goes through memio.
  emu_ = x86emu_new(X86EMU_PERM_RWX, 0);
  if (emu_ == nullptr) throw MachineFault("the x86 core could not be created");
  emu_->_private = this;
  x86emu_set_memio_handler(emu_, &X86Core::memio_callback);
  x86emu_set_intr_handler(emu_, &X86Core::interrupt_callback);
  return_sp_.reserve(kMaxGuestNesting);
  machine_.guest_memory().load_rom(Cpu::kHostReturn, kTrapStub);
  machine_.guest_cpu_state().attach_guest_code(this);
}

X86Core::~X86Core() {
  machine_.guest_cpu_state().attach_guest_code(nullptr);
  x86emu_done(emu_);
}

uint64_t X86Core::instructions() const {
  return emu_->x86.R_TSC;
}

void X86Core::routine_defined(FarPtr at) {
  machine_.guest_memory().load_rom(at, kTrapStub);
}

// --- Registers
// ------------------------------------------------------------------------------------

void X86Core::load_registers() {
  const Registers& r = machine_.guest_cpu_state().registers();
  auto& x = emu_->x86;
  x.R_AX = r.ax;
  x.R_BX = r.bx;
  x.R_CX = r.cx;
  x.R_DX = r.dx;
  x.R_SI = r.si;
  x.R_DI = r.di;
  x.R_BP = r.bp;
  x.R_SP = r.sp;
  x.R_EIP = r.ip;
  x.R_FLG = (x.R_FLG & 0xFFFF0000u) | (r.flags & 0x0FFFu) | F_ALWAYS_ON;
  x86emu_set_seg_register(emu_, x.R_CS_SEL, r.cs);
  x86emu_set_seg_register(emu_, x.R_DS_SEL, r.ds);
  x86emu_set_seg_register(emu_, x.R_ES_SEL, r.es);
  x86emu_set_seg_register(emu_, x.R_SS_SEL, r.ss);
}

void X86Core::store_registers() {
  Registers& r = machine_.guest_cpu_state().registers();
  const auto& x = emu_->x86;
  r.ax = x.R_AX;
  r.bx = x.R_BX;
  r.cx = x.R_CX;
  r.dx = x.R_DX;
  r.si = x.R_SI;
  r.di = x.R_DI;
  r.bp = x.R_BP;
  r.sp = x.R_SP;
  r.ip = x.R_IP;
  r.flags = static_cast<uint16_t>((x.R_FLG & 0x0FFFu) | kFlagsFixed);
  r.cs = x.R_CS;
  r.ds = x.R_DS;
  r.es = x.R_ES;
  r.ss = x.R_SS;
}

FarPtr X86Core::cs_ip() const {
  return FarPtr{emu_->x86.R_CS, emu_->x86.R_IP};
}

std::vector<uint8_t> X86Core::bytes_at(FarPtr at) const {
  std::vector<uint8_t> bytes(kFaultBytes);
  for (int i = 0; i < kFaultBytes; ++i) bytes[i] = machine_.guest_memory().read(at.offset_by(i));
  return bytes;
}

void X86Core::fault_here(const std::string& reason, FarPtr at) const {
  throw GuestFault(reason, at, bytes_at(at));
}

FarPtr X86Core::instruction_start() const {
  return FarPtr{emu_->x86.saved_cs, static_cast<uint16_t>(emu_->x86.saved_eip)};
}

// Returns the bytes the core gets instead of those fetched, if any. Rarely called: memio asks
// fetch_needs_inspection first.
std::optional<uint32_t> X86Core::guard_fetch(FarPtr start, uint16_t offset, unsigned bytes) {
  auto& x = emu_->x86;
  const FetchRegisters registers{x.R_EAX, x.R_ECX, x.R_EDX,
                                 x.R_ESI, x.R_EDI, (x.R_FLG & F_DF) != 0};
  // The instructions this slice has left, this one included: the steps a REP may take before
  // the next event.
  const uint64_t left = emu_->max_instr > x.R_TSC ? emu_->max_instr - x.R_TSC : 1;
  const auto steps_allowed = static_cast<uint32_t>(std::min<uint64_t>(left, UINT32_MAX));
  const FetchVerdict verdict =
      inspect_fetch(memory_, start, offset, bytes, registers, steps_allowed);
  switch (verdict.action) {
    case FetchVerdict::Action::kNone:
      return std::nullopt;
    case FetchVerdict::Action::kTooLong:
      // x86emu_stop abandons the instruction, as a fault must.
      record_fault("instruction longer than 15 bytes (a 386 refuses it)", start);
      return kNop * 0x01010101u;
    case FetchVerdict::Action::kDivideError:
      divide_error_ = start;
      end_slice_after_this_instruction();
      return kNop;
    case FetchVerdict::Action::kCheckProtectedMode:
      cr0_write_ = start;
      end_slice_after_this_instruction();
      return std::nullopt;
    case FetchVerdict::Action::kRepeat:
      start_repeat(start, verdict);
      return std::nullopt;
    case FetchVerdict::Action::kPushFlags: {
      const uint16_t size = verdict.operand32 ? 4 : 2;
      flags_push_at_ = FarPtr{x.R_SS, static_cast<uint16_t>(x.R_SP - size)}.linear();
      return std::nullopt;
    }
    case FetchVerdict::Action::kNotOnA386:
      return kTrapStub[1];
    case FetchVerdict::Action::kCoprocessor:
      if (!verdict.probe) {
        record_fault(std::string(verdict.mnemonic) + " (no coprocessor is fitted)", start);
        return kNop * 0x01010101u;
      }
      coprocessor_probe_end_ = start.offset_by(verdict.length);
      end_slice_after_this_instruction();
      return kNop;
  }
  return std::nullopt;
}

void X86Core::start_repeat(FarPtr start, const FetchVerdict& verdict) {
  auto& x = emu_->x86;
  if (verdict.steps == verdict.count && !verdict.compares) {
    // It will run every step before the next event: bill the steps past the first now and end
    // the slice that much sooner, so the instruction needs no second look.
    const uint32_t more = verdict.count - 1;
    extra_steps_ += more;
    emu_->max_instr = std::max<uint64_t>(emu_->max_instr - more, x.R_TSC + 1);
    return;
  }
  repeat_cut_ = RepeatCut{start,
                          verdict.count - verdict.steps,
                          verdict.steps,
                          verdict.address32,
                          verdict.at_segment_end,
                          verdict.compares,
                          verdict.ends_on_zero};
  set_repeat_count(verdict.steps, verdict.address32);
  end_slice_after_this_instruction();
}

uint32_t X86Core::repeat_count(bool address32) const {
  return address32 ? emu_->x86.R_ECX : emu_->x86.R_ECX & 0xFFFF;
}

void X86Core::set_repeat_count(uint32_t count, bool address32) {
  auto& ecx = emu_->x86.R_ECX;
  ecx = address32 ? count : (ecx & 0xFFFF0000u) | (count & 0xFFFF);
}

void X86Core::finish_cut_repeat() {
  const RepeatCut cut = *std::exchange(repeat_cut_, std::nullopt);
  auto& x = emu_->x86;
  const uint32_t left_in_cut = repeat_count(cut.address32);
  const uint32_t ran = cut.steps - std::min(left_in_cut, cut.steps);
  if (ran > 1) extra_steps_ += ran - 1;  // the first step is the instruction's own time
  const bool ended_on_comparison =
      cut.compares && ran > 0 && ((x.R_FLG & F_ZF) != 0) == cut.ends_on_zero;
  const uint32_t left = left_in_cut + cut.steps_left;
  set_repeat_count(left, cut.address32);
  if (left == 0 || ended_on_comparison) return;
  if (cut.at_segment_end)
    fault_here("string instruction past offset FFFFh (a 386 stops it)", cut.at);
  x.R_EIP = cut.at.off;  // not done: it goes on from its first byte, as an interrupted REP does
}

// x86emu_stop from inside a fetch would abandon the instruction; the instruction budget lets it
// run to its end.
void X86Core::end_slice_after_this_instruction() {
  emu_->max_instr = emu_->x86.R_TSC + 1;
}

void X86Core::raise_pending_divide_error() {
  const FarPtr at = *std::exchange(divide_error_, std::nullopt);
  emu_->x86.R_EIP = at.off;  // a fault: the return address is the instruction itself
  last_divide_error_ = at;
  enter_vector(kDivideError);
}

void X86Core::record_fault(const std::string& reason, FarPtr at) {
  if (!fault_) fault_.emplace(reason, at, bytes_at(at));
  slice_end_ = SliceEnd::kFault;
  x86emu_stop(emu_);
}

// --- Callbacks
// ------------------------------------------------------------------------------------

unsigned X86Core::memio_callback(x86emu_s* emu, uint32_t addr, uint32_t* val, unsigned type) {
  return static_cast<X86Core*>(emu->_private)->memio(addr, val, type);
}

int X86Core::interrupt_callback(x86emu_s* emu, uint8_t number, unsigned type) {
  return static_cast<X86Core*>(emu->_private)->interrupt(number, type);
}

unsigned X86Core::memio(uint32_t addr, uint32_t* val, unsigned type) {
  const unsigned bytes = access_bytes(type);
  switch (type & ~0xFFu) {
    case X86EMU_MEMIO_X:
      if ((addr & kAddressMask) >= kNoCodeStart && (addr & kAddressMask) < kRomStart) {
        // The core decodes what it was given even when told the fetch failed: NOPs, so that
        // nothing runs but the fault, the same every time.
        *val = kNop * 0x01010101u;
        record_fault("jump into memory that holds no code", instruction_start());
        return 1;
      }
      {
        // Code is fetched at CS:IP, so the offset past the instruction's start is IP's distance
        // from it (16-bit, as IP wraps within the segment).
        const FarPtr start = instruction_start();
        const auto offset = static_cast<uint16_t>(addr - (uint32_t{start.seg} << 4) - start.off);
        if (fetch_needs_inspection(memory_, start, offset, bytes)) {
          if (const std::optional<uint32_t> instead = guard_fetch(start, offset, bytes)) {
            *val = *instead;
            return 0;
          }
        }
      }
      [[fallthrough]];
    case X86EMU_MEMIO_R: {
      uint32_t value = 0;
      for (unsigned i = 0; i < bytes; ++i)
        value |= uint32_t{memory_[(addr + i) & kAddressMask]} << (8 * i);
      *val = value;
      return 0;
    }
    case X86EMU_MEMIO_W:
      if (flags_push_at_ != kNoFlagsPush) [[unlikely]] {
        if ((addr & kAddressMask) == flags_push_at_)
          *val = (*val & ~kFlagsOf386) | (emu_->x86.R_FLG & kFlagsOf386);
        flags_push_at_ = kNoFlagsPush;
      }
      for (unsigned i = 0; i < bytes; ++i) {
        const uint32_t linear = (addr + i) & kAddressMask;
        if (linear < kRomStart) memory_[linear] = static_cast<uint8_t>(*val >> (8 * i));
      }
      return 0;
    case X86EMU_MEMIO_I:
    case X86EMU_MEMIO_O:
      try {
        port_access(addr, val, bytes, (type & ~0xFFu) == X86EMU_MEMIO_O);
      } catch (...) {
        error_ = std::current_exception();
        slice_end_ = SliceEnd::kFault;
        x86emu_stop(emu_);
      }
      return 0;
    default:
      return 1;
  }
}

void X86Core::port_access(uint32_t port, uint32_t* val, unsigned bytes, bool write) {
  sync_clock();
  // A word or dword access reaches 8-bit devices as consecutive byte accesses, low byte first.
  uint32_t value = write ? *val : 0;
  for (unsigned i = 0; i < bytes; ++i) {
    const auto at = static_cast<uint16_t>(port + i);
    if (write) {
      machine_.guest_port_write(at, static_cast<uint8_t>(value >> (8 * i)));
    } else {
      value |= uint32_t{machine_.guest_port_read(at)} << (8 * i);
    }
  }
  if (!write) *val = value;
}

int X86Core::interrupt(uint8_t number, unsigned type) {
  const FarPtr at = instruction_start();
  if (number == kDivideError && (type & INTR_MODE_RESTART) != 0) {
    // A divide error (the core reports it as a restartable software interrupt) goes through
    // vector 0 like on any PC; DOS's handler ends the program, a guest may hook it.
    last_divide_error_ = at;
    return 0;
  }
  if ((type & 0xFF) != INTR_TYPE_FAULT) return 0;  // INT n: through the vector table
  const bool trap_stub = number == kInvalidOpcode && memory_[at.linear()] == kTrapStub[0] &&
                         memory_[at.offset_by(1).linear()] == kTrapStub[1];
  try {
    if (trap_stub && at == Cpu::kHostReturn) {
      host_return(at);
      return 1;
    }
    if (trap_stub && machine_.guest_cpu_state().has_routine(at)) {
      enter_host_routine(at);
      return 1;
    }
  } catch (...) {
    error_ = std::current_exception();
    slice_end_ = SliceEnd::kFault;
    x86emu_stop(emu_);
    return 1;
  }
  if (number == kInvalidOpcode && program_handles(kInvalidOpcode)) {
    // The program's own handler decides (a CPU test skips the instruction and knows it has no
    // 486); without one there is nothing to go on to.
    invalid_opcode_ = at;
    x86emu_stop(emu_);
    return 1;
  }
  record_fault(exception_name(number), at);
  return 1;
}

bool X86Core::program_handles(uint8_t vector) const {
  const uint32_t handler = machine_.guest_memory().interrupt_vector(vector).linear();
  return handler != 0 && handler < kRomStart;
}

void X86Core::enter_host_routine(FarPtr at) {
  // The guest's INT (or PUSHF + CALL FAR) has pushed FLAGS, CS and IP; the routine sees the
  // registers as an interrupt routine does, CS:IP its own address.
  sync_clock();
  auto& x = emu_->x86;
  x.R_EIP = at.off;
  store_registers();
  executing_ = false;
  {
    struct Resume {
      bool& executing;
      ~Resume() { executing = true; }
    } resume{executing_};
    machine_.guest_cpu_state().run_routine_entered_by_guest(at);
  }
  load_registers();
  sync_clock();
  // The stub's UD2 and IRET are not the guest's instructions: they take no time.
  billed_instructions_ = std::max(billed_instructions_, uint64_t{x.R_TSC}) + 2;
  x.R_EIP = static_cast<uint16_t>(at.off + 2);  // on to the stub's IRET
  // The slice ends here: the routine may have reprogrammed the timer, ended an interrupt or
  // asked to stop, so the next boundary is decided afresh.
  slice_end_ = SliceEnd::kInterruptCheck;
  x86emu_stop(emu_);
}

void X86Core::host_return(FarPtr at) {
  if (return_sp_.empty() || emu_->x86.R_SP != return_sp_.back()) {
    record_fault("return to the host-return stub that no host call is waiting for", at);
    return;
  }
  sync_clock();
  billed_instructions_ = std::max(billed_instructions_, uint64_t{emu_->x86.R_TSC}) + 1;
  slice_end_ = SliceEnd::kHostReturn;
  x86emu_stop(emu_);
}

void X86Core::check_interrupts_at_boundary() {
  if (slice_end_ == SliceEnd::kNone) slice_end_ = SliceEnd::kInterruptCheck;
  x86emu_stop(emu_);
}

// --- Running
// ----------------------------------------------------------------------------------------

void X86Core::sync_clock() {
  const uint64_t executed = emu_->x86.R_TSC;
  uint64_t due = std::exchange(extra_steps_, 0);
  if (executed > billed_instructions_) {
    due += executed - billed_instructions_;
    billed_instructions_ = executed;
  }
  if (due != 0) machine_.advance_clock(due * instruction_time_);
}

void X86Core::charge(Ticks ticks) {
  sync_clock();
  const Ticks now = machine_.clock_now();
  if (now < cap_) machine_.advance_clock_to(now + std::min(ticks, cap_ - now));
}

uint64_t X86Core::budget_until(Ticks t) const {
  const Ticks now = machine_.clock_now();
  if (t <= now) return 1;
  return (t - now + instruction_time_ - 1) / instruction_time_;
}

// STI, MOV SS and POP SS hold off interrupts for one instruction, so that SS:SP can be loaded
// in two steps and STI; IRET (or STI; HLT) leaves no window.
bool X86Core::last_instruction_holds_off() const {
  const auto [opcode, modrm] = last_opcode(emu_->x86.instr_buf);
  if (opcode == 0xFB || opcode == 0x17) return true;
  return opcode == 0x8E && ((modrm >> 3) & 7) == 2;
}

void X86Core::deliver_interrupt_if_possible(bool& blocked) {
  blocked = false;
  if (!machine_.timer_interrupt_ready() || machine_.clock_now() >= machine_.interrupt_cutoff())
    return;
  auto& x = emu_->x86;
  if ((x.R_FLG & F_IF) == 0 || (!fresh_boundary_ && last_instruction_holds_off())) {
    blocked = true;  // step by step until the guest lets it in
    return;
  }
  const std::optional<uint8_t> vector =
      machine_.guest_cpu_state().interrupt_source()->acknowledge_interrupt();
  if (vector) enter_vector(*vector);
}

// Enters an interrupt as the CPU does: FLAGS, CS and IP pushed, IF and TF cleared, CS:IP loaded
// from the vector table.
void X86Core::enter_vector(uint8_t vector) {
  auto& x = emu_->x86;
  Memory& memory = machine_.guest_memory();
  auto push = [&](uint16_t value) {
    x.R_SP = static_cast<uint16_t>(x.R_SP - 2);
    memory.write_word(FarPtr{x.R_SS, x.R_SP}, value);
  };
  push(static_cast<uint16_t>(x.R_FLG));
  push(x.R_CS);
  push(x.R_IP);
  x.R_FLG &= ~static_cast<uint32_t>(F_IF | F_TF);
  const FarPtr target = memory.interrupt_vector(vector);
  x86emu_set_seg_register(emu_, x.R_CS_SEL, target.seg);
  x.R_EIP = target.off;
  fresh_boundary_ = true;  // the interrupt entry is not an instruction that holds anything off
}

void X86Core::halt() {
  auto& x = emu_->x86;
  const FarPtr after{x.R_CS, x.R_IP};
  if ((x.R_FLG & F_IF) == 0)
    fault_here("HLT with interrupts off (it never wakes)", after.offset_by(-1));
  Ticks wake = cap_;
  if (machine_.timer_interrupt_ready()) {
    wake = machine_.clock_now();
  } else if (machine_.timer_interrupt_accepted()) {
    wake = std::min(wake, machine_.next_timer_request());
  }
  // A pause that comes first cuts the wait short; the next run goes on halting.
  const Ticks pause = return_sp_.empty() ? pause_ : kNoPause;
  halted_ = pause < wake;
  machine_.advance_clock_to(std::min(wake, pause));
}

void X86Core::run_loop() {
  auto& x = emu_->x86;
  for (;;) {
    sync_clock();
    machine_.update_timer();
    if (stop_requested_) throw Stop{GuestRunResult::End::kStopped};
    if (interrupt_flag_ != nullptr && interrupt_flag_->load(std::memory_order_relaxed)) {
      throw Stop{GuestRunResult::End::kInterrupted};
    }
    if (machine_.clock_now() >= cap_) throw Stop{GuestRunResult::End::kCapReached};
    // Only between the program's own instructions: a nested run belongs to a host routine that
    // must finish first.
    const bool top_level = return_sp_.empty();
    if (top_level && machine_.clock_now() >= pause_) throw Stop{GuestRunResult::End::kPaused};
    if (halted_) {  // a HLT that a pause cut short
      halt();
      continue;
    }
    bool blocked = false;
    deliver_interrupt_if_possible(blocked);
    const Ticks next_event =
        std::min({machine_.next_timer_request(), cap_, top_level ? pause_ : kNoPause});
    emu_->max_instr = x.R_TSC + (blocked ? 1 : budget_until(next_event));
    slice_end_ = SliceEnd::kNone;
    executing_ = true;
    const uint64_t before = x.R_TSC;
    const unsigned result =
        x86emu_run(emu_, X86EMU_RUN_MAX_INSTR | X86EMU_RUN_NO_CODE | X86EMU_RUN_NO_EXEC);
    executing_ = false;
    if (x.R_TSC != before) fresh_boundary_ = false;
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    if (fault_) {
      GuestFault fault = std::move(*fault_);
      fault_.reset();
      divide_error_.reset();
      throw fault;
    }
    if (repeat_cut_) finish_cut_repeat();
    if (const std::optional<FarPtr> at = std::exchange(cr0_write_, std::nullopt);
        at && (x.R_CR0 & kCr0ProtectionEnable) != 0) {
      fault_here("switch to protected mode (programs run here in real mode: no DPMI, VCPI or XMS)",
                 *at);
    }
    flags_push_at_ = kNoFlagsPush;
    if (const std::optional<FarPtr> end = std::exchange(coprocessor_probe_end_, std::nullopt)) {
      x.R_EIP = end->off;  // the probe ran as a NOP for its opcode; its operand bytes are skipped
    }
    if (divide_error_) {
      raise_pending_divide_error();
      continue;
    }
    if (const std::optional<FarPtr> at = std::exchange(invalid_opcode_, std::nullopt)) {
      x.R_EIP = at->off;  // a fault: the return address is the instruction itself
      enter_vector(kInvalidOpcode);
      continue;
    }
    if (slice_end_ == SliceEnd::kHostReturn) {
      sync_clock();
      return;
    }
    const FarPtr at = instruction_start();
    if ((result & X86EMU_RUN_NO_EXEC) != 0) fault_here("jump into memory that holds no code", at);
    if ((result & X86EMU_RUN_NO_CODE) != 0) fault_here("no code (zeroed memory)", at);
    if (result == 0 && slice_end_ == SliceEnd::kNone && !stop_requested_ &&
        last_opcode(x.instr_buf).first == 0xF4) {
      sync_clock();
      halt();
    }
  }
}

void X86Core::run_until_host_return(uint16_t sp) {
  const int depth = static_cast<int>(return_sp_.size());
  if (depth == kMaxGuestNesting) {
    const Registers& r = machine_.guest_cpu_state().registers();
    throw MachineFault("guest code nested more than " + std::to_string(kMaxGuestNesting) +
                       " deep in host calls, entering " + describe(FarPtr{r.cs, r.ip}));
  }
  SavedState& saved = saved_[depth];
  saved.regs = emu_->x86;
  saved.max_instr = emu_->max_instr;
  saved.slice_end = slice_end_;
  saved.executing = executing_;
  return_sp_.push_back(sp);
  struct Restore {
    X86Core& core;
    SavedState& saved;
    ~Restore() {
      core.return_sp_.pop_back();
      core.emu_->x86 = saved.regs;  // the instruction count lives outside and goes on
      core.emu_->max_instr = saved.max_instr;
      core.slice_end_ = saved.slice_end;
      core.executing_ = saved.executing;
    }
  } restore{*this, saved};
  emu_->x86.intr_type = 0;  // the trap that led into the host is not pending in the nested run
  fresh_boundary_ = true;
  load_registers();
  run_loop();
  store_registers();
}

GuestRunResult X86Core::run(Ticks cap, Ticks pause) {
  cap_ = cap;
  pause_ = pause;
  stop_requested_ = false;
  error_ = nullptr;
  fault_.reset();
  divide_error_.reset();
  repeat_cut_.reset();
  cr0_write_.reset();
  coprocessor_probe_end_.reset();
  invalid_opcode_.reset();
  flags_push_at_ = kNoFlagsPush;
  load_registers();
  // A run that carries on after a pause keeps the boundary state (an STI just before the pause
  // still holds interrupts off for one instruction).
  if (!paused_) {
    fresh_boundary_ = true;
    halted_ = false;
  }
  paused_ = false;
  billed_instructions_ = std::max(billed_instructions_, uint64_t{emu_->x86.R_TSC});
  GuestRunResult result;
  try {
    run_loop();  // returns only through Stop: host_return faults at the top level
  } catch (const Stop& stop) {
    result.end = stop.end;
    paused_ = stop.end == GuestRunResult::End::kPaused;
  } catch (...) {
    store_registers();
    throw;
  }
  store_registers();
  result.instructions = emu_->x86.R_TSC;
  return result;
}

}  // namespace fmres::platform
