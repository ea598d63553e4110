// An MZ .EXE as DOS reads it: the header's fields, the load image it declares and the relocations
// applied where the image is placed. Used to load programs (with a PSP before them) and overlays
// (INT 21h 4B03h: at a segment the program chose, relocated by a factor it gives).
#pragma once

#include <cstdint>
#include <span>

#include "platform/devices/memory.h"

namespace fmres::dos {

struct ExeImage {
  std::span<const uint8_t> load;  // the bytes after the header, as far as the file holds them
  uint16_t min_alloc = 0;         // paragraphs wanted beyond the image: at least, at most
  uint16_t max_alloc = 0;
  uint16_t initial_ss = 0, initial_sp = 0, initial_cs = 0, initial_ip = 0;
  uint16_t relocation_count = 0;
  uint16_t relocation_table = 0;
};

bool is_exe(std::span<const uint8_t> image);
// Throws LoadError (bad format) for a header that cannot be loaded.
ExeImage parse_exe(std::span<const uint8_t> image);
// Copies the load image to `segment`:0 and adds `factor` to every word a relocation names; the
// words must lie below the linear address `end`. Throws LoadError (bad format) otherwise.
void place_exe(platform::Memory& memory, std::span<const uint8_t> image, const ExeImage& exe,
               uint16_t segment, uint16_t factor, uint32_t end);

}  // namespace fmres::dos
