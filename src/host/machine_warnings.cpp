#include "host/machine_warnings.h"

#include <fmt/format.h>

#include <cstdio>

namespace fmres::host {

std::string machine_warnings(const platform::Pc& pc, const char* who) {
  const auto counters = pc.counters();
  if (counters.opl_settling_violations == 0) return {};
  return fmt::format("{}: warning: {} chip writes broke the settling rules{}", who,
                     counters.opl_settling_violations,
                     pc.settings().strict_opl ? " and were lost" : "");
}

void report_machine(const platform::Pc& pc, const char* who, bool quiet) {
  if (const std::string warnings = machine_warnings(pc, who); !warnings.empty() && !quiet) {
    // fputs: after `play` the terminal may be gone, and a warning nobody can read is no failure.
    std::fputs((warnings + '\n').c_str(), stderr);
  }
}

}  // namespace fmres::host
