// Assembles x86 source with nasm (flat binary) for tests that run guest code. Tests skip when
// nasm is missing (scripts/setup installs it).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fmres::testing {

inline bool nasm_available() {
  return std::system("nasm -v >/dev/null 2>&1") == 0;
}

// The flat binary of `source`, or nothing when nasm rejects it (its messages go to stderr).
inline std::optional<std::vector<uint8_t>> assemble(std::string_view source) {
  std::string pattern = (std::filesystem::temp_directory_path() / "fmres-nasm-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  const std::filesystem::path dir = pattern;
  const std::filesystem::path in = dir / "in.asm";
  const std::filesystem::path out = dir / "out.bin";
  std::ofstream(in) << source << '\n';
  const std::string command = "nasm -f bin -o '" + out.string() + "' '" + in.string() + "'";
  std::optional<std::vector<uint8_t>> bytes;
  if (std::system(command.c_str()) == 0) {
    std::ifstream file(out, std::ios::binary);
    bytes.emplace(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::filesystem::remove_all(dir);
  return bytes;
}

}  // namespace fmres::testing
