// fmres run SCRIPT: direct service calls from a script, on the same machine as the player.
#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "cli/commands.h"
#include "cli/common_options.h"
#include "cli/interrupt_watch.h"
#include "cli/output_check.h"
#include "host/machine.h"
#include "host/outputs.h"
#include "host/script.h"

namespace fmres::cli {

Runner add_run_command(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand("run",
                                     "Run a script of service calls (int65, wait, load, "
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
    std::error_code ec;
    if (std::filesystem::is_directory(args->script, ec)) {
      fmt::print(stderr, "fmres run: cannot read script '{}' (it is a directory)\n", args->script);
      return kExitBadInput;
    }
    std::ifstream in(args->script, std::ios::binary);
    if (!in) {
      fmt::print(stderr, "fmres run: cannot open script '{}'\n", args->script);
      return kExitBadInput;
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::filesystem::path base = std::filesystem::path(args->script).parent_path();
    if (std::string error = standard_output_problem({args->audio, args->log});
        !error.empty() || !(error = audio_options_problem(args->audio, args->outputs)).empty()) {
      fmt::print(stderr, "fmres run: {}\n", error);
      return kExitBadInput;
    }
    for (const auto& [file, kind] :
         {std::pair{args->audio, OutputKind::kAudio}, std::pair{args->log, OutputKind::kOther}}) {
      if (file.empty()) continue;
      if (const std::string error = output_problem(file, kind); !error.empty()) {
        fmt::print(stderr, "fmres run: {}\n", error);
        return kExitBadInput;
      }
    }

    InterruptWatch interrupt;
    host::Machine machine(args->machine.settings());
    finish_output_options(args->audio, args->log, args->outputs);
    bool finished = false;
    {
      host::RunOutputs outputs(machine.pc(), args->outputs);
      try {
        const host::Script script = host::parse_script(text.str(), base);
        finished = host::run_script(script, machine.client(), &interrupt.flag(),
                                    [&outputs] { outputs.catch_up(); });
      } catch (const host::ScriptError& e) {
        outputs.commit();  // the log (and audio so far) are kept for study
        fmt::print(stderr, "fmres run: {}: {}\n", args->script, e.what());
        return kExitFailed;
      }
      if (finished) outputs.commit();
    }  // without a commit the temporary files go with the outputs
    if (!finished) {
      fmt::print(stderr, "fmres run: interrupted; unfinished outputs were removed\n");
      return interrupt.exit_status();
    }
    report_machine(machine.pc(), "fmres run");
    return 0;
  };
}

}  // namespace fmres::cli
