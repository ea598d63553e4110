// Any bytes as a text register log: reading either gives entries that print back to lines the
// reader accepts again, or throws TextLogError naming the line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

#include "formats/text_log.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_text_log: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<fmres::formats::LogEntry> entries;
  try {
    entries = fmres::formats::read_text_log(in, "fuzz");
  } catch (const fmres::formats::TextLogError&) {
    return 0;
  } catch (const std::exception& e) {
    fail(e.what());
  }
  // What was read prints back to a log that reads as the same entries.
  std::ostringstream printed;
  for (const auto& entry : entries) printed << entry << '\n';
  std::istringstream again(printed.str());
  try {
    if (fmres::formats::read_text_log(again, "fuzz (printed)") != entries) {
      fail("entries printed and read again differ");
    }
  } catch (const std::exception& e) {
    fail(e.what());
  }
  return 0;
}
