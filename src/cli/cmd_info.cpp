// fmres info SONG.mid [--json]: what a Standard MIDI File holds and how the driver will play it,
// read by an independent reader (midi::inspect_midi), never by running the driver. Given a
// whole WAD, it lists the WAD's music lumps instead, so that one can be named as GAME.wad:LUMP.
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common_options.h"
#include "cli/song_input.h"
#include "formats/wad.h"
#include "gm/gm_hint.h"
#include "midi/json_string.h"
#include "midi/midi_info.h"
#include "midi/midi_info_json.h"

namespace fmres::cli {

namespace {

using midi::json_string;
using midi::MidiInfo;
using midi::MidiKind;

// A time-code file has no quarter-note unit, so its header is told in frames and ticks per frame.
// The g format drops trailing zeros, so 25 frames prints as 25 and 29.97 keeps its decimals.
std::string division_text(const MidiInfo& info) {
  if (info.time_code) {
    return fmt::format("time code, {:g} frames per second, {} ticks per frame",
                       info.frames_per_second, info.ticks_per_frame);
  }
  return fmt::format("{} ticks per quarter note", info.division);
}

void print_text(const std::string& path, const MidiInfo& info) {
  fmt::print("{}: {} bytes, format {}, {} track{}, {}\n", path, info.file_size, info.format,
             info.announced_tracks, info.announced_tracks == 1 ? "" : "s", division_text(info));
  fmt::print("duration: {:.3f} s ({} ticks; as the driver's timer runs it)\n",
             info.duration_seconds(), info.length_ticks);
  // Without a tempo event a Standard MIDI File runs at 500000 us per quarter note, which is 120
  // bpm.
  if (info.tempo_map.empty()) {
    fmt::print("tempo: 500000 us per quarter note throughout (no tempo events)\n");
  } else {
    fmt::print("tempo map ({} events):\n", info.tempo_events);
    for (const auto& t : info.tempo_map) {
      // The bpm is 60 million microseconds over the microseconds per quarter: 500000 gives 120.00
      // and 600000 gives 100.00. A tempo of 0 is shown as 0.00 instead of being divided by.
      fmt::print("  tick {:>8}  {:>9.3f} s  {} us per quarter ({:.2f} bpm)\n", t.tick, t.seconds,
                 t.usec_per_quarter,
                 t.usec_per_quarter == 0 ? 0.0 : 60e6 / static_cast<double>(t.usec_per_quarter));
    }
    // The map can hold fewer entries than the tempo events counted; the dots show that the list
    // was cut short, while the heading above still gives the full count.
    if (info.tempo_map.size() < info.tempo_events) fmt::print("  ...\n");
  }
  fmt::print("tracks:\n");
  for (size_t i = 0; i < info.tracks.size(); ++i) {
    const auto& t = info.tracks[i];
    fmt::print("  {:>2}  {} at {:>6}, {:>6} bytes, {:>6} events, ends at tick {}{}\n", i, t.type,
               t.offset, t.length, t.events, t.end_tick,
               t.end_of_track ? "" : " (no end-of-track event)");
  }
  fmt::print("events per channel (channels 0-10 play on voices 1-11; 11-15 are ignored):\n");
  fmt::print("  ch  voice  note_off  note_on  key_pr  control  program  chan_pr  pitch\n");
  for (size_t c = 0; c < midi::kMidiChannels; ++c) {
    const auto& n = info.channel_events[c];
    // Summed over every kind of event, so that a channel with nothing on it gets no row.
    uint64_t sum = 0;
    for (uint64_t v : n) sum += v;
    if (sum == 0) continue;
    // Channels count from 0 and voices from 1: channel 9 is shown with voice 10, while a channel
    // past the played ones gets a dash and the word ignored.
    const bool played = c < midi::kMidiPlayedChannels;
    // The indexes of n must stay in the order of the column headings printed above, from note_off
    // at 0 to pitch at 6.
    fmt::print("  {:>2}  {:>5}  {:>8}  {:>7}  {:>6}  {:>7}  {:>7}  {:>7}  {:>5}{}\n", c,
               played ? std::to_string(c + 1) : "-", n[0], n[1], n[2], n[3], n[4], n[5], n[6],
               played ? "" : "  ignored");
  }
  // The card total also takes in other_codes, which has no figure of its own, so the three in
  // brackets can add up to less: 2 timbre, 1 mode and 1 other code print as 4 card (2 timbre, 1
  // mode, 0 pitch range).
  fmt::print(
      "other events: {} meta, {} system exclusive, {} card ({} timbre, {} mode, {} pitch "
      "range)\n",
      info.meta_events, info.sysex_events,
      info.card.timbre + info.card.mode + info.card.pitch_range + info.card.other_codes,
      info.card.timbre, info.card.mode, info.card.pitch_range);
  for (const auto& w : info.warnings) fmt::print("warning: {}\n", w);
  for (const auto& n : info.notes) fmt::print("note: {}\n", n);
}

// A WAD's music lumps: what each holds and whether it looks like General MIDI (then it wants
// --gm); null/"-" where the question has no answer (MUS, other data, a MIDI lump the driver
// cannot play).
struct WadMusicRow {
  // Borrowed from the vector given to wad_music_rows, which must outlive the rows and not be
  // resized meanwhile; report_wad keeps both in one scope.
  const formats::WadMusicLump* lump;
  std::optional<bool> general_midi;
};

std::vector<WadMusicRow> wad_music_rows(const std::vector<formats::WadMusicLump>& lumps) {
  std::vector<WadMusicRow> rows;
  for (const auto& lump : lumps) {
    WadMusicRow row{&lump, std::nullopt};
    if (lump.format == formats::WadMusicFormat::kMidi) {
      const MidiInfo info = midi::inspect_midi(lump.data);
      // Left empty for an unplayable lump, so that false means a playable song without a hint and
      // not merely an unanswered question.
      if (info.playable()) row.general_midi = gm::general_midi_hint(info).has_value();
    }
    rows.push_back(row);
  }
  return rows;
}

void print_wad_json(const std::string& path, const std::vector<WadMusicRow>& rows) {
  std::string out =
      fmt::format("{{\n  \"file\": {},\n  \"wad\": true,\n  \"music_lumps\": [", json_string(path));
  for (size_t i = 0; i < rows.size(); ++i) {
    const WadMusicRow& r = rows[i];
    // The comma goes before each entry but the first, so none trails after the last. The name is
    // put in without quotes here because json_string supplies them, while the format name is
    // quoted in the pattern.
    out += fmt::format(
        "{}\n    {{\"name\": {}, \"size\": {}, \"format\": \"{}\", \"general_midi\": {}}}",
        i ? "," : "", json_string(r.lump->name), r.lump->data.size(),
        formats::wad_music_format_name(r.lump->format),
        r.general_midi ? (*r.general_midi ? "true" : "false") : "null");
  }
  // With no rows the bracket closes at once, giving an empty array on one line.
  out += rows.empty() ? "]\n}\n" : "\n  ]\n}\n";
  // The text is passed as an argument because its own braces would be read as replacement fields
  // in a format string.
  fmt::print("{}", out);
}

void print_wad_text(const std::string& path, const std::vector<WadMusicRow>& rows) {
  fmt::print("{}: a WAD with {} music lump{}\n", path, rows.size(), rows.size() == 1 ? "" : "s");
  // Also guards the rows.front() call at the end.
  if (rows.empty()) return;
  fmt::print("  lump        bytes  format  General MIDI\n");
  for (const WadMusicRow& r : rows) {
    std::string gm = "-";
    if (r.lump->format == formats::WadMusicFormat::kMus) gm = "- (MUS is not a Standard MIDI File)";
    if (r.general_midi) gm = *r.general_midi ? "yes" : "no";
    fmt::print("  {:<8}  {:>7}  {:<6}  {}\n", r.lump->name, r.lump->data.size(),
               formats::wad_music_format_name(r.lump->format), gm);
  }
  fmt::print("name a lump as a song: fmres info {}:{}\n", path, rows.front().lump->name);
}

int report_wad(const std::string& path, bool json) {
  std::vector<formats::WadMusicLump> lumps;
  // The whole list is read before anything is printed, so a WadError leaves standard output empty
  // and only the message goes to stderr.
  try {
    lumps = formats::wad_music_lumps(path);
  } catch (const formats::WadError& e) {
    fmt::print(stderr, "fmres info: {}\n", e.what());
    return kExitBadInput;
  }
  const std::vector<WadMusicRow> rows = wad_music_rows(lumps);
  if (json) {
    print_wad_json(path, rows);
  } else {
    print_wad_text(path, rows);
  }
  return 0;
}

}  // namespace

Runner add_info_command(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand(
      "info", "Show what a Standard MIDI File holds and how the driver will play it");
  struct Args {
    std::string song;
    bool json = false;
    Verbosity verbosity;  // the report is what info is for: -q silences only what goes beside it
  };
  // Shared because the parser fills these fields, and the returned runner reads them, after this
  // function has returned; the runner's copy of the pointer keeps them alive.
  auto args = std::make_shared<Args>();
  cmd->add_option("SONG", args->song,
                  "The MIDI file (.mid), - for standard input, GAME.wad:LUMP for a lump of a WAD, "
                  "or a whole WAD to list its music lumps")
      ->required();
  cmd->add_flag("--json", args->json, "Print the report as one JSON object");
  add_verbosity_options(*cmd, args->verbosity);
  cmd->footer(
      "Reports the header (format, tracks, division), the tempo map, the duration as the "
      "driver's\ntimer will run it, event counts per kind and channel, and what the driver "
      "ignores or treats\nspecially (channels count from 0, voices from 1). Given a whole WAD, "
      "lists its music lumps:\nname, size, format and whether it looks like General MIDI. --json "
      "writes a file name's\nbytes that are not UTF-8 as \\u00XX. Exit status: 0 a playable "
      "file (warnings included), 2 a file\nthat cannot be read or is not a Standard MIDI File.");

  return [args]() -> int {
    // Both tests are needed: a song that names a lump inside a WAD must go on to read_song and be
    // reported as a song, not as a list of lumps.
    if (formats::is_wad_file(args->song) && !wad_lump_song(args->song)) {
      return report_wad(args->song, args->json);
    }
    auto input = read_song(args->song, "info", /*warn=*/false);
    if (!input) return kExitBadInput;
    // Added before the report is written, so that the hint comes out among the notes.
    if (auto hint = gm::general_midi_hint(input->info)) input->info.notes.push_back(*hint);
    if (args->json) {
      fmt::print("{}", midi::midi_info_json(song_display_name(args->song), input->info));
    } else {
      print_text(song_display_name(args->song), input->info);
    }
    return 0;
  };
}

}  // namespace fmres::cli
