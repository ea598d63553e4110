// The General MIDI options of the commands that play songs (--gm, --bank, --percussive) and the
// conversion they run in memory before a song reaches the driver.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/song_input.h"
#include "gm/conversion_bank.h"
#include "gm/converter.h"

namespace fmres::cli {

struct GmArgs {
  bool gm = false;
  std::string bank;
  bool percussive = false;
};

// Adds --bank and --percussive, and --gm when `with_flag` (convert always converts).
void add_gm_options(CLI::App& cmd, GmArgs& args, bool with_flag);

// The bank read once for a command. Prints "fmres WHO: PROBLEM" and returns nothing when the bank
// cannot be read.
std::shared_ptr<gm::ConversionBank> load_gm_bank(const GmArgs& args, const char* who);

struct ConvertedSong {
  std::string summary;                // the summary line
  std::vector<std::string> warnings;  // how the source was read, one sentence each
};

// Converts a song in place (its bytes and its inspection). Throws gm::ConvertError for a file
// that cannot be converted, and for a conversion larger than the song limit. The songs the
// commands convert are read without the driver's warnings (read_song with `warn` false): those
// describe how the driver would misread the source; the conversion's own describe how it is read.
ConvertedSong convert_song(gm::ConversionBank& bank, const GmArgs& args, SongInput& song);

// A song that `render` or `play` (`who`) plays: read, and with a `bank` converted, its
// conversion's warnings and summary on standard error unless `quiet`. Nothing after a message
// ("fmres WHO: SONG: PROBLEM") when it cannot be played.
std::optional<SongInput> read_song_to_play(const std::string& song, const char* who,
                                           gm::ConversionBank* bank, const GmArgs& args,
                                           bool quiet);

}  // namespace fmres::cli
