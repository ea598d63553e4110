// One complete emulated PC with fmres resident and a client loaded above it: the PC booted with the
// driver (host/boot.h), then the client loaded. Independent machines can run side by side in one
// process.
#pragma once

#include <memory>

#include "host/boot.h"
#include "host/client.h"
#include "platform/pc.h"
#include "service/resident_driver.h"

namespace fmres::host {

class Machine {
 public:
  explicit Machine(const platform::PcSettings& settings = {});
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  platform::Pc& pc() { return *booted_.pc; }
  service::ResidentDriver& driver() { return *booted_.driver; }
  Client& client() { return *client_; }

 private:
  BootedPc booted_;
  std::unique_ptr<Client> client_;
};

}  // namespace fmres::host
