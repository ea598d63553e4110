#include "host/client.h"

#include <fmt/format.h>

#include "platform/devices/memory.h"
#include "platform/interface/program_image.h"
#include "platform/pc.h"
#include "service_api/service_calls.h"

namespace fmres::host {

namespace {

using platform::FarPtr;
using platform::Registers;

// The client program: a little code, its result byte at DS:0000 and a stack deep enough for the
// deepest service call (function 2 sets up a song and runs its first pass on the caller's stack).
constexpr uint16_t kClientStackBytes = 4096;

platform::ProgramImage client_image() {
  platform::ProgramImage image;
  image.code_bytes = 256;
  image.initialised_data.assign(16, 0);
  image.stack_bytes = kClientStackBytes;
  return image;
}

std::string describe(const Registers& r) {
  return fmt::format(
      "AX={:04X} BX={:04X} CX={:04X} DX={:04X} SI={:04X} DI={:04X} BP={:04X} SP={:04X} DS={:04X} "
      "ES={:04X} SS={:04X} CS={:04X} IP={:04X} FLAGS={:04X}",
      r.ax, r.bx, r.cx, r.dx, r.si, r.di, r.bp, r.sp, r.ds, r.es, r.ss, r.cs, r.ip, r.flags);
}

}  // namespace

Client::Client(platform::Pc& pc) : pc_(pc) {
  const platform::ProgramLayout layout = pc_.load_client(client_image());
  result_ = FarPtr{layout.data_segment, 0};
  const uint32_t stack_paragraphs = (uint32_t{layout.stack_top} + 15) / 16;
  free_ = FarPtr{static_cast<uint16_t>(layout.data_segment + stack_paragraphs), 0};
}

uint32_t Client::free_bytes() const {
  constexpr uint16_t kEnd = platform::kConventionalMemoryEnd;
  return free_.seg >= kEnd ? 0 : (uint32_t{kEnd} - free_.seg) * 16;
}

uint8_t Client::result() const {
  return pc_.peek(result_);
}

void Client::write(FarPtr at, std::span<const uint8_t> bytes) {
  uint32_t linear = at.linear();
  for (uint8_t b : bytes) {
    pc_.poke(FarPtr::from_linear(linear++), b);
  }
}

void Client::call(const ServiceCall& c) {
  Registers regs = pc_.registers();
  regs.set_ah(c.ah);
  regs.bx = c.bx;
  regs.cx = c.cx;
  regs.dx = c.dx;
  call_with(regs);
}

void Client::call_with(const Registers& wanted) {
  Registers& cpu = pc_.registers();
  const Registers own = cpu;
  Registers regs = wanted;
  regs.ss = own.ss;
  regs.sp = own.sp;
  regs.cs = own.cs;
  regs.ip = own.ip;
  regs.flags = own.flags;
  cpu = regs;
  ++calls_;
  pc_.software_interrupt(service::kServiceInterrupt);
  // The description is built only for a fault: a render makes a call every emulated millisecond.
  if (pc_.registers() != regs)
    check_preserved(regs, fmt::format("service call AH={:02X}h", regs.ah()));
  // The client's own segment registers come back for its next call.
  cpu = own;
}

void Client::check_preserved(const Registers& before, const std::string& what) {
  const Registers& after = pc_.registers();
  if (after != before) {
    throw RegisterFault(fmt::format("{} did not preserve the registers:\n  before {}\n  after  {}",
                                    what, describe(before), describe(after)));
  }
}

void Client::wait_until(platform::Ticks t) {
  pc_.wait_until(t);
}

void Client::wait(platform::Ticks duration) {
  pc_.wait_until(pc_.now() + duration);
}

}  // namespace fmres::host
