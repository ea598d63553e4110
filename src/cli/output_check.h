// One check, before any work, that an output file named on the command line can be written: a
// known audio extension, a directory that exists, is a directory and may be written to, and no
// directory under the file's own name. Every command that writes files runs it on each output, so
// a typo is one message and exit status 2 before a long run, never a failure at its end.
#pragma once

#include <filesystem>
#include <string>

namespace fmres::cli {

enum class OutputKind { kAudio, kOther };

// Empty when `file` can be written as `kind`, otherwise the message ("cannot write 'x.xyz': ...").
std::string output_problem(const std::filesystem::path& file, OutputKind kind);

}  // namespace fmres::cli
