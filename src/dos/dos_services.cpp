// INT 21h: console, drive and directory, vectors, DTA, date and time, version, memory, exit.
// File functions are in dos_files.cpp.
#include <algorithm>
#include <utility>

#include "dos/calendar.h"
#include "dos/dos_tables.h"
#include "dos/extended_error.h"
#include "dos/guest_dos_state.h"
#include "platform/devices/machine_fault.h"
#include "platform/firmware/psp.h"

namespace fmres::dos {

namespace {
// The current directory as 47h gives it (no drive, no leading backslash) and its NUL fit the
// caller's 64 bytes.
constexpr std::size_t kMaxDirectoryText = 63;
constexpr uint16_t kInvalidDrive = 0xFFFF;         // 36h's answer for a drive that is not there
constexpr uint64_t kHundredthsPerDay = 8'640'000;  // 24 h in 1/100 s (fits in 32 bits)
constexpr uint8_t kDrivesInSystem = 3;             // A:, B:, C: as LASTDRIVE reports them
constexpr uint8_t kDriveC = 2;
}  // namespace

void GuestDosState::int21() {
  platform::Registers& r = regs();
  // A call made while this one waits (from a handler the program hooked) has registers of its
  // own.
  struct Keep {
    platform::Registers& kept;
    platform::Registers saved;
    ~Keep() { kept = saved; }
  } keep{call_registers_, std::exchange(call_registers_, r)};
  const uint8_t function = r.ah();
  switch (function) {
    case 0x00:  // terminate (CS = PSP)
      end_program(Exit::Reason::kExited, 0);
      return;
    case 0x01:
    case 0x02:
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0B:
      console_function(function);
      return;
    case 0x0A:
      buffered_input();
      return;
    case 0x0E:  // select drive: C: is the only one; AL = drives in the system
      r.set_al(kDrivesInSystem);
      return;
    case 0x19:  // current drive
      r.set_al(kDriveC);
      return;
    case 0x1A:
      dta_ = platform::FarPtr{r.ds, r.dx};
      return;
    case 0x25:
      pc_.memory().set_interrupt_vector(r.al(), platform::FarPtr{r.ds, r.dx});
      return;
    case 0x2A: {  // date: the machine's calendar starts on Tuesday 1 January 1980 at power-on
      const Date date = date_from_days(today());
      r.cx = static_cast<uint16_t>(date.year);
      r.dx = static_cast<uint16_t>((date.month << 8) | date.day);
      r.set_al(static_cast<uint8_t>(date.weekday));
      return;
    }
    case 0x2B:
      set_date();
      return;
    case 0x2C: {  // time of day from the emulated clock (power-on is midnight)
      const uint64_t hundredths = pc_.now() * 100 / platform::kMasterHz % kHundredthsPerDay;
      const uint64_t seconds = hundredths / 100;
      r.cx = static_cast<uint16_t>(((seconds / 3600) << 8) | (seconds / 60 % 60));
      r.dx = static_cast<uint16_t>(((seconds % 60) << 8) | (hundredths % 100));
      return;
    }
    case 0x2F:
      r.es = dta_.seg;
      r.bx = dta_.off;
      return;
    case 0x30:  // DOS 5.0, OEM 0, no serial number
      r.ax = 0x0005;
      r.bx = 0;
      r.cx = 0;
      return;
    case 0x31:  // terminate and stay resident
      end_program(Exit::Reason::kStayedResident, r.al(), r.dx);
      return;
    case 0x33:
      switch (r.al()) {
        case 0x00:  // Ctrl-Break checking: reported off, settings accepted
          r.dx = static_cast<uint16_t>(r.dx & 0xFF00);
          return;
        case 0x05:  // the boot drive: C:
          r.dx = static_cast<uint16_t>((r.dx & 0xFF00) | (kDriveC + 1));
          return;
        case 0x06:  // the true version: 5.00, revision 0, DOS in low memory
          r.bx = 0x0005;
          r.dx = 0;
          return;
        default:
          return;
      }
    case 0x34:  // the InDOS flag
      r.es = tables::kInDos.seg;
      r.bx = tables::kInDos.off;
      return;
    case 0x35: {
      const platform::FarPtr vector = pc_.memory().interrupt_vector(r.al());
      r.es = vector.seg;
      r.bx = vector.off;
      return;
    }
    case 0x36:
      free_space();
      return;
    case 0x37:
      switch_character();
      return;
    case 0x38:
      country_info();
      return;
    case 0x39:
      make_directory();
      return;
    case 0x3A:
      remove_directory();
      return;
    case 0x3B:
      change_directory();
      return;
    case 0x43:
      file_attributes();
      return;
    case 0x47:
      current_directory();
      return;
    case 0x48:
    case 0x49:
    case 0x4A:
      memory_function(function);
      return;
    case 0x4B:
      exec();
      return;
    case 0x4C:
      end_program(Exit::Reason::kExited, r.al());
      return;
    case 0x4D:
      return_code();
      return;
    case 0x52:  // the list of lists; the word before it names the first memory control block
      r.es = tables::kListOfLists.seg;
      r.bx = tables::kListOfLists.off;
      return;
    case 0x58:
      allocation_strategy();
      return;
    case 0x59:
      extended_error();
      return;
    case 0x60:
      true_name();
      return;
    case 0x63:  // the double-byte character table: empty (AL = 0); the other functions are not
                // there without double-byte characters
      if (r.al() != 0) {
        r.set_al(0xFF);
        return;
      }
      r.ds = tables::kDbcsTable.seg;
      r.si = static_cast<uint16_t>(tables::kDbcsTable.off + 2);
      r.set_al(0);
      return;
    case 0x65:
      extended_country_info();
      return;
    case 0x66:
      code_page();
      return;
    case 0x71:  // long file names: DOS without them answers AX = 7100h and the carry
    case 0x73:  // FAT32: the same, as DOS 6 does
      last_error_ = DosError::kInvalidFunction;
      r.set_al(0);
      set_stacked_flag(platform::kFlagCarry, true);
      return;
    case 0x51:
    case 0x62:
      r.bx = psp;
      return;
    case 0x3C:
    case 0x3D:
    case 0x3E:
    case 0x3F:
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x44:
    case 0x4E:
    case 0x4F:
    case 0x56:
    case 0x57:
      file_function(function);
      return;
    default:
      note_once("INT 21h function " + platform::hex(function, 2) +
                "h is not provided (invalid function)");
      fail(DosError::kInvalidFunction);
      return;
  }
}

namespace {

std::string directory_text(std::span<const DirName> components) {
  std::string path;
  for (const DirName& part : components) {
    if (!path.empty()) path += '\\';
    path += display_name(part);
  }
  return path;
}

// DL names drive C: (0 is the default drive, which is C:).
bool names_drive_c(uint16_t dx) {
  return dx % 256 == 0 || dx % 256 == kDriveC + 1;
}

}  // namespace

void GuestDosState::change_directory() {
  const platform::Registers& r = regs();
  const ParsedPath parsed = guest_path({r.ds, r.dx}, {.wildcards = false, .directory = true});
  if (parsed.error != DosError::kNone) return fail(DosError::kPathNotFound);
  std::vector<DirName> target = parsed.path.directories;
  if (!parsed.path.is_root) target.push_back(parsed.path.name);
  // DOS keeps the current directory in 64 bytes; a deeper one cannot become current.
  if (directory_text(target).size() > kMaxDirectoryText) return fail(DosError::kPathNotFound);
  if (drive_.directory(target).error != DosError::kNone) return fail(DosError::kPathNotFound);
  cwd_ = std::move(target);
  tables::set_current_directory(pc_.memory(), "C:\\" + directory_text(cwd_));
  succeed();
}

void GuestDosState::current_directory() {
  // Into DS:SI, without the drive and the leading backslash.
  platform::Registers& r = regs();
  if (!names_drive_c(r.dx)) return fail(DosError::kInvalidDrive);
  std::string path = directory_text(cwd_);
  path.resize(std::min(path.size(), kMaxDirectoryText));  // change_directory keeps it so
  pc_.memory().write_bytes(
      {r.ds, r.si}, std::span(reinterpret_cast<const uint8_t*>(path.c_str()), path.size() + 1));
  r.ax = 0x0100;
  succeed();
}

void GuestDosState::free_space() {
  platform::Registers& r = regs();
  if (!names_drive_c(r.dx)) {
    r.ax = kInvalidDrive;
    return;
  }
  const DriveQuota::FreeSpace space = quota_.free_space();
  r.ax = space.sectors_per_cluster;
  r.bx = space.available_clusters;
  r.cx = space.bytes_per_sector;
  r.dx = space.total_clusters;
}

void GuestDosState::console_function(uint8_t function) {
  platform::Registers& r = regs();
  switch (function) {
    case 0x01: {  // read with echo
      const std::optional<uint8_t> c = read_console_char_checked();
      r.set_al(c.value_or(0));
      if (c && *c != 0) console_put(static_cast<char>(*c));
      return;
    }
    case 0x02:
      console_put(static_cast<char>(r.dx & 0xFF));
      r.set_al(static_cast<uint8_t>(r.dx));
      return;
    case 0x06:  // direct console I/O: DL = FFh reads without waiting (ZF set when no key)
      if ((r.dx & 0xFF) != 0xFF) {
        console_put(static_cast<char>(r.dx & 0xFF));
        r.set_al(static_cast<uint8_t>(r.dx));
        return;
      }
      if (pending_scan_code_ || poll_key()) {
        r.set_al(*read_console_char());
        set_stacked_flag(platform::kFlagZero, false);
      } else {
        r.set_al(0);
        set_stacked_flag(platform::kFlagZero, true);
      }
      return;
    case 0x07:  // read without echo; 08h also checks for Ctrl-C
      r.set_al(read_console_char().value_or(0));
      return;
    case 0x08:
      r.set_al(read_console_char_checked().value_or(0));
      return;
    case 0x09: {  // write a string ending in '$' (at most one segment)
      const platform::FarPtr at{r.ds, r.dx};
      std::string text;
      for (uint32_t i = 0; i < 0x10000; ++i) {
        const auto c = static_cast<char>(pc_.memory().read(at.offset_by(static_cast<int32_t>(i))));
        if (c == '$') break;
        text += c;
      }
      charge_bytes(text.size());
      console_write(text);
      r.set_al('$');
      return;
    }
    case 0x0B:  // input status
      r.set_al(pending_scan_code_ || poll_key() ? 0xFF : 0x00);
      return;
    default:
      return;
  }
}

void GuestDosState::buffered_input() {
  // DS:DX: maximum (with the CR), count typed, then the characters and a CR.
  const platform::Registers& r = regs();
  const platform::FarPtr buffer{r.ds, r.dx};
  platform::Memory& memory = pc_.memory();
  const uint8_t capacity = memory.read(buffer);
  if (capacity == 0) return;
  uint8_t count = 0;
  for (;;) {
    const std::optional<uint8_t> c = read_console_char();
    // Ctrl-C drops the line; if the program goes on, the call is made again.
    if (c == 0x03) ctrl_c();
    if (!c || *c == '\r') break;
    if (*c == 0) {  // extended keys are not part of a line
      read_console_char();
      continue;
    }
    if (*c == 0x08) {
      if (count > 0) {
        --count;
        console_write("\b \b");
      }
      continue;
    }
    if (count + 1 >= capacity) continue;  // full: DOS beeps and ignores the key
    memory.write(buffer.offset_by(2 + count), *c);
    ++count;
    console_put(static_cast<char>(*c));
  }
  memory.write(buffer.offset_by(2 + count), '\r');
  memory.write(buffer.offset_by(1), count);
  console_write("\r");
}

void GuestDosState::memory_function(uint8_t function) {
  platform::Registers& r = regs();
  if (!arena_) return fail(DosError::kArenaDestroyed);
  switch (function) {
    case 0x48: {
      const Arena::Result result = arena_->allocate(r.bx, psp != 0 ? psp : 8, fit_);
      if (result.error != DosError::kNone) {
        r.bx = result.largest;
        return fail(result.error);
      }
      r.ax = result.segment;
      return succeed();
    }
    case 0x49: {
      const DosError error = arena_->free(r.es);
      if (error != DosError::kNone) return fail(error);
      return succeed();
    }
    default: {
      const Arena::Result result = arena_->resize(r.es, r.bx);
      if (result.error != DosError::kNone) {
        r.bx = result.largest;
        return fail(result.error);
      }
      if (r.es == psp) {  // the PSP's word at 2 names the end of the program's memory
        pc_.memory().write_word({psp, platform::kPspMemoryEnd}, static_cast<uint16_t>(psp + r.bx));
      }
      return succeed();
    }
  }
}

int64_t GuestDosState::today() const {
  return static_cast<int64_t>(pc_.now() / (platform::kMasterHz * 86'400)) + date_offset_days_;
}

void GuestDosState::set_date() {
  // CX year, DH month, DL day: AL = 0 when DOS takes the date, FFh when it is no date it knows.
  platform::Registers& r = regs();
  const std::optional<int64_t> days = days_from_date(r.cx, r.dx >> 8, r.dx & 0xFF);
  if (!days) {
    r.set_al(0xFF);
    return;
  }
  date_offset_days_ += *days - today();
  r.set_al(0);
}

void GuestDosState::switch_character() {
  platform::Registers& r = regs();
  switch (r.al()) {
    case 0x00:
      r.dx = static_cast<uint16_t>((r.dx & 0xFF00) | switch_character_);
      r.set_al(0);
      return;
    case 0x01:
      switch_character_ = static_cast<uint8_t>(r.dx);
      r.set_al(0);
      return;
    case 0x02:  // devices are named without a \DEV\ before them
      r.dx = static_cast<uint16_t>(r.dx | 0x00FF);
      r.set_al(0);
      return;
    case 0x03:
      r.set_al(0);
      return;
    default:
      r.set_al(0xFF);
      return;
  }
}

void GuestDosState::allocation_strategy() {
  platform::Registers& r = regs();
  switch (r.al()) {
    case 0x00:
      r.ax = static_cast<uint16_t>(fit_);
      return succeed();
    case 0x01:  // the high-memory variants (40h, 80h) fall back to low memory: there is no other
      switch (r.bx & 0x3F) {
        case 0:
          fit_ = Arena::Fit::kFirst;
          return succeed();
        case 1:
          fit_ = Arena::Fit::kBest;
          return succeed();
        case 2:
          fit_ = Arena::Fit::kLast;
          return succeed();
        default:
          return fail(DosError::kInvalidFunction);
      }
    case 0x02:  // upper memory blocks: none to link
      r.set_al(0);
      return succeed();
    case 0x03:
      if (r.bx == 0) return succeed();
      return fail(DosError::kInvalidFunction);
    default:
      return fail(DosError::kInvalidFunction);
  }
}

void GuestDosState::extended_error() {
  platform::Registers& r = regs();
  const ExtendedError info = describe_error(last_error_);
  r.ax = static_cast<uint16_t>(last_error_);
  r.bx = static_cast<uint16_t>((info.error_class << 8) | info.action);
  r.cx = static_cast<uint16_t>((r.cx & 0x00FF) | (info.locus << 8));
}

std::string GuestDosState::canonical_name(const GuestPath& path) {
  if (path.device != Device::kNone) {
    const std::string name = display_name(path.name);
    return "C:/" + name.substr(0, name.find('.'));  // as DOS names a device
  }
  std::string text = "C:\\";
  for (const DirName& part : path.directories) {
    text += display_name(part);
    text += '\\';
  }
  if (path.is_root) return text;
  return text + display_name(path.name);
}

void GuestDosState::true_name() {
  // DS:SI to ES:DI (128 bytes): the path resolved against the current directory, wildcards
  // kept; nothing needs to exist. A directory may end in a backslash.
  platform::Registers& r = regs();
  const std::string text = read_string({r.ds, r.si}, kMaxPathLength + 1);
  ParsedPath parsed = parse_guest_path(text, cwd_, {.wildcards = true, .directory = false});
  if (parsed.error == DosError::kPathNotFound) {
    parsed = parse_guest_path(text, cwd_, {.wildcards = true, .directory = true});
  }
  if (parsed.error != DosError::kNone) {
    return fail(parsed.error == DosError::kAccessDenied ? DosError::kFileNotFound
                                                        : DosError::kPathNotFound);
  }
  const std::string name = canonical_name(parsed.path);
  pc_.memory().write_bytes(
      {r.es, r.di}, std::span(reinterpret_cast<const uint8_t*>(name.c_str()), name.size() + 1));
  succeed();
}

}  // namespace fmres::dos
