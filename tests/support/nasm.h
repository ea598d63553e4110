// Assembles x86 source with nasm (flat binary) for tests that run guest code. Tests skip when
// nasm is missing (scripts/setup installs it).
#pragma once

#include <gtest/gtest.h>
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

// Assembles `source` as a .COM (8086, at 100h) into `file` and returns the path; a source nasm
// rejects leaves an empty file and fails the calling test.
inline std::filesystem::path write_com_program(const std::filesystem::path& file,
                                               std::string_view source) {
  const auto bytes = assemble("cpu 8086\norg 100h\n" + std::string(source));
  if (!bytes) ADD_FAILURE() << "nasm rejected: " << source;
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes ? bytes->data() : nullptr),
             bytes ? static_cast<std::streamsize>(bytes->size()) : 0);
  return file;
}

}  // namespace fmres::testing
