// The instrument bank a conversion uses, with the sound lengths of its instruments, read once per
// command and shared by all its songs.
#pragma once

#include <string>

#include "gm/bank.h"
#include "gm/sound_length.h"

namespace fmres::gm {

struct ConversionBank {
  Bank bank;
  BankSoundLengths lengths;
};

// Reads `file` (any format read_bank knows), or the default bank when `file` is empty: the
// GENMIDI lump of the freedoom game data. Measures the sound lengths of its instruments. Throws
// BankError saying what is wrong, and naming --bank when no default bank is installed.
ConversionBank load_conversion_bank(const std::string& file);

}  // namespace fmres::gm
