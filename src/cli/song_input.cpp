/*
 * Turns the song arguments of a command line into checked MIDI bytes and the messages about them.
 * One argument may stand for standard input, a plain file, a lump inside a WAD or a whole WAD, and
 * wad_lump_song decides between the last three for the other functions here. expand_wad_songs
 * rewrites a list so that whole WADs become lump names, and read_song then loads one entry,
 * inspects it and reports problems as text. Nothing is kept between calls, but standard input can
 * be consumed only once, which is why the list is checked for a second "-".
 */
#include "cli/song_input.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "formats/wad.h"
#include "gm/gm_hint.h"

namespace fmres::cli {

namespace {

void emit(LinePrinter print, void* context, const std::string& line) {
  if (print) {
    print(context, line);
  } else {
    fmt::print(stderr, "{}\n", line);
  }
}

// An empty `error` is what marks `bytes` as usable; after a failed read of standard input they may
// hold only the start of the song.
struct RawSong {
  std::vector<uint8_t> bytes;
  std::string error;
};

// Standard input to its end. Only a song that fits the client is kept; a larger input is still
// counted, so that the message states its size.
RawSong read_standard_input() {
  RawSong song;
  uint64_t total = 0;
  std::vector<uint8_t> buffer(64 * 1024);
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    // A signal that interrupts the read is no failure, so the read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      song.error = fmt::format("cannot read it ({})", std::strerror(errno));
      return song;
    }
    if (got == 0) break;
    const auto count = static_cast<size_t>(got);
    // `total` only grows, so once a chunk is skipped all later ones are too, and `bytes` stays an
    // unbroken start of the input. The second test lets a chunk in while fewer than four bytes are
    // held, so the check below has the beginning of even an oversized input to look at.
    if (total + count <= midi::kMidiMaxSongBytes || song.bytes.size() < 4) {
      song.bytes.insert(song.bytes.end(), buffer.begin(),
                        buffer.begin() + static_cast<ptrdiff_t>(count));
    }
    total += count;
  }
  song.error = midi::midi_file_problem(song.bytes, total);
  return song;
}

std::string lump_names(const std::filesystem::path& wad) {
  std::vector<std::string> names;
  for (const auto& lump : formats::wad_music_lumps(wad)) names.push_back(lump.name);
  if (names.empty()) return "it holds no music lumps";
  return fmt::format("its music lumps: {}", fmt::join(names, ", "));
}

RawSong read_wad_lump_song(const WadLumpSong& song) {
  RawSong raw;
  try {
    std::optional<std::vector<uint8_t>> data = formats::read_wad_lump(song.wad, song.lump);
    if (!data) {
      // lump_names reads the WAD again and is called inside the try, so a WadError from it also
      // ends up as this song's error.
      raw.error =
          fmt::format("no lump {} in {}; {}", song.lump, song.wad.string(), lump_names(song.wad));
      return raw;
    }
    // The check has to come before the move on the next line, which empties `data`.
    raw.error = midi::midi_file_problem(*data, data->size());
    raw.bytes = std::move(*data);
  } catch (const formats::WadError& e) {
    raw.error = e.what();
  }
  return raw;
}

RawSong read_raw_song(const std::string& path) {
  if (is_standard_input_song(path)) return read_standard_input();
  if (auto lump = wad_lump_song(path)) return read_wad_lump_song(*lump);
  if (formats::is_wad_file(path)) {
    return {{},
            fmt::format("a WAD file, not a Standard MIDI File: name one of its lumps ({}:D_E1M1) "
                        "or list them with `fmres info {}`",
                        path, path)};
  }
  midi::MidiFileRead read = midi::read_midi_file(path);
  return {std::move(read.bytes), std::move(read.error)};
}

}  // namespace

bool is_standard_input_song(std::string_view song) {
  return song == "-";
}

std::optional<WadLumpSong> wad_lump_song(const std::string& song) {
  // Splitting at the last colon keeps earlier ones in the path: "a:b.wad:D_E1M1" gives "a:b.wad"
  // and "D_E1M1". A colon in first place leaves no path, so it is no split.
  const size_t colon = song.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  // With an error code, exists() returns false instead of throwing, so a path that cannot be
  // examined goes on to the WAD test.
  std::error_code ec;
  if (std::filesystem::exists(song, ec)) return std::nullopt;  // a file named with a ':'
  WadLumpSong split{song.substr(0, colon), song.substr(colon + 1)};
  if (split.lump.empty() || !formats::is_wad_file(split.wad)) return std::nullopt;
  return split;
}

std::optional<std::filesystem::path> song_input_file(const std::string& song) {
  if (is_standard_input_song(song)) return std::nullopt;
  if (auto lump = wad_lump_song(song)) return lump->wad;
  return song;
}

