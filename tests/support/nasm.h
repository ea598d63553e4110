// Assembles x86 source with nasm (flat binary) for tests and benchmarks that run guest code. Tests
// skip when nasm is missing (scripts/setup installs it).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace fmres::testing {

inline bool nasm_available() {
  return std::system("nasm -v >/dev/null 2>&1") == 0;
}

// The flat binary of `source`, or nothing when nasm rejects it (its messages go to stderr).
inline std::optional<std::vector<uint8_t>> assemble(std::string_view source) {
  const TempDir dir("fmres-nasm");
  const std::filesystem::path in = dir.path() / "in.asm";
  const std::filesystem::path out = dir.path() / "out.bin";
  std::ofstream(in) << source << '\n';
  const std::string command = "nasm -f bin -o '" + out.string() + "' '" + in.string() + "'";
  std::optional<std::vector<uint8_t>> bytes;
  if (std::system(command.c_str()) == 0) {
    std::ifstream file(out, std::ios::binary);
    bytes.emplace(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return bytes;
}

}  // namespace fmres::testing
