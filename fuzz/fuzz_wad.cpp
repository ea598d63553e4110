// Any bytes as a WAD archive: reading either gives lumps no larger than the input or throws
// WadError.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>

#include "formats/wad.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_wad: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    for (const auto& lump : fmres::formats::read_wad(std::span(data, size), "fuzz.wad")) {
      if (lump.name.size() > 8) fail("a lump name longer than 8 characters");
      if (lump.data.size() > size) fail("a lump larger than the whole archive");
    }
  } catch (const fmres::formats::WadError&) {
  } catch (const std::exception& e) {
    fail(e.what());
  }
  return 0;
}
