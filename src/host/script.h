// Scripts of direct service calls (`fmres run`): one command per line.
//
//   int65 ah=0x0e bx=1 dx=60      a service call; registers not named are 0
//   wait 250ms                    idle with interrupts on (units us, ms, s)
//   load 0x3000:0 song.mid        copy a file into memory at SEG:OFF (path relative to the script)
//   poke 0x2000:0 0x01 0x02       write bytes
//   expect 0x2000:0 0x01          fail unless memory holds these bytes
//
// `#` starts a comment; numbers are decimal or 0x-prefixed hex.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/devices/clock.h"
#include "platform/interface/far_ptr.h"
#include "platform/interface/registers.h"

namespace fmres::host {

class Client;

// A script that cannot be read or that failed while it ran; `line` is 1-based.
class ScriptError : public std::runtime_error {
 public:
  ScriptError(size_t line, const std::string& message);
  size_t line() const { return line_; }

 private:
  size_t line_;
};

namespace script {

struct Int65 {
  platform::Registers regs;  // AX, BX, CX, DX, SI, DI, BP, DS, ES as written; the rest unused
};
struct Wait {
  platform::Ticks pit_clocks = 0;
};
struct Load {
  platform::FarPtr at;
  std::filesystem::path path;  // already resolved against the script's directory
};
struct Poke {
  platform::FarPtr at;
  std::vector<uint8_t> bytes;
};
struct Expect {
  platform::FarPtr at;
  std::vector<uint8_t> bytes;
};

using Command = std::variant<Int65, Wait, Load, Poke, Expect>;

struct Line {
  size_t number = 0;
  Command command;
};

}  // namespace script

struct Script {
  std::vector<script::Line> lines;
};

// Reads a whole script; `base_dir` resolves `load` paths. Throws ScriptError on the first bad line.
Script parse_script(std::string_view text, const std::filesystem::path& base_dir);

// Runs the script on the client's machine. Throws ScriptError (with the line) on any failure: an
// unreadable file, a failed expectation, a register preservation fault or a machine fault.
// `cancel`, when given, is checked between commands and every emulated 10 ms of a `wait`; once it
// reads true the run stops there and returns false. `after_slice`, when given, is called after
// each of those slices (the caller renders its audio so far, so that a cancel never waits for a
// long render). Returns true when the whole script ran.
bool run_script(const Script& script, Client& client, const std::atomic<bool>* cancel = nullptr,
                const std::function<void()>& after_slice = {});

// How a run of a script is watched and bounded.
struct ScriptRunOptions {
  const std::atomic<bool>* cancel = nullptr;  // as for run_script() above
  std::function<void()> after_slice;          // as for run_script() above
  // Hard limit on emulated time (master clock ticks): no wait goes past it, no command starts at
  // or after it, no interrupt is taken from then on and the outputs hear nothing after it.
  platform::Ticks cap = std::numeric_limits<platform::Ticks>::max();
};

enum class ScriptEnd { kFinished, kCancelled, kCapReached };

ScriptEnd run_script(const Script& script, Client& client, const ScriptRunOptions& options);

// The clock at which the script's waits, run back to back from clock 0, end: what a run takes
// when its calls cost no time (a progress bar's estimate).
platform::Ticks script_waits_end(const Script& script);

}  // namespace fmres::host
