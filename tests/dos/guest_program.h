// Real programs on the x86 core, with the driver resident and DOS over the fixture's drive, for
// tests that need what only a running program shows: the time services take, memory the CPU and
// the services write. A probe routine on INT 60h records the emulated clock each time the program
// calls it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "guest_fixture.h"
#include "host/boot.h"
#include "platform/x86/core.h"
#include "support/nasm.h"

namespace fmres::testing {

class GuestProgramTest : public GuestDosTest {
 protected:
  static constexpr platform::FarPtr kProbe{0xF000, 0x3000};
  static constexpr uint8_t kProbeVector = 0x60;

  struct Run {
    std::optional<dos::Exit> exit;
    platform::GuestRunResult::End end = platform::GuestRunResult::End::kStopped;
    std::vector<platform::Ticks> probes;  // the clock at each INT 60h
    platform::Ticks clock = 0;            // at the end of the run
  };

  void SetUp() override {
    GuestDosTest::SetUp();
    if (!fmres::testing::nasm_available()) GTEST_SKIP() << "nasm is not installed";
  }

  // Assembles `source` as a .COM (386 code, at 100h) and runs it until it ends or the clock
  // reaches `cap`. `options` gets the fixture's drive and console.
  Run run_program(const std::string& source, dos::GuestDosOptions options = {},
                  platform::Ticks cap = 10 * platform::kMasterHz) {
    Run run;
    const auto image = fmres::testing::assemble("cpu 386\norg 100h\n" + source);
    EXPECT_TRUE(image) << source;
    if (!image) return run;
    guest_.reset();
    booted_ = host::boot_with_driver();
    machine_ = booted_.pc.get();
    platform::X86Core& core = machine_->enable_guest_cpu();
    machine_->define_routine(kProbe, [this, &run] { run.probes.push_back(machine_->now()); });
    machine_->memory().set_interrupt_vector(kProbeVector, kProbe);
    options.drive = drive_;
    options.cap = cap;
    options.console = [this](std::string_view text) { console_ += text; };
    options.diagnostics = [this](std::string_view text) { notes_.emplace_back(text); };
    guest_ = std::make_unique<dos::GuestDos>(*machine_, options);
    guest_->install();
    guest_->set_on_exit([&core] { core.request_stop(); });
    guest_->load_image(*image, "PROG.COM", {});
    machine_->set_interrupt_cutoff(cap);
    run.end = core.run(cap).end;
    run.exit = guest_->exit();
    run.clock = machine_->now();
    return run;
  }

  host::BootedPc booted_;
  platform::Pc* machine_ = nullptr;  // booted_'s PC
  std::unique_ptr<dos::GuestDos> guest_;
};

}  // namespace fmres::testing
