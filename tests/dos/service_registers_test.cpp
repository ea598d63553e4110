// Real x86 code against the resident driver: REGS65 (regs65.asm beside this file) calls every
// function 0-255 of INT 65h with patterned registers and flags and checks that each comes back
// as it had it; the test checks that memory outside the result byte and the driver's image is
// as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dos/guest_dos.h"
#include "host/boot.h"
#include "platform/pc.h"
#include "platform/x86/core.h"
#include "support/nasm.h"
#include "support/temp_dir_fixture.h"

namespace fmres {
namespace {

constexpr platform::FarPtr kSnapshotRoutine{0xF000, 0x2000};
constexpr uint8_t kSnapshotVector = 0xF0;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ServiceRegistersTest : public testing::TempDirTest {};

TEST_F(ServiceRegistersTest, EveryFunctionGivesBackEveryRegisterAndTouchesNoOtherMemory) {
  if (!testing::nasm_available()) GTEST_SKIP() << "nasm is not installed";
  const auto program = testing::assemble(read_text(FMRES_SOURCE_DIR "/tests/dos/regs65.asm"));
  ASSERT_TRUE(program);

  const host::BootedPc booted = host::boot_with_driver();
  platform::Pc& pc = *booted.pc;
  const uint32_t driver_start = uint32_t{platform::BootDos::kArenaStart} * 16;
  const uint32_t driver_end = uint32_t{booted.resident_end} * 16;
  platform::X86Core& core = pc.enable_guest_cpu();

  std::vector<std::vector<uint8_t>> snapshots;
  pc.define_routine(kSnapshotRoutine, [&] {
    const auto bytes = pc.memory().bytes();
    snapshots.emplace_back(bytes.begin(), bytes.end());
  });
  pc.memory().set_interrupt_vector(kSnapshotVector, kSnapshotRoutine);

  std::string console;
  dos::GuestDosOptions options;
  options.drive = dir_;
  options.console = [&](std::string_view text) { console += text; };
  dos::GuestDos guest(pc, options);
  guest.install();
  guest.set_on_exit([&core] { core.request_stop(); });
  guest.load_image(*program, "REGS65.COM", {});
  const uint16_t psp = guest.psp();

  const platform::GuestRunResult result = core.run(platform::pit_clocks(20 * 65536));
  EXPECT_EQ(result.end, platform::GuestRunResult::End::kStopped) << console;
  ASSERT_TRUE(guest.exit());
  EXPECT_EQ(guest.exit()->code, 0) << console;
  EXPECT_NE(console.find("all 256 functions preserved"), std::string::npos) << console;

  ASSERT_EQ(snapshots.size(), 2u);
  // What may differ: the driver's own image, the result byte, the BIOS time of day, and the
  // program's scratch data and stack (its segment from E000h on).
  const uint32_t result_byte =
      uint32_t{psp} * 16 + 0x100 + static_cast<uint32_t>(program->size()) - 1;
  const uint32_t scratch = uint32_t{psp} * 16 + 0xE000;
  const uint32_t time_of_day = platform::kTimeOfDay.linear();
  std::vector<std::string> changed;
  for (uint32_t a = 0; a < platform::kAddressSpace; ++a) {
    if (snapshots[0][a] == snapshots[1][a]) continue;
    if (a >= driver_start && a < driver_end) continue;
    if (a == result_byte) continue;
    if (a >= scratch && a < scratch + 0x2000) continue;
    if (a >= time_of_day && a < time_of_day + 5) continue;
    changed.push_back(platform::hex(a, 5));
  }
  EXPECT_TRUE(changed.empty()) << changed.size() << " bytes changed, first at "
                               << (changed.empty() ? "" : changed.front());
}

}  // namespace
}  // namespace fmres
