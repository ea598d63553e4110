// What INT 21h 59h tells about the last call that failed: beside the error code, its class, the
// action DOS suggests and where it happened, as DOS gives them for each code.
#pragma once

#include <cstdint>

#include "dos/dos_error.h"

namespace fmres::dos {

struct ExtendedError {
  uint8_t error_class = 0;  // BH: 1 out of resource, 3 authorization, 7 application error, ...
  uint8_t action = 0;       // BL: 3 ask the user, 4 abort after cleanup, 5 abort at once, ...
  uint8_t locus = 0;        // CH: 1 unknown, 2 block device, 5 memory
};

ExtendedError describe_error(DosError error);

}  // namespace fmres::dos
