/*
 * Registers the General MIDI options, loads the instrument bank and converts songs in memory
 * before they are played. A bank pointer is the switch: read_song_to_play() converts when it has
 * one and hands the song on as read when it is null, whatever args.gm says. Bank and conversion
 * errors end as a line on standard error and an empty result.
 */
#include "cli/gm_options.h"

#include <fmt/format.h>

namespace fmres::cli {

void add_gm_options(CLI::App& cmd, GmArgs& args, bool with_flag) {
  CLI::Option* flag = nullptr;
  if (with_flag) {
    flag = cmd.add_flag("--gm", args.gm,
                        "Treat the songs as General MIDI and convert them for the driver first (16 "
                        "channels, program changes, drums; see `fmres convert`)");
  }
  CLI::Option* bank = cmd.add_option(
      "--bank", args.bank,
      "Instrument bank for the conversion: an OP2 bank (#OPL_II#), a WAD with a GENMIDI "
      "lump, a WOPL bank, an SBI instrument or a timbre file (default: the GENMIDI of "
      "the freedoom game data)");
  CLI::Option* percussive =
      cmd.add_flag("--percussive", args.percussive,
                   "Convert for percussive mode: six melodic voices and the five rhythm voices for "
                   "the drums");
  // Where --gm exists, the parser refuses --bank or --percussive without it; where it does not,
  // both stand alone.
  if (flag) {
    bank->needs(flag);
    percussive->needs(flag);
  }
}

std::shared_ptr<gm::ConversionBank> load_gm_bank(const GmArgs& args, const char* who) {
  try {
    return gm::load_conversion_bank(args.bank);
  } catch (const gm::BankError& e) {
    fmt::print(stderr, "fmres {}: {}\n", who, e.what());
    return nullptr;
  }
}

ConvertedSong convert_song(gm::ConversionBank& bank, const GmArgs& args, SongInput& song) {
  gm::Conversion c = gm::convert_general_midi(song.bytes, bank.bank, bank.lengths,
                                              gm::ConvertOptions{.percussive = args.percussive});
  // Checked before `song` is assigned, so a conversion that is too large leaves its bytes and
  // inspection as they were.
  if (c.file.size() > midi::kMidiMaxSongBytes) {
    throw gm::ConvertError(
        fmt::format("the conversion is {} bytes, more than the driver's song limit of {} bytes",
                    c.file.size(), midi::kMidiMaxSongBytes));
  }
  // Only c.file is moved out, so c.stats and c.warnings can still be used below. The inspection
  // must follow the move, or song.info would describe the source instead of the converted bytes.
  song.bytes = std::move(c.file);
  song.info = midi::inspect_midi(song.bytes);
  return {gm::summary_line(c.stats), std::move(c.warnings)};
}

std::optional<SongInput> read_song_to_play(const std::string& song, const char* who,
                                           gm::ConversionBank* bank, const GmArgs& args,
                                           bool quiet) {
  auto input = read_song(song, who, bank == nullptr && !quiet);
  if (!input || bank == nullptr) return input;
  try {
    // Works on *input itself, so the return at the end hands out the converted song.
    const ConvertedSong converted = convert_song(*bank, args, *input);
    if (!quiet) {
      for (const std::string& warning : converted.warnings) {
        fmt::print(stderr, "fmres {}: {}: warning: {}\n", who, song, warning);
      }
      fmt::print(stderr, "{}: {}\n", song, converted.summary);
    }
  } catch (const gm::ConvertError& e) {
    fmt::print(stderr, "fmres {}: {}: {}\n", who, song, e.what());
    return std::nullopt;
  }
  return input;
}

}  // namespace fmres::cli
