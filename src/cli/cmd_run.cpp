// fmres run SCRIPT: direct service calls from a script, on the same machine as the player.
#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <system_error>
#include <variant>

#include "cli/commands.h"
#include "cli/common_options.h"
#include "cli/output_check.h"
#include "cli/output_kinds.h"
#include "cli/progress_bar.h"
#include "host/interrupt_watch.h"
#include "host/machine.h"
#include "host/machine_warnings.h"
#include "host/outputs.h"
#include "host/script.h"

namespace fmres::cli {

namespace {

struct RunArgs {
  std::string script;
  MachineArgs machine;
  host::OutputOptions outputs;
  OutputFiles files;  // the audio and the log
  std::string cap = "3600";
  Verbosity verbosity;
};

// The files the script loads, as inputs of the run; the first that cannot be read is bad input
// found before anything runs (a ScriptError naming its line).
std::vector<NamedFile> loaded_files(const host::Script& script) {
  std::vector<NamedFile> files;
  for (const host::script::Line& line : script.lines) {
    const auto* load = std::get_if<host::script::Load>(&line.command);
    if (load == nullptr) continue;
    std::error_code ec;
    if (std::filesystem::is_directory(load->path, ec) || !std::ifstream(load->path)) {
      throw host::ScriptError(line.number,
                              fmt::format("cannot read '{}' for load", load->path.string()));
    }
    files.push_back({fmt::format("file loaded on line {}", line.number), load->path});
  }
  return files;
}

// Every check of the outputs before anything runs; the message, or empty when all is well.
std::string check_run_outputs(const RunArgs& args, const CLI::App& cmd,
                              std::vector<NamedFile> inputs) {
  const bool format_given = cmd.get_option("--format")->count() != 0;
  const std::string& audio = args.files.audio();
  if (std::string error = format_problem(
          audio, format_given ? std::optional(args.outputs.audio_format) : std::nullopt);
      !error.empty()) {
    return error;
  }
  if (std::string error = standard_output_problem(args.files.values);
      !error.empty() || !(error = audio_options_problem(audio, args.outputs)).empty()) {
    return error;
  }
  inputs.push_back({"script", args.script});
  if (std::string error = collision_problem(inputs, named_outputs(args.files)); !error.empty()) {
    return error;
  }
  return output_files_problem(args.files);
}

}  // namespace

Runner add_run_command(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand("run",
                                     "Run a script of service calls (int65, wait, load, "
                                     "poke, expect) on the emulated PC");
  auto args = std::make_shared<RunArgs>();
  cmd->add_option("SCRIPT", args->script, "The script to run")->required();
  add_output_options(*cmd, args->files, args->outputs, {.kinds = 2});
  cmd->add_option("--cap", args->cap,
                  "Hard limit on emulated time (90, 1.5s, 1500ms, 20m, 1:30, 1:02:03)")
      ->default_val(args->cap);
  add_machine_options(*cmd, args->machine);
  add_verbosity_options(*cmd, args->verbosity);

  return [args, cmd]() -> int {
    const Verbosity& verbosity = args->verbosity;
    const auto cap = duration_option(args->cap, "--cap", "fmres run");
    if (!cap) return kExitBadInput;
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
    // The whole script is read before anything runs: a mistake on its last line is found before a
    // long wait and before any output exists. It fails as every script error does (status 1,
    // with its line), which is what scripts' callers test for.
    host::Script script;
    std::vector<NamedFile> inputs;
    try {
      script = host::parse_script(text.str(), base);
      inputs = loaded_files(script);
    } catch (const host::ScriptError& e) {
      fmt::print(stderr, "fmres run: {}: {}\n", args->script, e.what());
      return kExitFailed;
    }
    if (const std::string error = check_run_outputs(*args, *cmd, std::move(inputs));
        !error.empty()) {
      fmt::print(stderr, "fmres run: {}\n", error);
      return kExitBadInput;
    }
    if (verbosity.says_more()) {
      fmt::print(stderr, "fmres run: {}; emulator {} at {} Hz; cap {:.3f} s\n",
                 machine_settings_line(args->machine), args->outputs.emulator,
                 args->outputs.sample_rate,
                 static_cast<double>(*cap) / static_cast<double>(platform::kMasterHz));
    }

    host::InterruptWatch interrupt;
    host::Machine machine(args->machine.settings());
    set_output_files(args->files, args->outputs);
    host::ScriptEnd end = host::ScriptEnd::kCancelled;
    {
      host::RunOutputs outputs(machine.pc(), args->outputs);
      ProgressBar bar;
      const platform::Ticks estimate = std::max<platform::Ticks>(
          1, std::min(*cap, machine.pc().now() + host::script_waits_end(script)));
      host::ScriptRunOptions run;
      run.cancel = &interrupt.flag();
      run.cap = *cap;
      run.after_slice = [&] {
        outputs.catch_up();
        if (!verbosity.quiet) {
          bar.update(static_cast<double>(machine.pc().now()) / static_cast<double>(estimate), 0, 1);
        }
      };
      try {
        end = host::run_script(script, machine.client(), run);
      } catch (const host::ScriptError& e) {
        bar.finish();
        outputs.commit();  // the log (and audio so far) are kept for study
        fmt::print(stderr, "fmres run: {}: {}\n", args->script, e.what());
        return kExitFailed;
      }
      bar.finish();
      if (end != host::ScriptEnd::kCancelled) outputs.commit();
    }  // without a commit the temporary files go with the outputs
    if (end == host::ScriptEnd::kCancelled) {
      fmt::print(stderr, "fmres run: interrupted; unfinished outputs were removed\n");
      return interrupt.exit_status();
    }
    if (end == host::ScriptEnd::kCapReached && !verbosity.quiet) {
      fmt::print(stderr, "fmres run: {}: stopped at the time cap ({:.3f} s)\n", args->script,
                 static_cast<double>(*cap) / static_cast<double>(platform::kMasterHz));
    }
    host::report_machine(machine.pc(), "fmres run", verbosity.quiet);
    return 0;
  };
}

}  // namespace fmres::cli
