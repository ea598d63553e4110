// The error the emulated PC raises when the code it runs does something the machine cannot carry
// out (an interrupt vector that names no routine, a DOS function it does not provide, a program
// that does not fit in memory, ...). After a fault the machine's state is not meant to be used
// further: the host reports the message and stops.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/interface/far_ptr.h"

namespace fmres::platform {

class MachineFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Upper-case hexadecimal with a fixed number of digits, as faults print numbers: hex(0x65, 2) is
// "65".
std::string hex(uint32_t value, int digits);
// "SSSS:OOOO" for a far address.
std::string describe(FarPtr at);

}  // namespace fmres::platform
