/*
 * Recognises an instrument bank by its leading bytes or, for a bare timbre array, by its exact
 * size, and passes it to the reader for that format. Reading by path peeks at four bytes first: a
 * WAD yields just its GENMIDI lump, while other files are loaded whole and go through the
 * in-memory overload. Both WAD routes end in read_op2_bank with ":GENMIDI" added to the source
 * name, and turn a WadError into a BankError.
 */
#include "gm/bank_file.h"

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "formats/wad.h"
#include "service_api/driver_limits.h"

namespace fmres::gm {

namespace {

bool starts_with(std::span<const uint8_t> bytes, std::string_view magic) {
  // The size test comes first so that memcmp cannot read past a shorter input.
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

constexpr size_t kTimbreFileSize = limits::kTimbreBytes;

BankError no_genmidi(std::string_view source) {
  return BankError(fmt::format("{}: the WAD has no GENMIDI lump (no instrument bank)", source));
}

}  // namespace

Bank read_bank(std::span<const uint8_t> bytes, std::string_view source) {
  if (starts_with(bytes, "#OPL_II#")) return read_op2_bank(bytes, source);
  if (starts_with(bytes, "IWAD") || starts_with(bytes, "PWAD")) return read_wad_bank(bytes, source);
  // The explicit length 11 keeps the final NUL in the magic; a view made from the plain literal
  // would stop after 10 characters.
  if (starts_with(bytes, std::string_view("WOPL3-BANK\0", 11))) {
    return read_wopl_bank(bytes, source);
  }
  if (starts_with(bytes, "SBI\x1A")) return read_sbi_instrument(bytes, source);
  // A timbre array has no magic, so its size is tested last: 56 bytes starting with "SBI\x1A" go
  // to the SBI reader.
  if (bytes.size() == kTimbreFileSize) return read_timbre_file(bytes, source);
  throw BankError(fmt::format(
      "{}: not an instrument bank (expected an OPL2 General MIDI bank \"#OPL_II#\", a WAD with a "
      "GENMIDI lump, a WOPL bank, an SBI instrument or a 56-byte timbre array; the file has {} "
      "bytes)",
      source, bytes.size()));
}

Bank read_bank(const std::filesystem::path& file) {
  std::error_code ec;
  // With the error_code overload a missing path gives false instead of throwing, and the open
  // below reports it as a BankError.
  if (std::filesystem::is_directory(file, ec)) {
    throw BankError(fmt::format("the bank '{}' is a directory, not a file", file.string()));
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) throw BankError(fmt::format("cannot open the bank '{}'", file.string()));
  // A game WAD is large: read only its GENMIDI lump.
  char magic[4] = {};
  in.read(magic, 4);
  if (in.gcount() == 4 &&
      (std::memcmp(magic, "IWAD", 4) == 0 || std::memcmp(magic, "PWAD", 4) == 0)) {
    std::optional<std::vector<uint8_t>> lump;
    try {
      lump = formats::read_wad_lump(file, "GENMIDI");
    } catch (const formats::WadError& e) {
      throw BankError(e.what());
    }
    if (!lump) throw no_genmidi(file.string());
    return read_op2_bank(*lump, fmt::format("{}:GENMIDI", file.string()));
  }
  // A file shorter than four bytes has set failbit, which would make seekg fail.
  in.clear();
  in.seekg(0);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) throw BankError(fmt::format("cannot read the bank '{}'", file.string()));
  return read_bank(bytes, file.string());
}

Bank read_wad_bank(std::span<const uint8_t> bytes, std::string_view source) {
  std::vector<formats::WadLump> lumps;
  try {
    lumps = formats::read_wad(bytes, source);
  } catch (const formats::WadError& e) {
    throw BankError(e.what());
  }
  for (const auto& lump : lumps) {
    if (lump.name == "GENMIDI") {
      return read_op2_bank(lump.data, fmt::format("{}:GENMIDI", source));
    }
  }
  throw no_genmidi(source);
}

std::filesystem::path find_freedoom_bank(const std::filesystem::path& dir) {
  // With both WADs present freedoom2.wad wins; a failed lookup counts as absent.
  for (const char* wad : {"freedoom2.wad", "freedoom1.wad"}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(dir / wad, ec)) return dir / wad;
  }
  return {};
}

}  // namespace fmres::gm
