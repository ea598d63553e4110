// What the machine saw that a user should know once a run is over: chip writes that broke the
// settling rules (and were lost, on a strict chip).
#pragma once

#include <string>

#include "platform/pc.h"

namespace fmres::host {

// The warnings as one line without its newline ("WHO: warning: ..."), or "" when there are none.
std::string machine_warnings(const platform::Pc& pc, const char* who);
// The same on standard error; nothing when `quiet`.
void report_machine(const platform::Pc& pc, const char* who, bool quiet = false);

}  // namespace fmres::host
