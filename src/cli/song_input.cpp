#include "cli/song_input.h"

#include <fmt/format.h>

namespace fmres::cli {

namespace {
void emit(LinePrinter print, void* context, const std::string& line) {
  if (print) {
    print(context, line);
  } else {
    fmt::print(stderr, "{}\n", line);
  }
}
}  // namespace

std::optional<SongInput> read_song(const std::string& path, const char* who, bool warn,
                                   LinePrinter print, void* context) {
  formats::MidiFileRead read = formats::read_midi_file(path);
  if (!read.error.empty()) {
    emit(print, context, fmt::format("fmres {}: {}: {}", who, path, read.error));
    return std::nullopt;
  }
  SongInput song{std::move(read.bytes), {}};
  song.info = formats::inspect_midi(song.bytes);
  if (!song.info.playable()) {
    emit(print, context, fmt::format("fmres {}: {}: {}", who, path, song.info.errors.front()));
    return std::nullopt;
  }
  for (const std::string& warning : song.info.warnings) {
    if (!warn) break;
    emit(print, context, fmt::format("fmres {}: {}: warning: {}", who, path, warning));
  }
  return song;
}

}  // namespace fmres::cli
