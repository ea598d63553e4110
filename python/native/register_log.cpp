/*
 * Formats an array of recorded writes as log text, one line per entry, built in a single string
 * and returned as bytes.
 */
#include "register_log.h"

#include <charconv>
#include <string>

#include "write_observer.h"

namespace fmres::python {
namespace py = pybind11;

namespace {

void append_hex_byte(std::string& out, uint8_t byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  out.push_back(kDigits[byte >> 4]);
  out.push_back(kDigits[byte & 0x0F]);
}

}  // namespace

py::bytes format_register_log(const py::array& writes) {
  // Yields a contiguous array, copying a strided slice if need be, so the plain pointer walk below
  // is valid.
  const auto typed = py::array_t<RegisterWrite, py::array::c_style>::ensure(writes);
  if (!typed) throw py::type_error("format_register_log takes an array of take_writes()");
  std::string text;
  text.reserve(static_cast<size_t>(typed.size()) * 16);
  const RegisterWrite* write = typed.data();
  for (py::ssize_t i = 0; i < typed.size(); ++i, ++write) {
    // Room for the 20 digits of the largest 64-bit clock.
    char clock[24];
    const auto end = std::to_chars(clock, clock + sizeof clock, write->clock).ptr;
    text.append(clock, end);
    text.push_back(' ');
    if (write->timer != 0) {
      text.append("pit ");
      const auto digits = std::to_chars(clock, clock + sizeof clock, write->divisor).ptr;
      text.append(clock, digits);
      text.push_back('\n');
      continue;
    }
    // Clock 1234, reg 0xB0 and value 0x31 give "1234 B0 31".
    append_hex_byte(text, write->reg);
    text.push_back(' ');
    append_hex_byte(text, write->value);
    text.push_back('\n');
  }
  return py::bytes(text);
}

}  // namespace fmres::python
