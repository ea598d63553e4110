// A PC powered on at clock 0 with the driver resident: the boot-time DOS loads the driver, runs its
// `main`, and the driver stays resident. Everything that runs the driver starts here: the machine
// of a song or a script (host/machine.h), a DOS program's run, the tests, the benchmarks and the
// fuzz targets. Independent PCs can run side by side in one process.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/interface/program_image.h"
#include "platform/pc.h"
#include "service/resident_driver.h"

namespace fmres::host {

// The PC and its resident driver. Both live on the heap, so that the driver's reference to the PC
// and the callers' references to either stay valid when this is moved; the driver goes first.
struct BootedPc {
  std::unique_ptr<platform::Pc> pc;
  std::unique_ptr<service::ResidentDriver> driver;
  platform::ProgramLayout resident{};  // where the loader placed the driver
  uint16_t resident_end = 0;           // the first free paragraph past its resident block
};

BootedPc boot_with_driver(const platform::PcSettings& settings = {});

}  // namespace fmres::host
