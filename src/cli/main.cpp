// fmres: a resident OPL2 music driver on an emulated PC, and the tools around it.
#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/commands.h"
#include "formats/output_target.h"

namespace {

// An option that names a file and was given an empty name ("-o ''"): the message, else empty. An
// empty value would otherwise read as the option left out.
std::string empty_file_name_problem(const CLI::App& command) {
  constexpr std::string_view kFileOptions[] = {"--output", "--log",   "--vgm",
                                               "--dro",    "--drive", "--bank"};
  for (const CLI::Option* option : command.get_options()) {
    if (option->count() == 0 || std::find(std::begin(kFileOptions), std::end(kFileOptions),
                                          option->get_name()) == std::end(kFileOptions)) {
      continue;
    }
    for (const std::string& value : option->results()) {
      if (!value.empty()) continue;
      const auto& shorts = option->get_snames();
      const std::string name = shorts.empty() ? option->get_name() : "-" + shorts.front();
      return "empty file name for " + name;
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // A reader of standard output or of a FIFO that goes away must not kill the process half-way
  // through its files: writes fail with EPIPE instead, and the run ends as an interruption does
  // (formats::BrokenPipe).
  std::signal(SIGPIPE, SIG_IGN);
  CLI::App app{"fmres: the OPL2 music driver on an emulated PC; render, play and study its music"};
  app.require_subcommand(1);
  app.set_version_flag("-V,--version", "fmres " FMRES_VERSION);

  std::vector<std::pair<CLI::App*, fmres::cli::Runner>> commands;
  auto add = [&](const char* name, fmres::cli::Runner runner) {
    commands.emplace_back(app.get_subcommand(name), std::move(runner));
  };
  // One line per subcommand, in the order --help lists them.
  add("run", fmres::cli::add_run_command(app));
  add("render", fmres::cli::add_render_command(app));
  add("info", fmres::cli::add_info_command(app));
  add("play", fmres::cli::add_play_command(app));
  add("convert", fmres::cli::add_convert_command(app));
  add("dos", fmres::cli::add_dos_command(app));

  // A first word that is no option and no command is a mistake, whatever follows it (even
  // --help): name it and list the commands.
  if (argc > 1 && argv[1][0] != '-') {
    const std::string word = argv[1];
    std::string names;
    bool known = false;
    for (const auto& [sub, runner] : commands) {
      known = known || sub->get_name() == word;
      if (!names.empty()) names += ", ";
      names += sub->get_name();
    }
    if (!known) {
      std::fprintf(stderr, "fmres: unknown command '%s' (commands: %s; see fmres --help)\n",
                   word.c_str(), names.c_str());
      return fmres::cli::kExitBadInput;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    // The parser's own words, in our form: who speaks, the mistake, where help is.
    const std::string who =
        argc > 1 && argv[1][0] != '-' ? std::string("fmres ") + argv[1] : std::string("fmres");
    std::fprintf(stderr, "%s: %s (see %s --help)\n", who.c_str(), e.what(), who.c_str());
    return fmres::cli::kExitBadInput;
  }
  for (auto& [sub, runner] : commands) {
    if (sub->parsed()) {
      if (const std::string error = empty_file_name_problem(*sub); !error.empty()) {
        std::fprintf(stderr, "fmres %s: %s\n", sub->get_name().c_str(), error.c_str());
        return fmres::cli::kExitBadInput;
      }
      // std::fprintf, not fmt::print: it must not throw when standard error has gone away.
      try {
        return runner();
      } catch (const fmres::formats::BrokenPipe& e) {
        // Unwinding has removed the unfinished files; the status is the one a shell gives for a
        // death by SIGPIPE.
        std::fprintf(stderr, "fmres %s: %s; stopped, unfinished outputs were removed\n",
                     sub->get_name().c_str(), e.what());
        return fmres::cli::kExitBrokenPipe;
      } catch (const std::system_error& e) {
        if (e.code() != std::errc::broken_pipe) {
          std::fprintf(stderr, "fmres %s: %s\n", sub->get_name().c_str(), e.what());
          return fmres::cli::kExitFailed;
        }
        // A report printed to a reader that has gone (`fmres info ... | head`).
        std::fprintf(stderr, "fmres %s: standard output was closed (broken pipe)\n",
                     sub->get_name().c_str());
        return fmres::cli::kExitBrokenPipe;
      } catch (const std::invalid_argument& e) {  // an option or file the user got wrong
        std::fprintf(stderr, "fmres %s: %s\n", sub->get_name().c_str(), e.what());
        return fmres::cli::kExitBadInput;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "fmres %s: %s\n", sub->get_name().c_str(), e.what());
        return fmres::cli::kExitFailed;
      }
    }
  }
  return fmres::cli::kExitBadInput;
}
