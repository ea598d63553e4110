// Reading a song given on the command line: the file is read and inspected (midi::MidiInfo);
// a file that cannot be played gets one message naming it and the problem, a damaged one gets its
// warnings and is played as the driver plays it. Shared by render, info, play and convert.
//
// A song is named as a file, as "-" (standard input, as sox and TiMidity++ read it) or as
// "GAME.wad:LUMP", a lump of a Doom WAD (the name compared without regard to case). The WAD split
// is taken at the last ':' and only when the part before it is an existing WAD file, so a file
// whose name holds a ':' is still read as itself.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "midi/midi_info.h"

namespace fmres::cli {

struct SongInput {
  std::vector<uint8_t> bytes;
  midi::MidiInfo info;
};

// Whether a song names standard input.
bool is_standard_input_song(std::string_view song);

struct WadLumpSong {
  std::filesystem::path wad;
  std::string lump;
};
// The WAD and lump a song names, or nothing when it names a file or standard input.
std::optional<WadLumpSong> wad_lump_song(const std::string& song);

// The file a song is read from, for telling it from the outputs: the WAD of a lump, the file
// itself, nothing for standard input.
std::optional<std::filesystem::path> song_input_file(const std::string& song);

// The song's name in messages: "standard input" for "-", the song as given otherwise.
std::string song_display_name(const std::string& song);

// The name that outputs derived from the song take (in a batch directory): "stdin.mid" for
// standard input, "LUMP.mid" for a WAD lump, the song itself otherwise.
std::filesystem::path song_output_name(const std::string& song);

// Replaces every whole WAD among `songs` by its MIDI lumps ("GAME.wad:D_E1M1", ...), so that a WAD
// renders or converts as a batch. Returns why the list cannot be used (standard input named twice,
// a WAD without MIDI music), or an empty string.
std::string expand_wad_songs(std::vector<std::string>& songs);

// Reads and inspects `path`. Prints "fmres WHO: NAME: PROBLEM" and returns nothing when the song
// cannot be read or played; prints "fmres WHO: NAME: warning: ..." for each warning otherwise
// (unless `warn` is false: a report that shows the warnings itself). The messages go through
// `print` (one line each, no newline), or to standard error without it.
using LinePrinter = void (*)(void* context, const std::string& line);
std::optional<SongInput> read_song(const std::string& path, const char* who, bool warn = true,
                                   LinePrinter print = nullptr, void* context = nullptr);

// The driver plays a General MIDI song with one piano voice per channel: `render` and `play` say
// so once, naming the songs that look like it, unless --gm converts them or the user `silenced`
// the hint (--no-gm-hint, --quiet). Nothing when no song looks like General MIDI.
std::optional<std::string> general_midi_hint_line(const char* who,
                                                  const std::vector<std::string>& gm_songs,
                                                  bool silenced);
// The same for one song, printed on standard error.
void print_general_midi_hint(const char* who, const std::string& song, const midi::MidiInfo& info,
                             bool silenced);
// Adds --no-gm-hint, which sets `off`.
void add_gm_hint_option(CLI::App& cmd, bool& off);

}  // namespace fmres::cli
