// What stands behind the vectors of a PC with no disk drive, serial port, printer or mouse the
// BIOS could see, and with nothing installed beside DOS and the driver: each call gets the answer
// such a PC gives (an error status, "not installed"), never a jump into the vector table. Programs
// probe these before they use them (is DPMI there, a mouse, XMS?) and go on when nothing is.
#include "dos/guest_dos_state.h"

namespace fmres::dos {

namespace {
using platform::kFloppyStatus;
using platform::kHardDiskStatus;
constexpr uint8_t kFirstHardDisk = 0x80;
constexpr uint8_t kDiskBadCommand = 0x01;          // INT 13h: invalid function or drive
constexpr uint8_t kSerialTimeOut = 0x80;           // INT 14h line status: nothing answered
constexpr uint8_t kPrinterTimeOutAndError = 0x09;  // INT 17h status: time-out, I/O error
constexpr uint8_t kSystemUnsupported = 0x86;       // INT 15h: function not supported
}  // namespace

void GuestDosState::fill_unused_vectors() {
  // F000:FF53 holds the IRET a PC BIOS leaves behind every vector nothing else takes; the
  // machine's INT 1Ch routine, which only returns, lives there.
  platform::Memory& memory = pc_.memory();
  for (unsigned vector = 0; vector < 256; ++vector) {
    const auto number = static_cast<uint8_t>(vector);
    if (memory.interrupt_vector(number).is_null()) {
      memory.set_interrupt_vector(number, platform::Bios::kUserTickHandler);
    }
  }
}

void GuestDosState::int13() {
  // Drive C: is DOS's, not the BIOS's: no drive answers here. Function 15h (disk type) says
  // "no such drive"; 01h gives the last status; everything else fails with "bad command".
  platform::Registers& r = regs();
  const platform::FarPtr status = (r.dx & 0xFF) >= kFirstHardDisk ? kHardDiskStatus : kFloppyStatus;
  if (r.ah() == 0x15) {
    r.set_ah(0);
    return succeed();
  }
  if (r.ah() == 0x01) {
    r.set_ah(pc_.memory().read(status));
    return set_stacked_flag(platform::kFlagCarry, r.ah() != 0);
  }
  pc_.memory().write(status, kDiskBadCommand);
  r.set_ah(kDiskBadCommand);
  set_stacked_flag(platform::kFlagCarry, true);
}

void GuestDosState::int14() {
  // No serial port: every function times out (line status bit 7), the modem status is empty.
  regs().ax = uint16_t{kSerialTimeOut} << 8;
}

void GuestDosState::int15() {
  platform::Registers& r = regs();
  switch (r.ah()) {
    case 0x4F:  // keyboard intercept: the key goes on as it is
      return set_stacked_flag(platform::kFlagCarry, true);
    case 0x88:  // extended memory: none (1 MiB in all)
      r.ax = 0;
      return succeed();
    case 0x90:  // device busy, interrupt complete: nothing waits on them
    case 0x91:
      r.set_ah(0);
      return succeed();
    default:
      r.set_ah(kSystemUnsupported);
      return set_stacked_flag(platform::kFlagCarry, true);
  }
}

void GuestDosState::int17() {
  // No printer: printing, initialising and asking all report a time-out and an I/O error.
  regs().set_ah(kPrinterTimeOutAndError);
}

void GuestDosState::int29() {
  // DOS's fast console output, as CON's driver gives it.
  charge_bytes(1);
  console_put(static_cast<char>(regs().al()));
}

void GuestDosState::int2f() {
  platform::Registers& r = regs();
  switch (r.ax) {
    case 0x4A01:  // free space in the HMA, and allocating it: DOS is not there, none is given
    case 0x4A02:
      r.bx = 0;
      r.es = 0xFFFF;
      r.di = 0xFFFF;
      return;
    default:
      // Nothing else is installed, and a multiplex query left as it came says so: install
      // checks keep AL = 0, the DPMI (1687h), Windows (1600h, 160Ah, 1680h) and XMS (4300h)
      // checks keep AX.
      return;
  }
}

void GuestDosState::int33() {
  // The mouse services with no mouse: reset (function 0) leaves AX = 0, "no mouse", with no
  // buttons in BX; the other functions do nothing.
  platform::Registers& r = regs();
  if (r.ax == 0) r.bx = 0;
}

}  // namespace fmres::dos
