/*
 * Settles which bank file a command uses and loads it into a heap object the caller owns.
 */
#include "gm/conversion_bank.h"

#include <fmt/format.h>

#include "gm/bank_file.h"

namespace fmres::gm {

std::unique_ptr<ConversionBank> load_conversion_bank(const std::string& file) {
  std::filesystem::path path = file;
  if (file.empty()) {
    path = find_freedoom_bank();
    if (path.empty()) {
      throw BankError(
          "no instrument bank: the default, the GENMIDI lump of the freedoom game data in "
          "/usr/share/games/doom, is not installed; give one with --bank FILE");
    }
  }
  // Built in place, because `lengths` refers to the `bank` beside it.
  return std::make_unique<ConversionBank>(read_bank(path));
}

}  // namespace fmres::gm
