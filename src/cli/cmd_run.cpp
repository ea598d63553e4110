// fmres run SCRIPT: direct service calls from a script, on the same machine as the player.
#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <variant>

#include "cli/commands.h"
#include "cli/common_options.h"
#include "cli/output_check.h"
#include "cli/output_kinds.h"
#include "cli/progress_bar.h"
#include "host/outputs.h"
#include "host/script.h"
#include "host/script_session.h"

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

    host::ScriptSessionOptions session;
    session.machine = args->machine.settings();
    session.outputs = args->outputs;
    set_output_files(args->files, session.outputs);
    session.cap = *cap;
    ProgressBar bar;
    if (!verbosity.quiet) {
      session.progress = [&bar](double fraction) { bar.update(fraction, 0, 1); };
    }
    session.progress_done = [&bar] { bar.finish(); };
    const host::ScriptSessionEnd end = host::run_script_session(script, session);
    if (end.error) {
      fmt::print(stderr, "fmres run: {}: {}\n", args->script, *end.error);
      return kExitFailed;
    }
    if (end.end == host::ScriptEnd::kCancelled) {
      fmt::print(stderr, "fmres run: interrupted; unfinished outputs were removed\n");
      return end.interrupt_status;
    }
    if (end.end == host::ScriptEnd::kCapReached && !verbosity.quiet) {
      fmt::print(stderr, "fmres run: {}: stopped at the time cap ({:.3f} s)\n", args->script,
                 static_cast<double>(*cap) / static_cast<double>(platform::kMasterHz));
    }
    if (!end.machine_warnings.empty() && !verbosity.quiet) {
      // fputs: as every warning after a run, so that one nobody can read is no failure.
      std::fputs((end.machine_warnings + '\n').c_str(), stderr);
    }
    return 0;
  };
}

}  // namespace fmres::cli
