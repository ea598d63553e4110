// One check, before any work, that an output file named on the command line can be written: a
// known audio extension, a directory that exists, is a directory and may be written to, and no
// directory under the file's own name. Every command that writes files runs it on each output, so
// a typo is one message and exit status 2 before a long run, never a failure at its end.
// Standard output ("-") and what is written in place (a device, FIFO or socket already at the
// path) pass when they can be written; symlinks are judged by the file they lead to.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace fmres::cli {

enum class OutputKind { kAudio, kOther };

// Empty when `file` can be written as `kind`, otherwise the message ("cannot write 'x.xyz': ...").
std::string output_problem(const std::filesystem::path& file, OutputKind kind);

// True when one of `outputs` (option values as given; empty when not given) is standard output.
bool any_standard_output(std::initializer_list<std::string_view> outputs);
// Empty when at most one of `outputs` is standard output, otherwise the message: two files cannot
// share one stream.
std::string standard_output_problem(std::initializer_list<std::string_view> outputs);

}  // namespace fmres::cli
