// `fmres run`'s run of a script: a fresh machine, the outputs attached, the script run to its end,
// the cap, an error or Ctrl-C (SIGTERM too), with its progress as it goes. What the run says is the
// caller's.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "host/outputs.h"
#include "host/script.h"
#include "platform/pc.h"

namespace fmres::host {

struct ScriptSessionOptions {
  const char* who = "fmres run";  // for the machine's warnings
  platform::PcSettings machine;
  OutputOptions outputs;
  platform::Ticks cap = 0;
  // Called after every slice of the run with the share of the script's waits done (0..1, or past
  // it when its calls take time), and once when the run is over, before its outputs complete.
  std::function<void(double fraction)> progress;
  std::function<void()> progress_done;
};

struct ScriptSessionEnd {
  ScriptEnd end = ScriptEnd::kCancelled;
  // The script error that ended the run; its outputs are kept for study.
  std::optional<std::string> error;
  int interrupt_status = 0;      // when cancelled: the status a shell reports for the signal
  std::string machine_warnings;  // host/machine_warnings.h, "" when none
};

// Runs `script`; a cancelled run's outputs are removed, any other's completed. Throws what opening
// the outputs throws.
ScriptSessionEnd run_script_session(const Script& script, const ScriptSessionOptions& options);

}  // namespace fmres::host
