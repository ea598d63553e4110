// INT 21h: console, drive and directory, vectors, DTA, date and time, version, memory, exit.
// File functions are in dos_files.cpp.
#include <algorithm>
#include <utility>

#include "dos/guest_dos_state.h"
#include "platform/machine_fault.h"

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
      const uint64_t days = pc_.now() / (platform::kMasterHz * 86'400);
      // Civil date from days since 1980-01-01 (proleptic Gregorian).
      const int64_t z = static_cast<int64_t>(days) + 3652 + 719468;  // days since 0000-03-01
      const int64_t era = z / 146097;
      const int64_t doe = z - era * 146097;
      const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
      const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
      const int64_t mp = (5 * doy + 2) / 153;
      const int64_t day = doy - (153 * mp + 2) / 5 + 1;
      const int64_t month = mp < 10 ? mp + 3 : mp - 9;
      const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
      r.cx = static_cast<uint16_t>(year);
      r.dx = static_cast<uint16_t>((month << 8) | day);
      r.set_al(static_cast<uint8_t>((days + 2) % 7));  // 0 = Sunday
      return;
    }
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
    case 0x33:  // Ctrl-Break checking: reported off, settings accepted
      if (r.al() == 0) r.dx = static_cast<uint16_t>(r.dx & 0xFF00);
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
    case 0x3B:
      change_directory();
      return;
    case 0x47:
      current_directory();
      return;
    case 0x48:
    case 0x49:
    case 0x4A:
      memory_function(function);
      return;
    case 0x4C:
      end_program(Exit::Reason::kExited, r.al());
      return;
    case 0x4D:  // return code of the last child: no child has run
      r.ax = 0;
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
    case 0x43:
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
    if (c == 0x03) {  // Ctrl-C: the line is dropped and, if the program goes on, typed again
      ctrl_c();
      count = 0;
      continue;
    }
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
      const Arena::Result result = arena_->allocate(r.bx, psp != 0 ? psp : 8);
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
        pc_.memory().write_word({psp, 2}, static_cast<uint16_t>(psp + r.bx));
      }
      return succeed();
    }
  }
}

}  // namespace fmres::dos
