// Random program images run as DOS programs on the x86 core with the driver resident, under a
// short cap on emulated time. Whatever the bytes do (faults, endless loops, HLT, hooks on any
// vector, file calls with any path, driver calls), fmres must end the run cleanly: a GuestFault
// or another MachineFault, a load refusal, the program's exit or the cap; never a crash, a hang
// or another exception. Nothing outside the drive may change: a canary file beside it keeps its
// content and its directory gains nothing. The drive is rebuilt before every input, with the
// entries of a hostile user (a FIFO, a tree deeper than DOS's 64 bytes, a folder of 300 files,
// symlink loops) beside a song and a link out of the drive.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "dos/guest_dos.h"
#include "drive_scratch.h"
#include "host/boot.h"
#include "platform/pc.h"
#include "platform/x86/core.h"

namespace {

namespace fs = std::filesystem;

// 20 ms of emulated time: thousands of instructions, and timer ticks once a song plays. The
// driver's routines cost only their port accesses, so a song whose events touch no port (zero
// deltas, restarted on every tick in loop mode) costs host time without moving the clock: one
// such input took 44 s for these 20 ms in the sanitized build (80 s for 50 ms), inside
// scripts/fuzz's 120 s time-out.
constexpr fmres::platform::Ticks kCap = fmres::platform::kMasterHz / 50;
constexpr std::size_t kConsoleBudget = std::size_t{4} << 20;

void fill_drive(const fuzz::DriveScratch& scratch) {
  std::ofstream(scratch.drive() / "SONG.MID", std::ios::binary) << "MThd";
  fs::create_symlink(scratch.canary(), scratch.drive() / "LINK.TXT");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::DriveScratch scratch("fuzz_guest_program");  // one per fuzzing process
  if (size < 1 || size > 4096) return 0;
  scratch.empty_drive();
  fill_drive(scratch);
  scratch.add_hostile_entries();
  try {
    const fmres::host::BootedPc booted = fmres::host::boot_with_driver();
    fmres::platform::Pc& pc = *booted.pc;
    fmres::platform::X86Core& core = pc.enable_guest_cpu();
    fmres::dos::GuestDosOptions options;
    options.drive = scratch.drive();
    options.cap = kCap;
    // Console output costs 0.5 us a byte, which the cap bounds to some 40 KB; the budget stays
    // as a guard should a way to print for free appear (past a few MiB it has shown all it can).
    std::size_t console_bytes = 0;
    options.console = [&console_bytes, &core](std::string_view text) {
      console_bytes += text.size();
      if (console_bytes > kConsoleBudget) core.request_stop();
    };
    options.diagnostics = [](std::string_view) {};
    fmres::dos::GuestDos dos(pc, options);
    dos.install();
    dos.set_on_exit([&core] { core.request_stop(); });
    // An image that starts with "MZ" is loaded as an .EXE, any other as a .COM.
    const bool exe = size >= 2 && data[0] == 'M' && data[1] == 'Z';
    dos.load_image(std::span(data, size), exe ? "FUZZ.EXE" : "FUZZ.COM", {});
    pc.set_interrupt_cutoff(kCap);
    core.run(kCap);
  } catch (const fmres::dos::LoadError&) {
    // refused at load: fine
  } catch (const fmres::platform::MachineFault&) {
    // the machine stopped the program with a reason: fine
  } catch (const std::exception& e) {
    fuzz::fail("fuzz_guest_program", std::string("exception: ") + e.what());
  }
  scratch.check_outside();
  return 0;
}
