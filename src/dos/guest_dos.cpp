#include "dos/guest_dos.h"

#include <unistd.h>

#include <utility>

#include "dos/dos_tables.h"
#include "dos/guest_dos_state.h"
#include "dos/program_file.h"
#include "dos/service_time.h"
#include "platform/devices/machine_fault.h"
#include "platform/firmware/boot_dos.h"
#include "platform/firmware/psp.h"

namespace fmres::dos {

namespace {
constexpr uint8_t kDivideErrorVector = 0x00;
constexpr uint8_t kVideoVector = 0x10;
constexpr uint8_t kEquipmentVector = 0x11;
constexpr uint8_t kMemorySizeVector = 0x12;
constexpr uint8_t kKeyboardVector = 0x16;
constexpr uint8_t kTimeOfDayVector = 0x1A;
constexpr uint8_t kTerminateVector = 0x20;
constexpr uint8_t kDosVector = platform::BootDos::kServiceVector;  // INT 21h
constexpr uint8_t kDiskVector = 0x13;
constexpr uint8_t kSerialVector = 0x14;
constexpr uint8_t kSystemVector = 0x15;
constexpr uint8_t kPrinterVector = 0x17;
using platform::kCriticalErrorVector;
using platform::kCtrlBreakVector;
constexpr uint8_t kAbsoluteReadVector = 0x25;
constexpr uint8_t kAbsoluteWriteVector = 0x26;
constexpr uint8_t kKeepVector = 0x27;
constexpr uint8_t kFastOutputVector = 0x29;
constexpr uint8_t kMultiplexVector = 0x2F;
constexpr uint8_t kMouseVector = 0x33;
constexpr uint8_t kCtrlC = 0x03;
// Where a program's INT 23h handler returns to (DOS code in the DOS area), and the stack pointer
// its IRET leaves there. An IRET, or a RETF with the carry clear (its flags word dropped), makes
// the call again with the registers the handler left and returns to the caller with its result;
// a RETF with the carry set ends the program through DOS's own INT 23h routine.
constexpr platform::FarPtr kCtrlCReturnSp{0x0070, 0x003E};
constexpr platform::FarPtr kCtrlCReturn{0x0070, 0x0040};
constexpr uint8_t kCtrlCReturnCode[] = {
    0x72, 0x10,                    //        jc carry
    0x2E, 0x3B, 0x26, 0x3E, 0x00,  //        cmp sp, [cs:003Eh]
    0x74, 0x04,                    //        je again
    0x83, 0xC4, 0x02,              //        add sp, 2        ; RETF: its flags word
    0xFB,                          //        sti
    0xCD, 0x21,                    // again: int 21h
    0xCA, 0x02, 0x00,              //        retf 2           ; the call's flags stay
    0x2E, 0x3B, 0x26, 0x3E, 0x00,  // carry: cmp sp, [cs:003Eh]
    0x74, 0xF4,                    //        je again         ; IRET with the caller's carry
    0x83, 0xC4, 0x02,              //        add sp, 2
    0x9C,                          //        pushf
    0x9A, 0x1C, 0x00, 0x70, 0x00,  //        call far 0070:001C ; INT 23h's own routine
};
static_assert(GuestDos::kCtrlBreakEntry == platform::FarPtr{0x0070, 0x001C} &&
              kCtrlCReturnSp == platform::FarPtr{0x0070, 0x003E});
}  // namespace

// --- GuestDos
// -------------------------------------------------------------------------------------

GuestDos::GuestDos(platform::Pc& pc, GuestDosOptions options)
    : state_(std::make_unique<GuestDosState>(pc, std::move(options))) {}
GuestDos::~GuestDos() = default;

void GuestDos::install() {
  state_->install();
}

void GuestDos::load(const std::filesystem::path& program, std::span<const std::string> args) {
  std::vector<uint8_t> image;
  try {
    image = read_program_file(program, state_->free_program_bytes());
  } catch (const LoadError& e) {
    throw LoadError(program.string() + ": " + e.what(), e.error());
  }
  std::string name = program.filename().string();
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  try {
    state_->load_image(image, name, args);
  } catch (const LoadError& e) {
    throw LoadError(program.string() + ": " + e.what(), e.error());
  }
}

void GuestDos::load_image(std::span<const uint8_t> image, std::string_view name,
                          std::span<const std::string> args) {
  state_->load_image(image, name, args);
}

void GuestDos::set_on_exit(std::function<void()> on_exit) {
  state_->on_exit = std::move(on_exit);
}
const std::optional<Exit>& GuestDos::exit() const {
  return state_->exit;
}
uint16_t GuestDos::psp() const {
  return state_->psp;
}

// --- State --------------------------------------------------------------------------------------

GuestDosState::GuestDosState(platform::Pc& pc, GuestDosOptions options)
    : pc_(pc),
      options_(std::move(options)),
      drive_(options_.drive, options_.read_only),
      quota_(options_.drive_limit),
      console_(options_.console),
      io_buffer_(0x10000) {}

GuestDosState::~GuestDosState() {
  close_all_files();
}

void GuestDosState::install() {
  struct Entry {
    platform::FarPtr at;
    uint8_t vector;
    void (GuestDosState::*routine)();
    platform::Ticks call_time;
  };
  const Entry entries[] = {
      {GuestDos::kDivideErrorEntry, kDivideErrorVector, &GuestDosState::divide_error, kDosCallTime},
      {GuestDos::kVideoEntry, kVideoVector, &GuestDosState::int10, kBiosCallTime},
      {GuestDos::kEquipmentEntry, kEquipmentVector, &GuestDosState::int11, kBiosCallTime},
      {GuestDos::kMemorySizeEntry, kMemorySizeVector, &GuestDosState::int12, kBiosCallTime},
      {GuestDos::kKeyboardEntry, kKeyboardVector, &GuestDosState::int16, kBiosCallTime},
      {GuestDos::kTimeOfDayEntry, kTimeOfDayVector, &GuestDosState::int1a, kBiosCallTime},
      {GuestDos::kDos20Entry, kTerminateVector, &GuestDosState::int20, kDosCallTime},
      {GuestDos::kDos21Entry, kDosVector, &GuestDosState::int21, kDosCallTime},
      {GuestDos::kDiskEntry, kDiskVector, &GuestDosState::int13, kBiosCallTime},
      {GuestDos::kSerialEntry, kSerialVector, &GuestDosState::int14, kBiosCallTime},
      {GuestDos::kSystemEntry, kSystemVector, &GuestDosState::int15, kBiosCallTime},
      {GuestDos::kPrinterEntry, kPrinterVector, &GuestDosState::int17, kBiosCallTime},
      {GuestDos::kCtrlBreakEntry, kCtrlBreakVector, &GuestDosState::int23, kBiosCallTime},
      {GuestDos::kCriticalErrorEntry, kCriticalErrorVector, &GuestDosState::int24, kBiosCallTime},
      {GuestDos::kKeepEntry, kKeepVector, &GuestDosState::int27, kDosCallTime},
      {GuestDos::kFastOutputEntry, kFastOutputVector, &GuestDosState::int29, kBiosCallTime},
      {GuestDos::kMultiplexEntry, kMultiplexVector, &GuestDosState::int2f, kBiosCallTime},
      {GuestDos::kMouseEntry, kMouseVector, &GuestDosState::int33, kBiosCallTime},
  };
  for (const Entry& entry : entries) {
    pc_.define_routine(entry.at, [this, routine = entry.routine, call_time = entry.call_time] {
      charge(call_time);
      try {
        (this->*routine)();
      } catch (const LeaveService&) {
        // The program ended inside the service; there is nothing left to answer.
      }
      charge(drive_.take_entries_scanned() * kDirectoryEntryTime);
    });
    pc_.memory().set_interrupt_vector(entry.vector, entry.at);
  }
  // Absolute disk read and write: drive C: has no sectors to give, so both fail as for a drive
  // that does not answer (AH 80h, AL 02h "not ready"), returning with RETF as DOS does.
  static constexpr uint8_t kAbsoluteDiskFails[] = {0xB8, 0x02, 0x80,  // mov ax, 8002h
                                                   0xF9,              // stc
                                                   0xCB};             // retf
  pc_.memory().write_bytes(GuestDos::kAbsoluteDiskCode, kAbsoluteDiskFails);
  pc_.memory().set_interrupt_vector(kAbsoluteReadVector, GuestDos::kAbsoluteDiskCode);
  pc_.memory().set_interrupt_vector(kAbsoluteWriteVector, GuestDos::kAbsoluteDiskCode);
  pc_.memory().write_bytes(kCtrlCReturn, kCtrlCReturnCode);
  fill_unused_vectors();
  // BIOS data: equipment (80x25 colour), 640 KiB, video mode 3 with 80 columns, cursor at 0,0.
  platform::Memory& memory = pc_.memory();
  memory.write_word(platform::kEquipmentList, 0x0020);
  memory.write_word(platform::kMemorySizeKiB, platform::kConventionalMemoryKiB);
  memory.write(platform::kVideoMode, 0x03);
  memory.write_word(platform::kScreenColumns, 80);
  memory.write_word(platform::kCursorPosition, 0x0000);
  memory.write(platform::kScreenLastRow, 24);
  arena_.emplace(memory, pc_.boot_dos().first_free_paragraph(), platform::BootDos::kArenaEnd);
  tables::write(memory, {platform::BootDos::kArenaStart, pc_.boot_dos().first_free_paragraph(),
                         quota_.free_space()});
  handles_[0] = {HandleKind::kCon, -1, 0};
  handles_[1] = {HandleKind::kCon, -1, 1};
  handles_[2] = {HandleKind::kCon, -1, 1};
  handles_[3] = {HandleKind::kNul, -1, 2};
  handles_[4] = {HandleKind::kNul, -1, 2};
}

void GuestDosState::charge(platform::Ticks ticks) {
  platform::X86Core* core = pc_.guest_cpu();
  if (core != nullptr && ticks != 0) core->charge(ticks);
}

void GuestDosState::charge_bytes(uint64_t bytes) {
  charge(bytes * kByteTime);
}

void GuestDosState::set_stacked_flag(uint16_t flag, bool on) {
  const platform::Registers& r = regs();
  const platform::FarPtr image{r.ss, static_cast<uint16_t>(r.sp + 4)};
  uint16_t flags = pc_.memory().read_word(image);
  flags = static_cast<uint16_t>(on ? (flags | flag) : (flags & ~flag));
  pc_.memory().write_word(image, flags);
}

void GuestDosState::fail(DosError error) {
  last_error_ = error;
  regs().ax = static_cast<uint16_t>(error);
  set_stacked_flag(platform::kFlagCarry, true);
}

void GuestDosState::note_once(const std::string& what) {
  if (!noted_.insert(what).second) return;
  if (options_.diagnostics) options_.diagnostics(what);
}

std::optional<uint16_t> GuestDosState::poll_key() {
  if (options_.keys == nullptr) return std::nullopt;
  return options_.keys->peek(pc_.now());
}

std::optional<uint16_t> GuestDosState::wait_key(bool remove) {
  // The routine waits with interrupts enabled, so the timer, the driver and any handler the
  // program hooked keep running; its IRET gives the caller back its own flag.
  pc_.enable_interrupts();
  for (;;) {
    if (const std::optional<uint16_t> key = poll_key()) {
      if (remove) options_.keys->take();
      return key;
    }
    if (exit || pc_.now() >= options_.cap) return std::nullopt;
    platform::Ticks next =
        options_.keys != nullptr ? options_.keys->next_key_time() : platform::Pc::kNever;
    if (next == platform::Pc::kNever || next <= pc_.now()) {
      next = pc_.now() + options_.key_poll_interval;
    }
    pc_.wait_until(std::min(next, options_.cap));
  }
}

std::optional<uint8_t> GuestDosState::read_console_char() {
  if (pending_scan_code_) {
    const uint8_t scan = *pending_scan_code_;
    pending_scan_code_.reset();
    return scan;
  }
  const std::optional<uint16_t> key = wait_key(true);
  if (!key) return std::nullopt;
  const auto ascii = static_cast<uint8_t>(*key);
  if (ascii == 0 || ascii == 0xE0) pending_scan_code_ = static_cast<uint8_t>(*key >> 8);
  return ascii == 0xE0 ? uint8_t{0} : ascii;
}

std::optional<uint8_t> GuestDosState::read_console_char_checked() {
  const std::optional<uint8_t> c = read_console_char();
  if (c == kCtrlC) ctrl_c();
  return c;
}

void GuestDosState::ctrl_c() {
  console_write("^C\r\n");
  platform::Memory& memory = pc_.memory();
  const platform::FarPtr handler = memory.interrupt_vector(kCtrlBreakVector);
  if (handler == GuestDos::kCtrlBreakEntry) {
    end_program(Exit::Reason::kCtrlBreak, 0);
    throw LeaveService{};
  }
  // The handler's IRET leads into the stub with the caller's flags, and the stub's RETF 2 back to
  // the caller; the stub tells an IRET from a RETF by the stack pointer the IRET leaves.
  platform::Registers& r = regs();
  r = call_registers_;
  const uint16_t caller_flags = memory.read_word({r.ss, static_cast<uint16_t>(r.sp + 4)});
  memory.write_word(kCtrlCReturnSp, r.sp);
  platform::Cpu& cpu = pc_.cpu_state();
  cpu.push(caller_flags);
  cpu.push(kCtrlCReturn.seg);
  cpu.push(kCtrlCReturn.off);
  cpu.push(static_cast<uint16_t>(caller_flags & ~(platform::kFlagInterrupt | platform::kFlagTrap)));
  cpu.push(handler.seg);
  cpu.push(handler.off);
  throw LeaveService{};
}

void GuestDosState::int23() {
  // DOS's default handler: the program ends.
  end_program(Exit::Reason::kCtrlBreak, 0);
}

void GuestDosState::int24() {
  // A critical error fails the call (AL = 3), as DOS's default handler answers "Fail".
  regs().set_al(3);
}

void GuestDosState::end_program(Exit::Reason reason, uint8_t code, uint16_t keep) {
  if (exit) return;
  if (!parents_.empty()) return end_child(reason, code, keep);
  console_.flush();
  close_all_files();
  exit = Exit{reason, code};
  if (arena_ && psp != 0) {
    if (reason == Exit::Reason::kStayedResident) {
      // The program keeps what it asked for, as DOS keeps it.
      arena_->resize(psp, std::max(keep, kMinResidentParagraphs));
    } else {
      arena_->free_all_of(psp);
    }
  }
  if (on_exit) on_exit();
}

void GuestDosState::int20() {
  end_program(Exit::Reason::kExited, 0);
}

void GuestDosState::int27() {
  // Stays resident with the bytes up to CS:DX (CS the PSP), whole paragraphs.
  end_program(Exit::Reason::kStayedResident, 0, static_cast<uint16_t>((regs().dx + 15u) / 16u));
}

void GuestDosState::divide_error() {
  console_write("\r\nDivide overflow\r\n");
  end_program(Exit::Reason::kDivideOverflow, 0);
}

std::string GuestDosState::read_string(platform::FarPtr at, std::size_t max) const {
  std::string text;
  for (std::size_t i = 0; i < max; ++i) {
    const auto c = static_cast<char>(pc_.memory().read(at.offset_by(static_cast<int32_t>(i))));
    if (c == '\0') return text;
    text += c;
  }
  text += '?';  // longer than any path DOS takes: the caller's parse refuses it
  return text;
}

ParsedPath GuestDosState::guest_path(platform::FarPtr at, PathRequest request) const {
  return parse_guest_path(read_string(at, kMaxPathLength + 1), cwd_, request);
}

}  // namespace fmres::dos
