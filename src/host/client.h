// A DOS client of the resident driver, as the player and the script runner use it: a small program
// loaded above the driver, with a result byte and a free area for files in its own memory. It calls
// the service interrupt with chosen registers and checks, after every call, that the driver gave
// all registers and flags back unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/devices/clock.h"
#include "platform/interface/far_ptr.h"
#include "platform/interface/registers.h"

namespace fmres::platform {
class Pc;
}

namespace fmres::host {

// The driver changed a register or flag that a service call must preserve.
class RegisterFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The service interrupt's arguments; a call's other registers keep the client's values.
struct ServiceCall {
  uint8_t ah = 0;
  uint16_t bx = 0, cx = 0, dx = 0;
};

class Client {
 public:
  // Loads the client above whatever is resident on `pc`.
  explicit Client(platform::Pc& pc);

  // The service interrupt (INT 65h) with the client's registers except AH, BX, CX, DX as given.
  void call(const ServiceCall& call);
  // INT 65h with exactly these registers (SS, SP, CS, IP and FLAGS stay the client's own).
  void call_with(const platform::Registers& regs);

  // Idles with interrupts enabled until the clock reaches `t` (or the handler running then
  // returns).
  void wait_until(platform::Ticks t);
  void wait(platform::Ticks duration);

  // The client's result byte (for function 6) and the first paragraph free for data.
  platform::FarPtr result_address() const { return result_; }
  platform::FarPtr free_area() const { return free_; }
  // Bytes available from free_area() up to the end of conventional memory.
  uint32_t free_bytes() const;
  uint8_t result() const;

  // Copies bytes into the client's memory, linearly from `at` on.
  void write(platform::FarPtr at, std::span<const uint8_t> bytes);

  platform::Pc& pc() { return pc_; }
  uint64_t calls_made() const { return calls_; }

 private:
  void check_preserved(const platform::Registers& before, const std::string& what);

  platform::Pc& pc_;
  platform::FarPtr result_{};
  platform::FarPtr free_{};
  uint64_t calls_ = 0;
};

}  // namespace fmres::host
