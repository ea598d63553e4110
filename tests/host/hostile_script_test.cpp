// Scripts of `fmres run` that try to break the machine: each fails with a ScriptError naming its
// line, and nothing hangs or reads without end.
#include <gtest/gtest.h>

#include <string>

#include "host/machine.h"
#include "host/script.h"

namespace fmres::host {
namespace {

struct HostileScript {
  const char* name;
  const char* text;
  size_t line;          // the line that fails
  const char* message;  // part of the error
};

TEST(HostileScript, FailsAtTheLineThatBreaksThings) {
  const HostileScript cases[] = {
      {"endless file", "wait 1ms\nload 0x1000:0 /dev/zero\n", 2, "does not fit below 1 MiB"},
      {"file near the top of memory", "load 0xFFFF:0 /bin/sh\n", 1, "does not fit below 1 MiB"},
      {"directory", "load 0x1000:0 /\n", 1, "/"},
      // The timer interrupt's vector pointed at nothing: the next tick faults the machine.
      {"wrecked timer vector", "poke 0:0x20 0 0 0 0\nwait 100ms\n", 2, "vector"},
      // The service interrupt's vector pointed at nothing.
      {"wrecked service vector", "poke 0:0x194 1 2 3 4\nint65 ah=3\n", 2, "vector"},
  };
  for (const HostileScript& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    try {
      run_script(parse_script(c.text, "/"), machine.client());
      ADD_FAILURE() << "the script ran through";
    } catch (const ScriptError& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace fmres::host
