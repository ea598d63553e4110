// Programs that run programs: INT 21h 4B00h loads a child from drive C: and runs it while its
// parent waits in the call, 4B03h loads an overlay, 4Dh gives the last child's return code.
//
// The child runs as the program itself does, not nested inside its parent's call: DOS keeps the
// parent's state (its registers as at the call, PSP, handles, DTA) and the routine's IRET enters
// the child; when the child ends, the parent's registers come back and the routine's IRET returns
// from its 4B00h. So a child is paused, stopped and timed as any program is, and may end however
// a program ends, from inside a handler too. It inherits its parent's handles: its files are
// duplicates that share their positions, so what it closes stays open for the parent.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <string>

#include "dos/exe_image.h"
#include "dos/guest_dos_state.h"
#include "dos/program_file.h"
#include "platform/devices/machine_fault.h"
#include "platform/firmware/psp.h"

namespace fmres::dos {

namespace {

constexpr std::size_t kMaxEnvironmentBytes = 0x8000;  // DOS's 32 KiB
// 4Dh's AH: how the child ended.
constexpr uint8_t kEndedNormally = 0;
constexpr uint8_t kEndedByCtrlC = 1;
constexpr uint8_t kStayedResident = 3;

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() { ::close(fd_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<GuestDosState::NamedProgram> GuestDosState::open_named_program() {
  platform::Registers& r = regs();
  const ParsedPath parsed = guest_path({r.ds, r.dx}, {});
  DosError error = parsed.error;
  if (error == DosError::kNone && parsed.path.device != Device::kNone) {
    error = DosError::kAccessDenied;
  }
  if (error == DosError::kNone) {
    const Found<int> opened = drive_.open(parsed.path, 0);
    if (opened.error == DosError::kNone) return NamedProgram{opened.value, parsed.path};
    error = opened.error;
  }
  fail(error);
  return std::nullopt;
}

void GuestDosState::exec() {
  platform::Registers& r = regs();
  if (r.al() == 0x03) return load_overlay();
  if (r.al() != 0x00) {
    note_once("INT 21h function 4Bh subfunction " + platform::hex(r.al(), 2) +
              "h is not provided (invalid function)");
    return fail(DosError::kInvalidFunction);
  }
  if (parents_.size() == kMaxChildDepth) return fail(DosError::kInsufficientMemory);
  const std::optional<NamedProgram> program = open_named_program();
  if (!program) return;
  const OpenFile file(program->fd);

  // The environment: the one the parameter block names, or a copy of the parent's.
  platform::Memory& memory = pc_.memory();
  const platform::FarPtr block{r.es, r.bx};
  uint16_t source = memory.read_word(block);
  if (source == 0) source = memory.read_word({psp, platform::kPspEnvironment});
  std::string variables;
  for (;;) {
    if (variables.size() == kMaxEnvironmentBytes) return fail(DosError::kBadEnvironment);
    const auto c = static_cast<char>(
        memory.read(platform::FarPtr{source, static_cast<uint16_t>(variables.size())}));
    variables += c;
    // An empty string ends the variables.
    if (c == '\0' && (variables.size() == 1 || variables[variables.size() - 2] == '\0')) break;
  }
  uint16_t environment = 0;
  std::vector<uint8_t> image;
  try {
    environment = build_environment(variables, canonical_name(program->path));
    image = read_program_file(file.get(), free_program_bytes());
  } catch (const LoadError& e) {
    if (environment != 0) arena_->free(environment);
    return fail(e.error());
  }
  charge_bytes(image.size());

  // The child's handles: the parent's, each file a duplicate.
  std::array<Handle, kHandles> inherited = handles_;
  const auto close_inherited = [&inherited] {
    for (Handle& h : inherited) {
      if (h.kind == HandleKind::kFile && h.fd >= 0) ::close(h.fd);
    }
  };
  for (Handle& h : inherited) {
    if (h.kind != HandleKind::kFile) continue;
    h.fd = ::fcntl(h.fd, F_DUPFD_CLOEXEC, 0);
    if (h.fd < 0) {
      close_inherited();
      arena_->free(environment);
      return fail(DosError::kTooManyOpenFiles);
    }
  }

  const Parent parent{r, psp, handles_, dta_};
  uint16_t child = 0;
  try {
    child = place_program(image, display_name(program->path.name), environment);
  } catch (const LoadError& e) {
    regs() = parent.registers;
    close_inherited();
    arena_->free(environment);
    return fail(e.error());
  }
  // Its PSP: the command tail and the FCBs of the parameter block, and the parent's return
  // address as where it ends.
  std::array<uint8_t, platform::kPspCommandTailBytes> tail{};
  memory.read_bytes(memory.read_far_ptr(block.offset_by(2)), tail);
  build_psp(child, environment, tail, psp);
  std::array<uint8_t, 16> fcb{};
  memory.read_bytes(memory.read_far_ptr(block.offset_by(6)), fcb);
  memory.write_bytes({child, platform::kPspFirstFcb}, fcb);
  memory.read_bytes(memory.read_far_ptr(block.offset_by(10)), fcb);
  memory.write_bytes({child, platform::kPspSecondFcb}, fcb);
  const platform::Registers& caller = parent.registers;
  const platform::FarPtr return_address = memory.read_far_ptr({caller.ss, caller.sp});
  memory.write_far_ptr({child, platform::kPspTerminateAddress}, return_address);
  memory.set_interrupt_vector(platform::kTerminateAddressVector, return_address);
  memory.write_far_ptr({psp, platform::kPspCallerStack}, {caller.ss, caller.sp});

  parents_.push_back(parent);
  handles_ = inherited;
  psp = child;
  dta_ = {child, platform::kPspCommandTail};
  // The routine's IRET takes the child's entry from the child's stack; until then CS:IP stay the
  // routine's.
  platform::Cpu& cpu = pc_.cpu_state();
  platform::Registers& entry = regs();
  cpu.push(entry.flags);
  cpu.push(entry.cs);
  cpu.push(entry.ip);
  entry.cs = parent.registers.cs;
  entry.ip = parent.registers.ip;
}

void GuestDosState::end_child(Exit::Reason reason, uint8_t code, uint16_t keep) {
  close_all_files();  // its own and its duplicates; the parent's stay open
  platform::Memory& memory = pc_.memory();
  const uint16_t child = psp;
  // DOS puts back the vectors the child started with.
  memory.set_interrupt_vector(platform::kTerminateAddressVector,
                              memory.read_far_ptr({child, platform::kPspTerminateAddress}));
  memory.set_interrupt_vector(platform::kCtrlBreakVector,
                              memory.read_far_ptr({child, platform::kPspCtrlBreakAddress}));
  memory.set_interrupt_vector(platform::kCriticalErrorVector,
                              memory.read_far_ptr({child, platform::kPspCriticalErrorAddress}));
  uint8_t how = kEndedNormally;
  if (reason == Exit::Reason::kStayedResident) {
    arena_->resize(child, std::max(keep, kMinResidentParagraphs));
    how = kStayedResident;
  } else {
    arena_->free_all_of(child);
    if (reason != Exit::Reason::kExited) how = kEndedByCtrlC;  // Ctrl-C, divide overflow
  }
  child_return_code_ = static_cast<uint16_t>((how << 8) | code);
  const Parent parent = parents_.back();
  parents_.pop_back();
  psp = parent.psp;
  handles_ = parent.handles;
  dta_ = parent.dta;
  // The routine ending the child (INT 21h, 20h, 0, ...) keeps its own CS:IP until its IRET.
  platform::Registers& r = regs();
  const platform::FarPtr routine{r.cs, r.ip};
  r = parent.registers;
  r.cs = routine.seg;
  r.ip = routine.off;
  succeed();
}

void GuestDosState::return_code() {
  // Given once, as DOS gives it.
  regs().ax = std::exchange(child_return_code_, 0);
}

void GuestDosState::load_overlay() {
  // ES:BX: the segment to load at and the relocation factor. No PSP, no memory allocated: the
  // program loads into memory it holds.
  platform::Registers& r = regs();
  const std::optional<NamedProgram> program = open_named_program();
  if (!program) return;
  const OpenFile file(program->fd);
  platform::Memory& memory = pc_.memory();
  const uint16_t segment = memory.read_word({r.es, r.bx});
  const uint16_t factor = memory.read_word({r.es, static_cast<uint16_t>(r.bx + 2)});
  const uint32_t end = uint32_t{platform::BootDos::kArenaEnd} * 16;
  const uint32_t room = uint32_t{segment} * 16 < end ? end - uint32_t{segment} * 16 : 0;
  try {
    const std::vector<uint8_t> image = read_program_file(file.get(), room);
    charge_bytes(image.size());
    if (is_exe(image)) {
      const ExeImage exe = parse_exe(image);
      if (exe.load.size() > room) return fail(DosError::kInsufficientMemory);
      place_exe(memory, image, exe, segment, factor, end);
    } else {
      if (image.size() > room) return fail(DosError::kInsufficientMemory);
      memory.write_bytes({segment, 0}, image);
    }
  } catch (const LoadError& e) {
    return fail(e.error());
  }
  succeed();
}

}  // namespace fmres::dos
