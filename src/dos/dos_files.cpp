// INT 21h file functions over the sandboxed drive: handles (3Ch-3Fh, 40h, 42h, 44h, 57h), names
// (41h, 43h, 56h), directories (39h, 3Ah) and directory searches (4Eh, 4Fh).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "dos/guest_dos_state.h"
#include "platform/devices/machine_fault.h"

namespace fmres::dos {

namespace {

// Find first/next keep their place in the DTA's reserved bytes: a signature, the search slot
// and its serial (so that a slot since given to another search is not mistaken for this one),
// the attributes asked for, the pattern and the index of the next entry.
constexpr uint8_t kSearchSignature = 0xC3;
constexpr uint16_t kDtaSlot = 1;
constexpr uint16_t kDtaAttributes = 2;
constexpr uint16_t kDtaPattern = 3;  // 11 bytes
constexpr uint16_t kDtaIndex = 14;   // word
constexpr uint16_t kDtaSerial = 16;  // word
constexpr uint16_t kDtaFoundAttributes = 0x15;
constexpr uint16_t kDtaTime = 0x16;
constexpr uint16_t kDtaDate = 0x18;
constexpr uint16_t kDtaSize = 0x1A;
constexpr uint16_t kDtaName = 0x1E;  // 13 bytes
// Device information word of a file: not a device, drive C: (2) in the low bits.
constexpr uint16_t kFileOnDriveC = 0x0002;

}  // namespace

int GuestDosState::allocate_handle() const {
  for (std::size_t i = 0; i < kHandles; ++i) {
    if (handles_[i].kind == HandleKind::kClosed) return static_cast<int>(i);
  }
  return -1;
}

GuestDosState::Handle* GuestDosState::handle(uint16_t number) {
  if (number >= kHandles || handles_[number].kind == HandleKind::kClosed) return nullptr;
  return &handles_[number];
}

void GuestDosState::close_all_files() {
  for (Handle& h : handles_) {
    if (h.kind == HandleKind::kFile && h.fd >= 0) ::close(h.fd);
    if (h.kind == HandleKind::kFile) h = Handle{};
  }
}

void GuestDosState::file_function(uint8_t function) {
  platform::Registers& r = regs();
  switch (function) {
    case 0x3C:    // create
    case 0x3D: {  // open
      const ParsedPath parsed = guest_path({r.ds, r.dx}, {});
      if (parsed.error != DosError::kNone) return fail(parsed.error);
      const uint8_t access = function == 0x3C ? 2 : static_cast<uint8_t>(r.al() & 0x07);
      if (function == 0x3D && access > 2) return fail(DosError::kInvalidAccess);
      if (function == 0x3C && (r.cx & (kAttrVolume | kAttrDirectory)) != 0) {
        return fail(DosError::kAccessDenied);
      }
      const int number = allocate_handle();
      if (number < 0) return fail(DosError::kTooManyOpenFiles);
      Handle opened;
      opened.access = access;
      if (parsed.path.device != Device::kNone) {
        opened.kind = parsed.path.device == Device::kCon ? HandleKind::kCon : HandleKind::kNul;
      } else {
        const Found<int> fd =
            function == 0x3C ? drive_.create(parsed.path) : drive_.open(parsed.path, access);
        if (fd.error != DosError::kNone) return fail(fd.error);
        opened.kind = HandleKind::kFile;
        opened.fd = fd.value;
      }
      handles_[static_cast<std::size_t>(number)] = opened;
      r.ax = static_cast<uint16_t>(number);
      return succeed();
    }
    case 0x3E: {
      Handle* h = handle(r.bx);
      if (h == nullptr) return fail(DosError::kInvalidHandle);
      if (h->kind == HandleKind::kFile) ::close(h->fd);
      *h = Handle{};
      return succeed();
    }
    case 0x3F:
      read_handle();
      return;
    case 0x40:
      write_handle();
      return;
    case 0x41: {
      const ParsedPath parsed = guest_path({r.ds, r.dx}, {});
      if (parsed.error != DosError::kNone) return fail(parsed.error);
      if (parsed.path.device != Device::kNone) return fail(DosError::kAccessDenied);
      const DosError error = drive_.remove(parsed.path);
      if (error != DosError::kNone) return fail(error);
      return succeed();
    }
    case 0x42:
      lseek();
      return;
    case 0x44:
      handle_ioctl();
      return;
    case 0x4E:
      find_first();
      return;
    case 0x4F:
      find_next();
      return;
    case 0x56: {  // rename DS:DX to ES:DI
      const ParsedPath from = guest_path({r.ds, r.dx}, {});
      if (from.error != DosError::kNone) return fail(from.error);
      const ParsedPath to = guest_path({r.es, r.di}, {});
      if (to.error != DosError::kNone) return fail(to.error);
      if (from.path.device != Device::kNone || to.path.device != Device::kNone) {
        return fail(DosError::kAccessDenied);
      }
      const DosError error = drive_.rename(from.path, to.path);
      if (error != DosError::kNone) return fail(error);
      return succeed();
    }
    case 0x57:
      file_times();
      return;
    default:
      return fail(DosError::kInvalidFunction);
  }
}

void GuestDosState::file_attributes() {
  // AL = 0 gets, AL = 1 sets the attributes of DS:DX. The root answers as a directory.
  platform::Registers& r = regs();
  ParsedPath parsed = guest_path({r.ds, r.dx}, {});
  if (parsed.error == DosError::kPathNotFound && r.al() == 0) {
    const ParsedPath as_directory =
        guest_path({r.ds, r.dx}, {.wildcards = false, .directory = true});
    if (as_directory.error == DosError::kNone && as_directory.path.is_root) parsed = as_directory;
  }
  if (parsed.error != DosError::kNone) return fail(parsed.error);
  if (parsed.path.device != Device::kNone) return fail(DosError::kAccessDenied);
  if (r.al() == 0) {
    const Found<uint8_t> attributes = drive_.attributes(parsed.path);
    if (attributes.error != DosError::kNone) return fail(attributes.error);
    r.cx = attributes.value;
    return succeed();
  }
  if (r.al() != 1) return fail(DosError::kInvalidFunction);
  const DosError error = drive_.set_attributes(parsed.path, static_cast<uint8_t>(r.cx));
  if (error != DosError::kNone) return fail(error);
  succeed();
}

void GuestDosState::make_directory() {
  const platform::Registers& r = regs();
  const ParsedPath parsed = guest_path({r.ds, r.dx}, {});
  if (parsed.error != DosError::kNone) return fail(DosError::kPathNotFound);
  if (parsed.path.device != Device::kNone) return fail(DosError::kAccessDenied);
  if (drive_.read_only()) return fail(DosError::kAccessDenied);
  // A new directory takes a cluster of the drive's limit; a full drive refuses it as DOS does.
  if (!quota_.directory_fits()) return fail(DosError::kAccessDenied);
  const DosError error = drive_.make_directory(parsed.path);
  if (error != DosError::kNone) return fail(error);
  quota_.made_directory();
  succeed();
}

void GuestDosState::remove_directory() {
  const platform::Registers& r = regs();
  const ParsedPath parsed = guest_path({r.ds, r.dx}, {.wildcards = false, .directory = true});
  if (parsed.error != DosError::kNone) return fail(DosError::kPathNotFound);
  if (parsed.path.is_root) return fail(DosError::kAccessDenied);
  // The current directory, or one it lies in, is in use.
  std::vector<DirName> target = parsed.path.directories;
  target.push_back(parsed.path.name);
  if (cwd_.size() >= target.size() && std::equal(target.begin(), target.end(), cwd_.begin())) {
    return fail(DosError::kRemoveCurrentDirectory);
  }
  const DosError error = drive_.remove_directory(parsed.path);
  if (error != DosError::kNone) return fail(error);
  succeed();
}

void GuestDosState::read_handle() {
  platform::Registers& r = regs();
  Handle* h = handle(r.bx);
  if (h == nullptr) return fail(DosError::kInvalidHandle);
  if (h->access == 1) return fail(DosError::kAccessDenied);
  const platform::FarPtr buffer{r.ds, r.dx};
  const uint16_t wanted = r.cx;
  uint16_t got = 0;
  switch (h->kind) {
    case HandleKind::kNul:
      break;
    case HandleKind::kCon: {
      // A line from the keyboard, echoed, ending in CR LF (as much as fits is given).
      while (got < wanted) {
        const std::optional<uint8_t> c = read_console_char();
        // Ctrl-C drops the line so far; if the program goes on, the call is made again.
        if (c == 0x03) ctrl_c();
        if (!c) break;
        if (*c == 0) {
          read_console_char();
          continue;
        }
        if (*c == 0x08) {
          if (got > 0) {
            --got;
            console_write("\b \b");
          }
          continue;
        }
        if (*c == '\r') {
          console_write("\r\n");
          pc_.memory().write(buffer.offset_by(got++), '\r');
          if (got < wanted) pc_.memory().write(buffer.offset_by(got++), '\n');
          break;
        }
        if (*c == 0x1A) break;  // Ctrl-Z: end of file
        console_put(static_cast<char>(*c));
        pc_.memory().write(buffer.offset_by(got++), *c);
      }
      break;
    }
    case HandleKind::kFile: {
      const ssize_t n = ::read(h->fd, io_buffer_.data(), wanted);
      if (n < 0) return fail(DosError::kAccessDenied);
      got = static_cast<uint16_t>(n);
      for (uint16_t i = 0; i < got; ++i) pc_.memory().write(buffer.offset_by(i), io_buffer_[i]);
      break;
    }
    case HandleKind::kClosed:
      return fail(DosError::kInvalidHandle);
  }
  charge_bytes(got);
  r.ax = got;
  succeed();
}

void GuestDosState::write_handle() {
  platform::Registers& r = regs();
  Handle* h = handle(r.bx);
  if (h == nullptr) return fail(DosError::kInvalidHandle);
  if (h->access == 0 && h->kind == HandleKind::kFile) return fail(DosError::kAccessDenied);
  const platform::FarPtr buffer{r.ds, r.dx};
  const uint16_t count = r.cx;
  for (uint16_t i = 0; i < count; ++i) io_buffer_[i] = pc_.memory().read(buffer.offset_by(i));
  switch (h->kind) {
    case HandleKind::kCon:
      console_write(std::string_view(reinterpret_cast<const char*>(io_buffer_.data()), count));
      break;
    case HandleKind::kNul:
      break;
    case HandleKind::kFile: {
      const off_t position = ::lseek(h->fd, 0, SEEK_CUR);
      struct stat st {};
      if (position < 0 || ::fstat(h->fd, &st) != 0) return fail(DosError::kAccessDenied);
      const auto at = static_cast<uint64_t>(position);
      const auto size = static_cast<uint64_t>(st.st_size);
      if (count == 0) {
        // A write of 0 bytes sets the file's end at the position; growing it so is refused as a
        // full disk refuses it (nothing written, no error).
        if (at > size && quota_.writable(size, size, at - size) < at - size) {
          r.ax = 0;
          return succeed();
        }
        if (::ftruncate(h->fd, position) != 0) return fail(DosError::kAccessDenied);
        quota_.resized(size, at);
        r.ax = 0;
        return succeed();
      }
      // Past the drive's limit or DOS's largest file the write is cut short, as on a full disk:
      // DOS reports the bytes written, without an error.
      const auto allowed = static_cast<uint16_t>(quota_.writable(at, size, count));
      uint16_t done = 0;
      while (done < allowed) {
        const ssize_t n = ::write(h->fd, io_buffer_.data() + done, allowed - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the host's disk is full: DOS reports the bytes written
        done = static_cast<uint16_t>(done + n);
      }
      quota_.wrote(at, size, done);
      charge_bytes(done);
      r.ax = done;
      return succeed();
    }
    case HandleKind::kClosed:
      return fail(DosError::kInvalidHandle);
  }
  charge_bytes(count);
  r.ax = count;
  succeed();
}

void GuestDosState::lseek() {
  platform::Registers& r = regs();
  Handle* h = handle(r.bx);
  if (h == nullptr) return fail(DosError::kInvalidHandle);
  if (r.al() > 2) return fail(DosError::kInvalidFunction);
  if (h->kind != HandleKind::kFile) {  // devices stay at 0
    r.ax = 0;
    r.dx = 0;
    return succeed();
  }
  // CX:DX is a signed 32-bit distance from the start, the position or the end.
  const auto distance = static_cast<int32_t>((uint32_t{r.cx} << 16) | r.dx);
  const int whence = r.al() == 0 ? SEEK_SET : r.al() == 1 ? SEEK_CUR : SEEK_END;
  const off_t base = whence == SEEK_SET ? 0 : ::lseek(h->fd, 0, whence);
  const off_t target =
      r.al() == 0 ? static_cast<off_t>(static_cast<uint32_t>(distance)) : base + distance;
  if (base < 0 || target < 0 || target > 0xFFFFFFFFll) return fail(DosError::kSeekError);
  if (::lseek(h->fd, target, SEEK_SET) < 0) return fail(DosError::kSeekError);
  r.ax = static_cast<uint16_t>(target);
  r.dx = static_cast<uint16_t>(target >> 16);
  succeed();
}

void GuestDosState::handle_ioctl() {
  platform::Registers& r = regs();
  Handle* h = handle(r.bx);
  if (r.al() > 1) {
    note_once("INT 21h function 44h subfunction " + platform::hex(r.al(), 2) +
              "h is not provided (invalid function)");
    return fail(DosError::kInvalidFunction);
  }
  if (h == nullptr) return fail(DosError::kInvalidHandle);
  if (r.al() == 0) {
    switch (h->kind) {
      case HandleKind::kCon:  // a device; console input and output
        r.dx = 0x80D3;
        break;
      case HandleKind::kNul:
        r.dx = 0x8084;
        break;
      default:  // a file on drive C:
        r.dx = kFileOnDriveC;
        break;
    }
    return succeed();
  }
  if (h->kind == HandleKind::kFile) return fail(DosError::kInvalidFunction);
  succeed();  // setting a device's mode (raw/cooked) changes nothing here
}

void GuestDosState::file_times() {
  platform::Registers& r = regs();
  Handle* h = handle(r.bx);
  if (h == nullptr) return fail(DosError::kInvalidHandle);
  if (r.al() > 1) return fail(DosError::kInvalidFunction);
  if (h->kind != HandleKind::kFile) return fail(DosError::kInvalidHandle);
  if (r.al() == 0) {
    const DirEntry entry = Drive::describe(h->fd);
    r.cx = entry.time;
    r.dx = entry.date;
    return succeed();
  }
  if (drive_.read_only()) return fail(DosError::kAccessDenied);
  tm parts{};
  parts.tm_year = (r.dx >> 9) + 80;
  parts.tm_mon = ((r.dx >> 5) & 0x0F) - 1;
  parts.tm_mday = r.dx & 0x1F;
  parts.tm_hour = r.cx >> 11;
  parts.tm_min = (r.cx >> 5) & 0x3F;
  parts.tm_sec = (r.cx & 0x1F) * 2;
  const time_t when = timegm(&parts);
  const timespec times[2] = {{when, 0}, {when, 0}};
  if (::futimens(h->fd, times) != 0) return fail(DosError::kAccessDenied);
  succeed();
}

void GuestDosState::find_first() {
  platform::Registers& r = regs();
  const ParsedPath parsed = guest_path({r.ds, r.dx}, {.wildcards = true, .directory = false});
  if (parsed.error != DosError::kNone) {
    return fail(parsed.error == DosError::kAccessDenied ? DosError::kNoMoreFiles
                                                        : DosError::kPathNotFound);
  }
  const auto attributes = static_cast<uint8_t>(r.cx);
  Found<std::vector<DirEntry>> listed =
      drive_.list(parsed.path.directories, parsed.path.name, attributes);
  if (listed.error != DosError::kNone) return fail(DosError::kPathNotFound);
  // The listing is kept for find next, in the slot of a search that used this DTA before, else
  // in the oldest; its index in the DTA is a word, which bounds it.
  std::size_t slot = searches_.size();
  for (std::size_t i = 0; i < searches_.size(); ++i) {
    if (searches_[i].dta == dta_.linear() && !searches_[i].entries.empty()) slot = i;
  }
  if (slot == searches_.size()) {
    slot = next_search_;
    next_search_ = (next_search_ + 1) % searches_.size();
  }
  Search& search = searches_[slot];
  search.dta = dta_.linear();
  search.serial = ++search_serial_;
  search.entries = std::move(listed.value);
  if (search.entries.size() > kMaxSearchEntries) search.entries.resize(kMaxSearchEntries);
  platform::Memory& memory = pc_.memory();
  memory.write(dta_, kSearchSignature);
  memory.write(dta_.offset_by(kDtaSlot), static_cast<uint8_t>(slot));
  memory.write(dta_.offset_by(kDtaAttributes), attributes);
  for (std::size_t i = 0; i < 11; ++i) {
    memory.write(dta_.offset_by(static_cast<int32_t>(kDtaPattern + i)),
                 static_cast<uint8_t>(parsed.path.name[i]));
  }
  memory.write_word(dta_.offset_by(kDtaIndex), 0);
  memory.write_word(dta_.offset_by(kDtaSerial), search.serial);
  find_next();
}

void GuestDosState::find_next() {
  platform::Registers& r = regs();
  platform::Memory& memory = pc_.memory();
  if (memory.read(dta_) != kSearchSignature) return fail(DosError::kNoMoreFiles);
  const uint8_t slot = memory.read(dta_.offset_by(kDtaSlot));
  if (slot >= searches_.size()) return fail(DosError::kNoMoreFiles);
  Search& search = searches_[slot];
  if (search.serial != memory.read_word(dta_.offset_by(kDtaSerial))) {
    return fail(DosError::kNoMoreFiles);  // a search dropped for newer ones
  }
  const uint16_t index = memory.read_word(dta_.offset_by(kDtaIndex));
  if (index >= search.entries.size()) {
    search.entries = {};  // done with: its memory goes now
    return fail(DosError::kNoMoreFiles);
  }
  const DirEntry& entry = search.entries[index];
  memory.write_word(dta_.offset_by(kDtaIndex), static_cast<uint16_t>(index + 1));
  memory.write(dta_.offset_by(kDtaFoundAttributes), entry.attributes);
  memory.write_word(dta_.offset_by(kDtaTime), entry.time);
  memory.write_word(dta_.offset_by(kDtaDate), entry.date);
  memory.write_dword(dta_.offset_by(kDtaSize), entry.size);
  const std::string name = display_name(entry.name);
  for (std::size_t i = 0; i < 13; ++i) {
    memory.write(dta_.offset_by(static_cast<int32_t>(kDtaName + i)),
                 static_cast<uint8_t>(i < name.size() ? name[i] : '\0'));
  }
  r.ax = 0;
  succeed();
}

}  // namespace fmres::dos
