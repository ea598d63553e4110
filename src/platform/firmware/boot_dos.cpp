/*
 * Loads programs into a paragraph arena and serves their INT 21h calls from the CPU registers.
 * place() checks the fit and fills memory but leaves first_free_ alone; that moves when a client
 * is loaded or when the running program ends. stay_resident() and terminate() record the ending in
 * outcome_ and clear running_psp_, which is how load_program() learns what its entry routine did.
 * Both need a program made current by enter() and throw without one.
 */
#include "platform/firmware/boot_dos.h"

#include <string>

#include "platform/devices/machine_fault.h"
#include "platform/firmware/psp.h"

namespace fmres::platform {

namespace {
constexpr uint8_t kSetVector = 0x25;
constexpr uint8_t kStayResident = 0x31;
constexpr uint8_t kGetVector = 0x35;
constexpr uint8_t kTerminate = 0x4C;

constexpr uint32_t paragraphs_for(uint32_t bytes) {
  // Rounds up, so a partly used paragraph counts whole: 16 bytes need 1, 17 need 2.
  return (bytes + 15) / 16;
}
}  // namespace

BootDos::BootDos(Memory& memory, Cpu& cpu) : memory_(memory), cpu_(cpu) {}

void BootDos::install() {
  cpu_.define_routine(kServiceEntry, [this] { service(); });
  memory_.set_interrupt_vector(kServiceVector, kServiceEntry);
}

ProgramLayout BootDos::place(const ProgramImage& image, uint16_t& paragraphs) const {
  const uint32_t data_bytes = static_cast<uint32_t>(image.initialised_data.size()) +
                              image.zeroed_data_bytes + image.stack_bytes;
  // The total becomes SP in a 16-bit field, so 0xFFFF is the largest that fits; 0x10000 would turn
  // into 0.
  if (data_bytes > 0xFFFF) {
    throw MachineFault("program's data and stack need " + std::to_string(data_bytes) +
                       " bytes, more than its 64 KiB data segment holds");
  }
  const uint32_t code_paragraphs = paragraphs_for(image.code_bytes);
  const uint32_t needed = kPspParagraphs + code_paragraphs + paragraphs_for(data_bytes);
  if (first_free_ + needed > kArenaEnd) {
    throw MachineFault("DOS memory arena exhausted: program needs " + std::to_string(needed) +
                       " paragraphs at " + hex(first_free_, 4) + "h, " +
                       std::to_string(kArenaEnd - first_free_) + " are free");
  }
  paragraphs = static_cast<uint16_t>(needed);

  ProgramLayout layout;
  layout.psp = first_free_;
  layout.code_segment = static_cast<uint16_t>(first_free_ + kPspParagraphs);
  // With first_free_ 0x0100 and 0x123 code bytes (0x13 paragraphs), code starts at segment 0x0110
  // and data at 0x0123.
  layout.data_segment = static_cast<uint16_t>(layout.code_segment + code_paragraphs);
  layout.stack_top = static_cast<uint16_t>(data_bytes);

  // The resident driver and host clients read only the PSP's start: the end of the memory a
  // program may use. The guest DOS builds the rest of a PSP for the programs it loads.
  memory_.fill(FarPtr{layout.psp, 0}, needed * 16, 0);
  write_psp_start(memory_, layout.psp, kArenaEnd);
  memory_.write_bytes(FarPtr{layout.data_segment, 0}, image.initialised_data);
  return layout;
}

void BootDos::enter(const ProgramLayout& layout) {
  Registers& regs = cpu_.registers();
  regs = Registers{};
  regs.cs = layout.code_segment;
  regs.ds = layout.data_segment;
  regs.ss = layout.data_segment;
  regs.sp = layout.stack_top;
  regs.es = layout.psp;
  regs.flags = kFlagsFixed | kFlagInterrupt;
  running_psp_ = layout.psp;
  outcome_ = Outcome::kRunning;
}

ProgramLayout BootDos::load_program(const ProgramImage& image, const std::function<void()>& entry) {
  if (!entry) throw MachineFault("program loaded without an entry routine");
  uint16_t paragraphs = 0;
  const ProgramLayout layout = place(image, paragraphs);
  // Saved before enter() overwrites them. place() has already run, so an image that does not fit
  // throws with the CPU state untouched.
  const Registers parent = cpu_.registers();
  const uint16_t parent_psp = running_psp_;
  enter(layout);
  entry();
  const Outcome outcome = outcome_;
  // The local copy still says kRunning after this call, so a plain return also reaches the fault
  // below, with the arena already reset.
  if (outcome == Outcome::kRunning) terminate();  // returning from the entry ends the program
  cpu_.registers() = parent;
  running_psp_ = parent_psp;
  // A parent that is still running needs kRunning back; otherwise its own load_program() would
  // take this program's ending for the parent's.
  outcome_ = parent_psp != 0 ? Outcome::kRunning : outcome;
  if (outcome != Outcome::kStayedResident) {
    throw MachineFault("program at PSP " + hex(layout.psp, 4) +
                       "h exited without staying resident");
  }
  return layout;
}

ProgramLayout BootDos::load_client(const ProgramImage& image) {
  uint16_t paragraphs = 0;
  const ProgramLayout layout = place(image, paragraphs);
  // The client is still running when this function returns, so its paragraphs are claimed now
  // rather than at its end.
  first_free_ = static_cast<uint16_t>(first_free_ + paragraphs);
  enter(layout);
  return layout;
}

void BootDos::service() {
  Registers& regs = cpu_.registers();
  switch (regs.ah()) {
    case kSetVector:
      memory_.set_interrupt_vector(regs.al(), FarPtr{regs.ds, regs.dx});
      return;
    case kGetVector: {
      const FarPtr vector = memory_.interrupt_vector(regs.al());
      regs.es = vector.seg;
      regs.bx = vector.off;
      return;
    }
    case kStayResident:
      stay_resident(regs.dx);
      return;
    case kTerminate:
      terminate();
      return;
    default:
      throw MachineFault("INT 21h function " + hex(regs.ah(), 2) +
                         "h is not provided by this DOS (AX=" + hex(regs.ax, 4) + "h)");
  }
}

void BootDos::stay_resident(uint16_t paragraphs) {
  if (running_psp_ == 0) throw MachineFault("INT 21h function 31h: no program is running");
  if (uint32_t{running_psp_} + paragraphs > kArenaEnd) {
    throw MachineFault("INT 21h function 31h: program at PSP " + hex(running_psp_, 4) +
                       "h asks to keep " + std::to_string(paragraphs) +
                       " paragraphs, beyond the end of memory");
  }
  // The count starts at the PSP, not at the code: keeping 0x20 paragraphs from PSP 0x0100 makes
  // 0x0120 the next free one.
  first_free_ = static_cast<uint16_t>(running_psp_ + paragraphs);
  running_psp_ = 0;
  outcome_ = Outcome::kStayedResident;
}

void BootDos::terminate() {
  if (running_psp_ == 0) throw MachineFault("INT 21h function 4Ch: no program is running");
  // Gives back everything from the PSP up; for a client this undoes the advance made in
  // load_client().
  first_free_ = running_psp_;
  running_psp_ = 0;
  outcome_ = Outcome::kTerminated;
}

}  // namespace fmres::platform
