// The emulators that keep state for the whole process (mame, woody, ken) serve one live machine
// per process: a second one would share the first one's chip. A claim is held for the life of a
// machine that uses such an emulator.
#pragma once

#include <string>

namespace fmres::lib {

class EmulatorClaim {
 public:
  EmulatorClaim() = default;
  // Claims `emulator` for this process; throws LibError (FMRES_ERR_EMULATOR_BUSY) when another
  // live machine holds it.
  explicit EmulatorClaim(const std::string& emulator);
  ~EmulatorClaim();
  EmulatorClaim(EmulatorClaim&& other) noexcept;
  EmulatorClaim& operator=(EmulatorClaim&& other) noexcept;
  EmulatorClaim(const EmulatorClaim&) = delete;
  EmulatorClaim& operator=(const EmulatorClaim&) = delete;

 private:
  void release();
  std::string emulator_;  // empty: nothing claimed
};

}  // namespace fmres::lib
