// INT 21h 38h, 65h and 66h: the country DOS is set up for, the United States with code page 437,
// and its tables (upper case, file name characters, collating order). SORT, DIR and programs that
// print dates, times and numbers ask for them; another country or code page is refused with
// error 2, as DOS refuses one it has no information for.
#include <algorithm>

#include "dos/dos_tables.h"
#include "dos/guest_dos_state.h"

namespace fmres::dos {

namespace {
constexpr uint16_t kCurrent = 0xFFFF;      // 65h: "the country or code page in use"
constexpr uint16_t kInfoHeaderBytes = 7;   // 65h 01h: ID, size, country, code page
constexpr uint16_t kPointerInfoBytes = 5;  // 65h 02h-07h: ID and a far pointer
}  // namespace

void GuestDosState::country_info() {
  platform::Registers& r = regs();
  const uint16_t country = r.al() == 0xFF ? r.bx : r.al();
  if (country != 0 && country != tables::kCountry) return fail(DosError::kFileNotFound);
  if (r.dx == 0xFFFF) return succeed();  // setting the country it already is
  pc_.memory().write_bytes({r.ds, r.dx}, tables::country_info());
  r.ax = tables::kCountry;
  r.bx = tables::kCountry;
  succeed();
}

void GuestDosState::extended_country_info() {
  platform::Registers& r = regs();
  platform::Memory& memory = pc_.memory();
  const uint8_t function = r.al();
  // Capitalising: a character in DL, CX characters at DS:DX, or a string ending in NUL there.
  if (function == 0x20 || function == 0xA0) {
    r.dx = static_cast<uint16_t>((r.dx & 0xFF00) | tables::upper_case(static_cast<uint8_t>(r.dx)));
    return succeed();
  }
  if (function == 0x21 || function == 0x22 || function == 0xA1 || function == 0xA2) {
    const bool counted = function == 0x21 || function == 0xA1;
    const platform::FarPtr text{r.ds, r.dx};
    for (uint32_t i = 0; i < (counted ? r.cx : 0x10000u); ++i) {
      const platform::FarPtr at = text.offset_by(static_cast<int32_t>(i));
      const uint8_t c = memory.read(at);
      if (!counted && c == 0) break;
      memory.write(at, tables::upper_case(c));
    }
    return succeed();
  }
  if (function == 0x23) {  // yes or no
    const uint8_t c = tables::upper_case(static_cast<uint8_t>(r.dx));
    r.ax = c == 'Y' ? 1 : c == 'N' ? 0 : 2;
    return succeed();
  }
  // Information into ES:DI, CX bytes at most, for the country and code page in BX and DX.
  if ((r.dx != kCurrent && r.dx != tables::kCountry) ||
      (r.bx != kCurrent && r.bx != tables::kCodePage)) {
    return fail(DosError::kFileNotFound);
  }
  const platform::FarPtr out{r.es, r.di};
  if (function == 0x01) {
    if (r.cx < kPointerInfoBytes) return fail(DosError::kInvalidFunction);
    uint8_t info[kInfoHeaderBytes + tables::kCountryInfoBytes] = {0x01,
                                                                  tables::kCountryInfoBytes + 4,
                                                                  0,
                                                                  tables::kCountry & 0xFF,
                                                                  tables::kCountry >> 8,
                                                                  tables::kCodePage & 0xFF,
                                                                  tables::kCodePage >> 8};
    const auto country = tables::country_info();
    std::copy(country.begin(), country.end(), info + kInfoHeaderBytes);
    const auto size = std::min<uint16_t>(r.cx, sizeof info);
    memory.write_bytes(out, std::span(info, size));
    r.cx = size;
    return succeed();
  }
  platform::FarPtr table{};
  switch (function) {
    case 0x02:
    case 0x04:  // file names are capitalised as text is
      table = tables::kUpperCaseTable;
      break;
    case 0x05:
      table = tables::kFileNameTerminators;
      break;
    case 0x06:
      table = tables::kCollatingTable;
      break;
    case 0x07:
      table = tables::kDbcsTable;
      break;
    default:
      return fail(DosError::kInvalidFunction);
  }
  if (r.cx < kPointerInfoBytes) return fail(DosError::kInvalidFunction);
  memory.write(out, function);
  memory.write_far_ptr(out.offset_by(1), table);
  r.cx = kPointerInfoBytes;
  succeed();
}

void GuestDosState::code_page() {
  platform::Registers& r = regs();
  switch (r.al()) {
    case 0x01:
      r.bx = tables::kCodePage;
      r.dx = tables::kCodePage;
      return succeed();
    case 0x02:
      if (r.bx == tables::kCodePage) return succeed();
      return fail(DosError::kFileNotFound);
    default:
      return fail(DosError::kInvalidFunction);
  }
}

}  // namespace fmres::dos
