// Cost of the emulated PC's hot paths: a port access to the chip (a status read, a register
// write pair) and one timer interrupt through the BIOS handler.
#include <benchmark/benchmark.h>

#include "platform/devices/clock.h"
#include "platform/interface/program_image.h"
#include "platform/pc.h"

namespace {

using fmres::platform::Pc;
using fmres::platform::pit_clocks;
using fmres::platform::ProgramImage;

ProgramImage client_image() {
  ProgramImage image;
  image.code_bytes = 0x100;
  image.stack_bytes = 0x400;
  return image;
}

void BM_ChipStatusRead(benchmark::State& state) {
  Pc pc;
  for (auto _ : state) benchmark::DoNotOptimize(pc.inp(0x388));
}
BENCHMARK(BM_ChipStatusRead);

// Address and data write only (no settling reads), so settling violations are counted too: that
// path is part of the cost on a fast bus.
void BM_ChipRegisterWritePair(benchmark::State& state) {
  Pc pc;
  uint8_t value = 0;
  for (auto _ : state) {
    pc.outp(0x388, 0xA0);
    pc.outp(0x389, value++);
  }
}
BENCHMARK(BM_ChipRegisterWritePair);

// One standard-rate tick: the wait, IRQ0, INT 8 into the BIOS (time of day, INT 1Ch, EOI) and
// the IRET.
void BM_BiosTimerInterrupt(benchmark::State& state) {
  Pc pc;
  pc.load_client(client_image());
  for (auto _ : state) pc.wait(pit_clocks(65536));
  state.counters["interrupts"] = static_cast<double>(pc.counters().hardware_interrupts);
}
BENCHMARK(BM_BiosTimerInterrupt);

}  // namespace

BENCHMARK_MAIN();
