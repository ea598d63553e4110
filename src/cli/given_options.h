// The options a user gave to a subcommand, as words that can be handed to another: the commands
// fmres suggests in place of one that cannot run keep everything the user chose.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace fmres::cli {

// Every named option given on the command line to `from` (not the positional arguments), in the
// order `from` declares them, as `--name value...` (a flag as `--name`), keeping only those that
// `to` also takes and leaving out the long names in `skip` ("--live").
std::vector<std::string> given_options(const CLI::App& from, const CLI::App& to,
                                       const std::vector<std::string>& skip = {});

}  // namespace fmres::cli
