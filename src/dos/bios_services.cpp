// The BIOS services guest programs use: INT 10h teletype and cursor basics, INT 11h equipment,
// INT 12h memory size, INT 16h keyboard, INT 1Ah time of day. Their state lives in the BIOS data
// area, as on a PC, so programs that read it directly see the same values.
#include "dos/guest_dos_state.h"
#include "platform/devices/machine_fault.h"

namespace fmres::dos {

namespace {
using platform::kActivePage;
using platform::kCursorShape;
using platform::kShiftFlags;
using platform::kVideoMode;
constexpr platform::FarPtr kCursor = platform::kCursorPosition;
constexpr uint8_t kLastRow = 24;
constexpr uint8_t kLastColumn = 79;
}  // namespace

void GuestDosState::console_write(std::string_view text) {
  // The bell moves nothing and is not passed on to the host's console.
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\a') {
      move_cursor(text[i]);
      continue;
    }
    console_.write(text.substr(start, i - start));
    start = i + 1;
  }
  console_.write(text.substr(start));
}

void GuestDosState::move_cursor(char c) {
  platform::Memory& memory = pc_.memory();
  uint8_t column = memory.read(kCursor);
  uint8_t row = memory.read(kCursor.offset_by(1));
  switch (c) {
    case '\r':
      column = 0;
      break;
    case '\n':
      if (row < kLastRow) ++row;
      break;
    case '\b':
      if (column > 0) --column;
      break;
    case '\a':
      break;
    default:
      if (column == kLastColumn) {
        column = 0;
        if (row < kLastRow) ++row;
      } else {
        ++column;
      }
  }
  memory.write(kCursor, column);
  memory.write(kCursor.offset_by(1), row);
}

void GuestDosState::int10() {
  platform::Registers& r = regs();
  platform::Memory& memory = pc_.memory();
  switch (r.ah()) {
    case 0x00:  // set mode: the console has one; the cursor goes home
      memory.write(kVideoMode, static_cast<uint8_t>(r.al() & 0x7F));
      memory.write_word(kCursor, 0);
      return;
    case 0x01:
      memory.write_word(kCursorShape, r.cx);
      return;
    case 0x02:  // set cursor (page 0 only)
      memory.write(kCursor, static_cast<uint8_t>(r.dx));
      memory.write(kCursor.offset_by(1), static_cast<uint8_t>(r.dx >> 8));
      return;
    case 0x03:
      r.dx = static_cast<uint16_t>(memory.read(kCursor) | (memory.read(kCursor.offset_by(1)) << 8));
      r.cx = memory.read_word(kCursorShape);
      return;
    case 0x05:
      memory.write(kActivePage, 0);
      return;
    case 0x0E:
      console_put(static_cast<char>(r.al()));
      return;
    case 0x0F:
      r.set_al(memory.read(kVideoMode));
      r.set_ah(static_cast<uint8_t>(memory.read_word(platform::kScreenColumns)));
      r.bx = static_cast<uint16_t>(r.bx & 0x00FF);  // page 0
      return;
    default:
      note_once("INT 10h function " + platform::hex(r.ah(), 2) + "h is not provided (ignored)");
      return;
  }
}

void GuestDosState::int11() {
  regs().ax = pc_.memory().read_word(platform::kEquipmentList);
}

void GuestDosState::int12() {
  regs().ax = pc_.memory().read_word(platform::kMemorySizeKiB);
}

void GuestDosState::int16() {
  platform::Registers& r = regs();
  switch (r.ah()) {
    case 0x00:
    case 0x10: {  // wait for a key and take it
      r.ax = wait_key(true).value_or(0);
      return;
    }
    case 0x01:
    case 0x11: {  // is a key there? ZF clear and AX = key if so; the key stays
      const std::optional<uint16_t> key = poll_key();
      if (key) r.ax = *key;
      set_stacked_flag(platform::kFlagZero, !key.has_value());
      return;
    }
    case 0x02:
    case 0x12:
      r.set_al(pc_.memory().read(kShiftFlags));
      return;
    default:
      note_once("INT 16h function " + platform::hex(r.ah(), 2) + "h is not provided (ignored)");
      return;
  }
}

void GuestDosState::int1a() {
  platform::Registers& r = regs();
  platform::Memory& memory = pc_.memory();
  switch (r.ah()) {
    case 0x00: {  // tick count; AL says whether midnight passed since the last read
      const uint32_t count = memory.read_dword(platform::kTimeOfDay);
      r.cx = static_cast<uint16_t>(count >> 16);
      r.dx = static_cast<uint16_t>(count);
      r.set_al(memory.read(platform::kMidnightFlag));
      memory.write(platform::kMidnightFlag, 0);
      return;
    }
    case 0x01:
      memory.write_dword(platform::kTimeOfDay, (uint32_t{r.cx} << 16) | r.dx);
      memory.write(platform::kMidnightFlag, 0);
      return;
    default:  // no real-time clock
      note_once("INT 1Ah function " + platform::hex(r.ah(), 2) + "h is not provided (no clock)");
      set_stacked_flag(platform::kFlagCarry, true);
      return;
  }
}

}  // namespace fmres::dos
