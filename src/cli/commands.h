// The subcommands of the fmres command line. Each adds itself to the application and returns the
// function that runs it once the arguments are parsed; that function returns the exit status.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace fmres::cli {

using Runner = std::function<int()>;

// Exit statuses: 0 success; 1 a script or run that failed while it ran; 2 bad input (a missing or
// unreadable file, a file that is not what it should be, a wrong option); 141 (128 + SIGPIPE) the
// reader of an output went away.
inline constexpr int kExitFailed = 1;
inline constexpr int kExitBadInput = 2;
inline constexpr int kExitBrokenPipe = 141;

Runner add_run_command(CLI::App& app);
Runner add_render_command(CLI::App& app);
Runner add_info_command(CLI::App& app);
Runner add_play_command(CLI::App& app);
Runner add_convert_command(CLI::App& app);
Runner add_dos_command(CLI::App& app);

}  // namespace fmres::cli
