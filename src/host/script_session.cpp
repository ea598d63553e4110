/*
 * Runs one script on a new machine and commits its outputs unless the run was cancelled. The inner
 * block makes the outputs end before the interrupt status or the machine's warnings are read.
 */
#include "host/script_session.h"

#include <algorithm>

#include "host/interrupt_watch.h"
#include "host/machine.h"
#include "host/machine_warnings.h"

namespace fmres::host {

ScriptSessionEnd run_script_session(const Script& script, const ScriptSessionOptions& options) {
  InterruptWatch interrupt;
  Machine machine(options.machine);
  ScriptSessionEnd result;
  {
    RunOutputs outputs(machine.pc(), options.outputs);
    // The floor of 1 keeps the progress division away from zero when the script has no waits.
    const platform::Ticks estimate = std::max<platform::Ticks>(
        1, std::min(options.cap, machine.pc().now() + script_waits_end(script)));
    ScriptRunOptions run;
    run.cancel = &interrupt.flag();
    run.cap = options.cap;
    run.after_slice = [&] {
      outputs.catch_up();
      if (options.progress) {
        options.progress(static_cast<double>(machine.pc().now()) / static_cast<double>(estimate));
      }
    };
    const auto progress_done = [&options] {
      if (options.progress_done) options.progress_done();
    };
    try {
      result.end = run_script(script, machine.client(), run);
    } catch (const ScriptError& e) {
      // The end field keeps its default kCancelled on this path, so a caller has to look at the
      // error before the end.
      progress_done();
      outputs.commit();  // the log (and audio so far) are kept for study
      result.error = e.what();
      return result;
    }
    progress_done();
    if (result.end != ScriptEnd::kCancelled) outputs.commit();
  }  // without a commit the temporary files go with the outputs
  if (result.end == ScriptEnd::kCancelled) {
    result.interrupt_status = interrupt.exit_status();
    return result;
  }
  result.machine_warnings = machine_warnings(machine.pc(), options.who);
  return result;
}

}  // namespace fmres::host
