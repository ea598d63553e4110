#include "lib/emulator_claims.h"

#include <map>
#include <mutex>
#include <utility>

#include "lib/session.h"

namespace fmres::lib {

namespace {

// The claims are process-wide because the emulators' own state is: this table models that state
// (which emulator has a live user in this process), so it lives exactly as long as the process.
struct ClaimTable {
  std::mutex mutex;
  std::map<std::string, bool> taken;
};

ClaimTable& claim_table() {
  static ClaimTable table;
  return table;
}

}  // namespace

EmulatorClaim::EmulatorClaim(const std::string& emulator) {
  ClaimTable& table = claim_table();
  const std::lock_guard lock(table.mutex);
  bool& taken = table.taken[emulator];
  if (taken) {
    throw LibError(FMRES_ERR_EMULATOR_BUSY,
                   "emulator \"" + emulator +
                       "\" allows one live machine per process (it keeps process-wide state, so "
                       "each machine runs it in a child process of its own) and another one uses "
                       "it; destroy that one first, or use an emulator that allows several "
                       "machines at once (nuked, silent)");
  }
  taken = true;
  emulator_ = emulator;
}

EmulatorClaim::~EmulatorClaim() {
  release();
}

EmulatorClaim::EmulatorClaim(EmulatorClaim&& other) noexcept
    : emulator_(std::exchange(other.emulator_, {})) {}

EmulatorClaim& EmulatorClaim::operator=(EmulatorClaim&& other) noexcept {
  if (this != &other) {
    release();
    emulator_ = std::exchange(other.emulator_, {});
  }
  return *this;
}

void EmulatorClaim::release() {
  if (emulator_.empty()) return;
  ClaimTable& table = claim_table();
  const std::lock_guard lock(table.mutex);
  table.taken[emulator_] = false;
  emulator_.clear();
}

}  // namespace fmres::lib
