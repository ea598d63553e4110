// fmres run SCRIPT: direct service calls from a script, on the same machine as the player.
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/common_options.h"
#include "host/machine.h"
#include "host/outputs.h"
#include "host/script.h"

namespace fmres::cli {

Runner add_run_command(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand("run", "Run a script of service calls (int65, wait, load, "
                                            "poke, expect) on the emulated PC");
  struct Args {
    std::string script;
    MachineArgs machine;
    host::OutputOptions outputs;
    std::string audio, log;
  };
  auto args = std::make_shared<Args>();
  cmd->add_option("SCRIPT", args->script, "The script to run")->required();
  add_output_options(*cmd, args->audio, args->log, args->outputs);
  add_machine_options(*cmd, args->machine);

  return [args]() -> int {
    std::ifstream in(args->script, std::ios::binary);
    if (!in) {
      fmt::print(stderr, "fmres run: cannot open script '{}'\n", args->script);
      return kExitBadInput;
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::filesystem::path base = std::filesystem::path(args->script).parent_path();

    host::Machine machine(args->machine.settings());
    finish_output_options(args->audio, args->log, args->outputs);
    host::RunOutputs outputs(machine.pc(), args->outputs);
    try {
      const host::Script script = host::parse_script(text.str(), base);
      host::run_script(script, machine.client());
    } catch (const host::ScriptError& e) {
      outputs.commit();  // the log (and audio so far) are kept for study
      fmt::print(stderr, "fmres run: {}: {}\n", args->script, e.what());
      return kExitFailed;
    }
    outputs.commit();
    report_machine(machine.pc(), "fmres run");
    return 0;
  };
}

}  // namespace fmres::cli
