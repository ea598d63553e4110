/*
 * Builds a machine in dependency order: the PC, the driver made resident on it, then the client
 * above.
 */
#include "host/machine.h"

namespace fmres::host {

Machine::Machine(const platform::PcSettings& settings)
    : pc_(std::make_unique<platform::Pc>(settings)),
      driver_(std::make_unique<service::ResidentDriver>(*pc_)) {
  pc_->load_program(service::ResidentDriver::image(), [this] { driver_->main(); });
  client_ = std::make_unique<Client>(*pc_);
}

}  // namespace fmres::host
