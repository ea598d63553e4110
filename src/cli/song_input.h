// Reading a song given on the command line: the file is read and inspected (formats::MidiInfo);
// a file that cannot be played gets one message naming it and the problem, a damaged one gets its
// warnings and is played as the driver plays it. Shared by render, info and play.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/midi_info.h"

namespace fmres::cli {

struct SongInput {
  std::vector<uint8_t> bytes;
  formats::MidiInfo info;
};

// Reads and inspects `path`. Prints "fmres WHO: PATH: PROBLEM" and returns nothing when the file
// cannot be read or played; prints "fmres WHO: PATH: warning: ..." for each warning otherwise
// (unless `warn` is false: a report that shows the warnings itself). The messages go through
// `print` (one line each, no newline), or to standard error without it.
using LinePrinter = void (*)(void* context, const std::string& line);
std::optional<SongInput> read_song(const std::string& path, const char* who, bool warn = true,
                                   LinePrinter print = nullptr, void* context = nullptr);

}  // namespace fmres::cli
