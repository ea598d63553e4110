/*
 * Boots the PC first, since the client is built on it.
 */
#include "host/machine.h"

namespace fmres::host {

Machine::Machine(const platform::PcSettings& settings)
    : booted_(boot_with_driver(settings)), client_(std::make_unique<Client>(*booted_.pc)) {}

}  // namespace fmres::host