std::string song_display_name(const std::string& song) {
  return is_standard_input_song(song) ? "standard input" : song;
}

std::filesystem::path song_output_name(const std::string& song) {
  if (is_standard_input_song(song)) return "stdin.mid";
  if (auto lump = wad_lump_song(song)) {
    std::string name = lump->lump;
    for (char& c : name) {
      // The dot is replaced as well because an output later swaps the extension: a lump "A.B"
      // becomes "A_B.mid", and no part of its name is taken for an extension.
      if (c == '/' || c == '\\' || c == '.') c = '_';  // a lump name is one plain file name
    }
    return name + ".mid";
  }
  return song;
}

std::string expand_wad_songs(std::vector<std::string>& songs) {
  // The new list is built aside and moved into `songs` only at the end, so an error return leaves
  // the caller's list as it was.
  std::vector<std::string> expanded;
  bool standard_input = false;
  for (const std::string& song : songs) {
    if (is_standard_input_song(song)) {
      if (standard_input) return "standard input (-) can be read only once";
      standard_input = true;
    }
    if (!formats::is_wad_file(song) || wad_lump_song(song)) {
      expanded.push_back(song);
      continue;
    }
    size_t found = 0;
    try {
      for (const auto& lump : formats::wad_music_lumps(song)) {
        if (lump.format != formats::WadMusicFormat::kMidi) continue;
        // Lumps take the place of their WAD in the list, in the order the WAD gives them, and in
        // the form that wad_lump_song splits again when the song is read.
        expanded.push_back(song + ":" + lump.name);
        ++found;
      }
    } catch (const formats::WadError& e) {
      return e.what();
    }
    // Music lumps in other formats do not count, and one such WAD refuses the whole list, even
    // when the other songs are fine.
    if (found == 0) return fmt::format("{}: the WAD holds no MIDI music", song);
  }
  songs = std::move(expanded);
  return {};
}

std::optional<SongInput> read_song(const std::string& path, const char* who, bool warn,
                                   LinePrinter print, void* context) {
  const std::string name = song_display_name(path);
  RawSong raw = read_raw_song(path);
  if (!raw.error.empty()) {
    emit(print, context, fmt::format("fmres {}: {}: {}", who, name, raw.error));
    return std::nullopt;
  }
  SongInput song{std::move(raw.bytes), {}};
  song.info = midi::inspect_midi(song.bytes);
  // Only the first error is shown. front() needs a non-empty list, so this relies on an unplayable
  // song having at least one error.
  if (!song.info.playable()) {
    emit(print, context, fmt::format("fmres {}: {}: {}", who, name, song.info.errors.front()));
    return std::nullopt;
  }
  for (const std::string& warning : song.info.warnings) {
    if (!warn) break;
    emit(print, context, fmt::format("fmres {}: {}: warning: {}", who, name, warning));
  }
  return song;
}

std::optional<std::string> general_midi_hint_line(const char* who,
                                                  const std::vector<std::string>& gm_songs,
                                                  bool silenced) {
  if (silenced || gm_songs.empty()) return std::nullopt;
  if (gm_songs.size() == 1) {
    return fmt::format(
        "fmres {}: {}: looks like General MIDI; add --gm to convert it for the driver", who,
        gm_songs.front());
  }
  constexpr size_t kNamed = 3;
  // The minimum keeps the range inside the list when there are two songs. With five, three are
  // named and ", ..." follows; with exactly three, nothing is added.
  std::vector<std::string> named(
      gm_songs.begin(),
      gm_songs.begin() + static_cast<ptrdiff_t>(std::min(gm_songs.size(), kNamed)));
  return fmt::format(
      "fmres {}: {} songs look like General MIDI ({}{}); add --gm to convert them for the driver",
      who, gm_songs.size(), fmt::join(named, ", "), gm_songs.size() > kNamed ? ", ..." : "");
}

void print_general_midi_hint(const char* who, const std::string& song, const midi::MidiInfo& info,
                             bool silenced) {
  if (silenced || !gm::general_midi_hint(info)) return;
  // `silenced` was dealt with above, hence the false; the one-song list always takes the singular
  // wording.
  if (auto line = general_midi_hint_line(who, {song_display_name(song)}, false)) {
    fmt::print(stderr, "{}\n", *line);
  }
}

void add_gm_hint_option(CLI::App& cmd, bool& off) {
  // CLI11 keeps a reference to `off` and sets it while parsing, so the variable must outlive the
  // parse.
  cmd.add_flag("--no-gm-hint", off,
               "Do not point out songs that look like General MIDI when --gm is not given");
}

}  // namespace fmres::cli
