// One complete emulated PC with fmres resident and a client loaded above it: power-on at clock 0,
// the driver's `main` run and stayed resident, then the client loaded. Independent machines can run
// side by side in one process.
#pragma once

#include <memory>

#include "host/client.h"
#include "platform/pc.h"
#include "service/resident_driver.h"

namespace fmres::host {

class Machine {
 public:
  explicit Machine(const platform::PcSettings& settings = {});
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  platform::Pc& pc() { return *pc_; }
  service::ResidentDriver& driver() { return *driver_; }
  Client& client() { return *client_; }

 private:
  std::unique_ptr<platform::Pc> pc_;
  std::unique_ptr<service::ResidentDriver> driver_;
  std::unique_ptr<Client> client_;
};

}  // namespace fmres::host
