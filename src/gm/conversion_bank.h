// The instrument bank a conversion uses, with the sound lengths of its instruments, read once per
// command and shared by all its songs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "formats/wad.h"
#include "gm/bank.h"
#include "gm/sound_length.h"

namespace fmres::gm {

struct ConversionBank {
  Bank bank;
  BankSoundLengths lengths;
};

// The default bank: the GENMIDI lump of the freedoom game data (freedoom2.wad, else
// freedoom1.wad), or nothing when neither is installed.
std::optional<std::filesystem::path> default_bank_file(
    const std::filesystem::path& dir = formats::kFreedoomDir);

// Reads `file` (any bank format the readers know), or the default bank when `file` is empty, and
// measures its sound lengths. Throws BankError saying what is wrong, and naming --bank when no
// default bank is installed.
ConversionBank load_conversion_bank(const std::string& file);

}  // namespace fmres::gm
