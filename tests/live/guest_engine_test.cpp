// The live producer running a DOS program instead of a song, without a sound device: the test
// takes frames out of the ring itself, as the device's callback would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dos/guest_dos.h"
#include "host/boot.h"
#include "live/engine.h"
#include "live/guest_runner.h"
#include "platform/pc.h"
#include "platform/x86/core.h"
#include "support/nasm.h"
#include "support/temp_dir_fixture.h"
#include "synth/observer.h"

namespace fmres::live {
namespace {

using platform::Ticks;

constexpr int kRate = 8'000;
constexpr Ticks kBiosTick = platform::pit_clocks(65536);

// Waits N BIOS ticks with HLT, as a program that paces itself by the tick count does; writes the
// chip through ports 388h/389h.
constexpr const char* kMacros = R"(
cpu 286
org 100h
%macro ticks 1
    mov ax, 40h
    mov es, ax
    mov bx, [es:6Ch]
    add bx, %1
%%w: hlt
    cmp [es:6Ch], bx
    jne %%w
%endmacro
%macro opl 2
    mov dx, 388h
    mov al, %1
    out dx, al
    inc dx
    mov al, %2
    out dx, al
%endmacro
    sti
)";

// The driver resident, DOS for guests and a program loaded, as `fmres dos --live` assembles them.
class GuestEngineTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!fmres::testing::nasm_available()) GTEST_SKIP() << "nasm is not installed";
  }

  // Builds the machine with `source` loaded and an engine around it (`emulator` renders).
  void load(const std::string& source, const char* emulator = "nuked") {
    const auto bytes = fmres::testing::assemble(std::string(kMacros) + source);
    ASSERT_TRUE(bytes) << source;
    engine_.reset();
    guest_.reset();
    audio_.clear();
    console_.clear();
    machine_ = host::boot_with_driver();
    platform::Pc& pc = *machine_.pc;
    core_ = &pc.enable_guest_cpu(platform::kDefaultInstructionTime);
    dos::GuestDosOptions options;
    options.drive = dir_;
    options.read_only = true;
    options.cap = kCap;
    options.console = [this](std::string_view text) { console_ += text; };
    guest_ = std::make_unique<dos::GuestDos>(pc, options);
    guest_->install();
    guest_->set_on_exit([this] { core_->request_stop(); });
    guest_->load_image(*bytes, "PROG.COM", {});
    pc.set_interrupt_cutoff(kCap);
    LiveOptions live;
    live.emulator = emulator;
    live.sample_rate = kRate;
    live.lookahead_ms = 50;
    auto runner = std::make_unique<GuestRunner>(pc, *machine_.driver, *core_, kCap);
    runner_ = runner.get();
    engine_ = std::make_unique<LiveEngine>(std::move(runner), live);
  }

  // Takes frames out of the ring until the engine is done (or `frames` are taken), keeping them.
  void consume(uint64_t frames = ~uint64_t{0}) {
    std::vector<int16_t> block(256 * static_cast<size_t>(engine_->channels()));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const uint64_t until = engine_->ring().frames_read() + frames;
    while (!engine_->done() && engine_->ring().frames_read() < until &&
           std::chrono::steady_clock::now() < give_up) {
      const size_t got = engine_->ring().read(block.data(), 256);
      if (got == 0) std::this_thread::yield();
      audio_.insert(audio_.end(), block.begin(),
                    block.begin() + static_cast<std::ptrdiff_t>(got * engine_->channels()));
    }
  }

  // The first frame that is not silent, if any.
  std::optional<size_t> first_sound() const {
    const auto channels = static_cast<size_t>(engine_->channels());
    for (size_t i = 0; i < audio_.size(); ++i) {
      if (audio_[i] != 0) return i / channels;
    }
    return std::nullopt;
  }

  static constexpr Ticks kCap = 60 * platform::kMasterHz;
  host::BootedPc machine_;  // declared first: the engine and DOS go before it
  platform::X86Core* core_ = nullptr;
  std::unique_ptr<dos::GuestDos> guest_;
  GuestRunner* runner_ = nullptr;
  std::unique_ptr<LiveEngine> engine_;
  std::string console_;
  std::vector<int16_t> audio_;
};

