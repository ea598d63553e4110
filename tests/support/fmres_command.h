// The built fmres command run as a user runs it, through the shell with no input, its standard
// output and error captured: the tests of the command line share it.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fmres::testing {

struct CommandResult {
  int status = -1;  // the exit status, -1 when the command died of a signal
  std::string out, err;
};

inline std::filesystem::path fmres_binary() {
  return std::filesystem::path(FMRES_BINARY_DIR) / "fmres";
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `fmres ARGUMENTS` (ARGUMENTS as the shell reads them), with `environment` (VAR=value ...)
// set for it; the output passes through two files in `scratch`, removed again.
inline CommandResult run_fmres(const std::string& arguments, const std::filesystem::path& scratch,
                               const std::string& environment = "") {
  const std::filesystem::path out = scratch / "stdout.txt", err = scratch / "stderr.txt";
  const std::string command = environment + " '" + fmres_binary().string() + "' " + arguments +
                              " >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
  const int raw = std::system(command.c_str());
  CommandResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(out), read_text(err)};
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

}  // namespace fmres::testing
