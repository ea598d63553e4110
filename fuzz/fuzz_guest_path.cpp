// Guest path strings through DOS's file functions on a real drive: the first byte picks the
// function (open, create, delete, rename, attributes, find first, change directory), the rest is
// the path (a NUL splits the two names of a rename). Whatever the string, fmres must not crash,
// and nothing outside the drive may change: a canary file beside the drive keeps its content and
// its directory gains nothing; no call may wait (a FIFO is on the drive). The drive itself is
// rebuilt before every input, hostile entries included (a FIFO, a tree deeper than DOS's 64
// bytes, a folder of 300 files, symlink loops).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "dos/guest_dos.h"
#include "drive_scratch.h"
#include "platform/pc.h"

namespace {

namespace fs = std::filesystem;

// The drive: a subdirectory, a song, and symlinks that lead out of it (to the canary, to the
// scratch directory, and to a file that does not exist yet).
void fill_drive(const fuzz::DriveScratch& scratch) {
  const fs::path drive = scratch.drive();
  fs::create_directories(drive / "Sub");
  std::ofstream(drive / "Song.Mid", std::ios::binary) << "MThd";
  std::ofstream(drive / "Sub" / "x.txt", std::ios::binary) << "x";
  fs::create_symlink(scratch.canary(), drive / "link.txt");
  fs::create_directory_symlink(scratch.root(), drive / "out");
  fs::create_symlink(scratch.root() / "NEW.TXT", drive / "dangle.txt");
}

constexpr uint16_t kPathOffset = 0x8000;
constexpr uint16_t kSecondPathOffset = 0x8200;

void put(fmres::platform::Pc& pc, uint16_t segment, uint16_t offset, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    pc.memory().write(fmres::platform::FarPtr{segment, static_cast<uint16_t>(offset + i)},
                      static_cast<uint8_t>(text[i]));
  }
  pc.memory().write(fmres::platform::FarPtr{segment, static_cast<uint16_t>(offset + text.size())},
                    0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::DriveScratch scratch("fuzz_guest_path");  // one per fuzzing process
  if (size < 1 || size > 400) return 0;
  scratch.empty_drive();
  fill_drive(scratch);
  scratch.add_hostile_entries();

  const uint8_t selector = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view second;
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    second = text.substr(nul + 1);
    text = text.substr(0, nul);
    if (const std::size_t end = second.find('\0'); end != std::string_view::npos) {
      second = second.substr(0, end);
    }
  }
  try {
    fmres::platform::Pc pc;
    fmres::dos::GuestDosOptions options;
    options.drive = scratch.drive();
    options.read_only = (selector & 0x80) != 0;
    fmres::dos::GuestDos dos(pc, options);
    dos.install();
    const uint8_t nop = 0x90;
    dos.load_image(std::span(&nop, 1), "FUZZ.COM", {});
    const uint16_t psp = dos.psp();
    put(pc, psp, kPathOffset, text);
    put(pc, psp, kSecondPathOffset, second);
    fmres::platform::Registers& r = pc.registers();
    r.ds = r.es = psp;
    r.dx = kPathOffset;
    r.di = kSecondPathOffset;
    r.cx = (selector >> 3) & 0x17;  // attributes for create and find first
    static constexpr uint16_t kFunctions[] = {0x3D02, 0x3C00, 0x4100, 0x5600,
                                              0x4301, 0x4E00, 0x3B00, 0x3D00};
    r.ax = kFunctions[selector & 7];
    pc.software_interrupt(0x21);
    if ((r.ax & 0xFF00) == 0 && (kFunctions[selector & 7] >> 8) == 0x4E) {
      pc.software_interrupt(0x21);  // and a find next after it
    }
  } catch (const std::exception& e) {
    fuzz::fail("fuzz_guest_path", std::string("exception: ") + e.what());
  }
  scratch.check_outside();
  return 0;
}