// A program that waits five BIOS ticks, keys a note on through the ports, holds it, and exits:
// the note is heard in the ring at the frame of the emulated clock it was keyed on, and the
// device took exactly the frames the machine's clock made due.
TEST_F(GuestEngineTest, ChipWritesOfTheProgramAreHeardAtTheirClock) {
  load(R"(
    ticks 5
    opl 20h, 01h
    opl 23h, 01h
    opl 40h, 3Fh
    opl 43h, 00h
    opl 60h, 0F0h
    opl 63h, 0F0h
    opl 80h, 0F7h
    opl 83h, 0F7h
    opl 0A0h, 98h
    opl 0B0h, 31h      ; key on
    ticks 4
    opl 0B0h, 11h      ; key off
    mov dx, done
    mov ah, 9
    int 21h
    mov ax, 4C07h
    int 21h
done: db "done$"
)");
  engine_->start();
  consume();
  engine_->join();
  ASSERT_TRUE(runner_->result().has_value());
  EXPECT_EQ(runner_->result()->end, platform::GuestRunResult::End::kStopped);
  ASSERT_TRUE(guest_->exit().has_value());
  EXPECT_EQ(guest_->exit()->code, 7);
  EXPECT_EQ(console_, "done");
  EXPECT_EQ(engine_->ring().frames_read(), synth::frames_due(machine_.pc->now(), kRate));

  // The BIOS counts its first tick one PIT period after power-on; the fifth after that is when
  // the note starts, give or take the instructions that wrote it.
  const std::optional<size_t> sound = first_sound();
  ASSERT_TRUE(sound.has_value()) << "the note was not heard";
  const double heard = static_cast<double>(*sound) / kRate;
  const double due = static_cast<double>(5 * kBiosTick) / platform::kMasterHz;
  EXPECT_NEAR(heard, due, 0.002);
  // About nine BIOS ticks in all (~0.49 s).
  EXPECT_NEAR(static_cast<double>(engine_->ring().frames_read()) / kRate,
              static_cast<double>(9 * kBiosTick) / platform::kMasterHz, 0.01);
}

// A program that never ends runs no further ahead of the device than the lookahead (one BIOS
// tick of HLT at most past it, or a step's worth of instructions when it spins), and a quit
// ends it promptly without a result.
TEST_F(GuestEngineTest, ProgramKeepsToTheDeviceAndAQuitEndsIt) {
  const char* const programs[] = {
      "forever: hlt\n jmp forever\n",     // waits for interrupts
      "forever: inc si\n jmp forever\n",  // spins
      "forever: mov ax, 40h\n mov es, ax\n mov bx, [es:6Ch]\n jmp forever\n",  // polls the tick
                                                                               // count
  };
  for (const char* source : programs) {
    SCOPED_TRACE(source);
    load(source, "silent");
    engine_->start();
    for (const uint64_t taken : {uint64_t{0}, uint64_t{3'000}, uint64_t{777}}) {
      consume(taken);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const LiveSnapshot s = engine_->snapshot();
      const uint64_t due = synth::frames_due(s.clock, kRate);
      EXPECT_GE(due, engine_->ring().frames_read() + engine_->lookahead_frames());
      EXPECT_LE(due, engine_->ring().frames_read() + engine_->lookahead_frames() + 2);
    }
    engine_->post(LiveCommand::kQuit);
    consume();
    engine_->join();
    EXPECT_TRUE(engine_->done());
    EXPECT_FALSE(runner_->result().has_value());
    EXPECT_FALSE(guest_->exit().has_value());
  }
}

}  // namespace
}  // namespace fmres::live
