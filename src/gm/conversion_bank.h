// The instrument bank a conversion uses, with the sound lengths of its instruments, read once per
// command and shared by all its songs (converted one after another: the table of sound lengths
// measures each instrument the first time a song plays it, and is not shared between threads).
#pragma once

#include <memory>
#include <string>

#include "gm/bank.h"
#include "gm/sound_length.h"

namespace fmres::gm {

struct ConversionBank {
  explicit ConversionBank(Bank read) : bank(std::move(read)), lengths(bank) {}
  ConversionBank(const ConversionBank&) = delete;
  ConversionBank& operator=(const ConversionBank&) = delete;

  Bank bank;
  SoundLengthTable lengths;  // refers to `bank`
};

// Reads `file` (any format read_bank knows), or the default bank when `file` is empty: the
// GENMIDI lump of the freedoom game data. Throws BankError saying what is wrong, and naming
// --bank when no default bank is installed.
std::unique_ptr<ConversionBank> load_conversion_bank(const std::string& file);

}  // namespace fmres::gm
