// How a DOS program (the resident driver, or a client) is laid out in memory by the loader.
//
// The loader places, from a free paragraph on: the program segment prefix (256 bytes), the code,
// the data (initialised data followed by zero-initialised data) and the start-up stack. At entry
// CS is the code segment, DS and SS the data segment (code compiled for a small memory model),
// SP the end of the stack, ES the PSP, and the interrupt flag is set.
#pragma once

#include <cstdint>
#include <vector>

namespace fmres::platform {

struct ProgramImage {
  uint16_t code_bytes = 0;
  std::vector<uint8_t> initialised_data;  // placed at DS:0000
  uint16_t zeroed_data_bytes = 0;         // follows the initialised data
  uint16_t stack_bytes = 0;               // follows the zeroed data; SP starts at its end
};

// Where the loader put a program.
struct ProgramLayout {
  uint16_t psp = 0;
  uint16_t code_segment = 0;
  uint16_t data_segment = 0;  // also the stack segment
  uint16_t stack_top = 0;     // SP at entry
};

}  // namespace fmres::platform
