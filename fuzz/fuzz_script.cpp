// Any bytes as a script of `fmres run`: reading it either succeeds or throws ScriptError naming the
// line. Short scripts that read are then run on a fresh machine, with every wait shortened so an
// input stays quick; running either succeeds or throws ScriptError (a failed expectation, a
// register fault or a machine fault caused by the script's own pokes). `load` lines are dropped:
// they read files of the host, which are not part of the input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <variant>

#include "host/machine.h"
#include "host/script.h"

namespace {

constexpr size_t kMaxLinesToRun = 64;
constexpr fmres::platform::Ticks kLongestWait = 2 * 1'193'182;  // PIT clocks, about 2 s

[[noreturn]] void fail(const char* stage, const char* what) {
  std::fprintf(stderr, "fuzz_script: %s: %s\n", stage, what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fmres::host::Script script;
  try {
    script = fmres::host::parse_script(text, "/nonexistent-fuzz-dir");
  } catch (const fmres::host::ScriptError&) {
    return 0;
  } catch (const std::exception& e) {
    fail("parse", e.what());
  }
  if (script.lines.size() > kMaxLinesToRun) return 0;

  std::erase_if(script.lines, [](const fmres::host::script::Line& line) {
    return std::holds_alternative<fmres::host::script::Load>(line.command);
  });
  for (auto& line : script.lines) {
    if (auto* wait = std::get_if<fmres::host::script::Wait>(&line.command)) {
      wait->pit_clocks = std::min(wait->pit_clocks, kLongestWait);
    }
  }
  try {
    fmres::host::Machine machine;
    fmres::host::run_script(script, machine.client());
  } catch (const fmres::host::ScriptError&) {
  } catch (const std::exception& e) {
    fail("run", e.what());
  }
  return 0;
}
