// A .COM program assembled from source for the tests that run one through the fmres command.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/nasm.h"

namespace fmres::testing {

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
