// Reading instrument banks. The format is recognised by the file's content, not its name:
//   "#OPL_II#"        a General MIDI bank of 175 two-voice instruments (128 melodic, then
//                     percussion for drum keys 35-81) with their names
//   "IWAD" / "PWAD"   a Doom WAD, whose GENMIDI lump is such a bank
//   "WOPL3-BANK\0"    a bank of the OPL bank-editing tools, versions 1-3 (its first melodic and
//                     first percussion bank)
//   "SBI\x1A"         one instrument (11 register bytes); every melodic program plays it
//   56 bytes          one timbre array of the driver (28 little-endian words); every melodic
//                     program plays it
// Every reader throws BankError saying what is wrong and where.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "gm/bank.h"

namespace fmres::gm {

Bank read_bank(const std::filesystem::path& file);
// The same for a file already in memory; `source` names it in messages as the file name would.
Bank read_bank(std::span<const uint8_t> bytes, std::string_view source);

// The individual formats, for callers that know what they hold.
Bank read_op2_bank(std::span<const uint8_t> bytes, std::string_view source);
Bank read_wad_bank(std::span<const uint8_t> bytes, std::string_view source);
Bank read_wopl_bank(std::span<const uint8_t> bytes, std::string_view source);
Bank read_sbi_instrument(std::span<const uint8_t> bytes, std::string_view source);
Bank read_timbre_file(std::span<const uint8_t> bytes, std::string_view source);

// The GENMIDI bank of Debian's freedoom game data, where that package is installed: the path of
// the first freedoom WAD found in `dir`, or an empty path.
std::filesystem::path find_freedoom_bank(
    const std::filesystem::path& dir = "/usr/share/games/doom");

}  // namespace fmres::gm
