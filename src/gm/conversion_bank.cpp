#include "gm/conversion_bank.h"

#include <fmt/format.h>

namespace fmres::gm {

std::optional<std::filesystem::path> default_bank_file(const std::filesystem::path& dir) {
  for (const char* name : {"freedoom2.wad", "freedoom1.wad"}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(dir / name, ec)) return dir / name;
  }
  return std::nullopt;
}

ConversionBank load_conversion_bank(const std::string& file) {
  std::filesystem::path path = file;
  if (file.empty()) {
    const auto found = default_bank_file();
    if (!found) {
      throw BankError(fmt::format(
          "no instrument bank: the default, the GENMIDI lump of the freedoom game data ({}), is "
          "not installed; give one with --bank FILE",
          (formats::kFreedoomDir / "freedoom2.wad").string()));
    }
    path = *found;
  }
  throw BankError(fmt::format("{}: no bank reader yet", path.string()));
}

}  // namespace fmres::gm
