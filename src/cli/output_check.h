// One check, before any work, that an output file named on the command line can be written: a
// known audio extension, a directory that exists, is a directory and may be written to, and no
// directory under the file's own name. Every command that writes files runs it on each output, so
// a typo is one message and exit status 2 before a long run, never a failure at its end.
// Standard output ("-") and what is written in place (a device, FIFO or socket already at the
// path) pass when they can be written; symlinks are judged by the file they lead to.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/audio_file.h"

namespace fmres::cli {

enum class OutputKind { kAudio, kOther };

// Empty when `file` can be written as `kind`, otherwise the message ("cannot write 'x.xyz': ...").
std::string output_problem(const std::filesystem::path& file, OutputKind kind);

// Empty when at most one of `outputs` (option values as given; empty when not given) is standard
// output, otherwise the message: two files cannot share one stream.
std::string standard_output_problem(std::span<const std::string> outputs);

// A file a run reads or writes, with what it is to the user: the option that names an output
// ("-o"), the role of an input ("song").
struct NamedFile {
  std::string option;
  std::filesystem::path path;
};

// What makes a file the file it is: its device and inode once symlinks are followed when it exists,
// else its path made absolute and normalized (through the symlinks of the part that exists). Two
// names with one identity are one file.
std::string file_identity(const std::filesystem::path& file);

// Empty when every output is a file of its own, otherwise the message: an output that is one of
// the `inputs` (it would be overwritten before it is read) or that another output names too (one
// would overwrite the other). Standard output ("-") and absent outputs (empty paths) are skipped:
// standard_output_problem() judges the first.
std::string collision_problem(const std::vector<NamedFile>& inputs,
                              const std::vector<NamedFile>& outputs);

// Empty when the audio type that --format names (`format`, when the option was given) agrees with
// the extension of `audio`, otherwise the message naming both. Without an extension, and for
// standard output or a device or FIFO, --format decides alone.
std::string format_problem(const std::string& audio,
                           std::optional<formats::AudioFileFormat> format);

}  // namespace fmres::cli
