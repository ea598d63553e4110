/*
 * Builds the PC, then the driver that refers to it, then loads the driver's image with its main as
 * entry.
 */
#include "host/boot.h"

namespace fmres::host {

BootedPc boot_with_driver(const platform::PcSettings& settings) {
  BootedPc booted;
  booted.pc = std::make_unique<platform::Pc>(settings);
  booted.driver = std::make_unique<service::ResidentDriver>(*booted.pc);
  service::ResidentDriver& driver = *booted.driver;
  booted.resident =
      booted.pc->load_program(service::ResidentDriver::image(), [&driver] { driver.main(); });
  // Read after the load, when the driver already has its block.
  booted.resident_end = booted.pc->boot_dos().first_free_paragraph();
  return booted;
}

}  // namespace fmres::host
