// A machine with DOS for guests installed over a fresh drive directory (inside a scratch
// directory that also holds a canary file outside the drive), and a small .COM loaded, so tests
// can call INT 21h and the BIOS as a program would: set registers, raise the interrupt, check
// registers, flags and memory.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dos/guest_dos.h"
#include "platform/pc.h"
#include "support/temp_dir_fixture.h"

namespace fmres::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// F0.TXT, F1.TXT, ...: the files of a folder full of them. Appended piece by piece: GCC 12 at -O3
// warns (falsely) about a literal plus a temporary.
inline std::string numbered_name(int i) {
  std::string name = "F";
  name += std::to_string(i);
  name += ".TXT";
  return name;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class GuestDosTest : public testing::TempDirTest {
 protected:
  static constexpr char kCanaryText[] = "canary: must never change";

  void SetUp() override {
    TempDirTest::SetUp();
    drive_ = dir_ / "drive";
    fs::create_directory(drive_);
    canary_ = dir_ / "CANARY.TXT";
    write_file(canary_, kCanaryText);
  }

  // Installs DOS and loads a .COM of a few NOPs ("PROG.COM"), as the tests' running program.
  void start(bool read_only = false, dos::KeySource* keys = nullptr,
             platform::Ticks cap = platform::Pc::kNever, std::vector<std::string> args = {}) {
    dos::GuestDosOptions options;
    options.drive = drive_;
    options.read_only = read_only;
    options.drive_limit = drive_limit_;
    options.keys = keys;
    options.cap = cap;
    options.console = [this](std::string_view text) { console_ += text; };
    options.diagnostics = [this](std::string_view text) { notes_.emplace_back(text); };
    dos_ = std::make_unique<dos::GuestDos>(pc_, options);
    dos_->install();
    dos_->set_on_exit([this] { ++exits_; });
    const std::vector<uint8_t> nops(16, 0x90);
    dos_->load_image(nops, "PROG.COM", args);
    psp_ = dos_->psp();
  }

  platform::Registers& regs() { return pc_.registers(); }
  bool carry() const { return (pc_.cpu_state().registers().flags & platform::kFlagCarry) != 0; }
  bool zero() const { return (pc_.cpu_state().registers().flags & platform::kFlagZero) != 0; }

  // INT 21h with AH (and AL) as given and the other registers as the test set them.
  void int21(uint16_t ax) {
    regs().ax = ax;
    pc_.software_interrupt(0x21);
  }

  // An ASCIIZ string in the program's segment at `offset`, with DS:DX pointing at it.
  platform::FarPtr put_string(uint16_t offset, const std::string& text) {
    const platform::FarPtr at{psp_, offset};
    for (std::size_t i = 0; i < text.size(); ++i) {
      pc_.memory().write(at.offset_by(static_cast<int32_t>(i)), static_cast<uint8_t>(text[i]));
    }
    pc_.memory().write(at.offset_by(static_cast<int32_t>(text.size())), 0);
    regs().ds = psp_;
    regs().dx = offset;
    return at;
  }

  std::string memory_string(platform::FarPtr at, std::size_t n) const {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      out += static_cast<char>(pc_.memory().read(at.offset_by(static_cast<int32_t>(i))));
    }
    return out;
  }

  // Opens (AL = access) or creates; returns the handle or -error.
  int open(const std::string& name, uint8_t access) {
    put_string(0x8000, name);
    int21(static_cast<uint16_t>(0x3D00 | access));
    return carry() ? -static_cast<int>(regs().ax) : regs().ax;
  }
  int create(const std::string& name) {
    put_string(0x8000, name);
    regs().cx = 0;
    int21(0x3C00);
    return carry() ? -static_cast<int>(regs().ax) : regs().ax;
  }

  platform::Pc pc_;
  uint64_t drive_limit_ = uint64_t{1} << 30;  // start() gives it to DOS
  fs::path drive_;
  fs::path canary_;
  std::unique_ptr<dos::GuestDos> dos_;
  std::string console_;
  std::vector<std::string> notes_;
  int exits_ = 0;
  uint16_t psp_ = 0;
};

}  // namespace fmres::testing
