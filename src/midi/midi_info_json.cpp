/*
 * Builds the report by appending preformatted text to one string, in a fixed key order, with no
 * JSON library behind it. Commas, brackets and line breaks therefore sit in the format strings,
 * where a doubled brace prints one literal brace. Text values go through json_string, which
 * supplies their quotes, so their placeholders have none. Lists put the separator before every
 * item but the first, so an empty list still closes correctly.
 */
#include "midi/midi_info_json.h"

#include <fmt/format.h>

#include <vector>

#include "midi/json_string.h"

namespace fmres::midi {

namespace {

std::string json_strings(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + json_string(list[i]);
  return out + "]";
}

}  // namespace

std::string midi_info_json(std::string_view file, const MidiInfo& info) {
  std::string out = "{\n";
  out += fmt::format("  \"file\": {},\n  \"size\": {},\n", json_string(file), info.file_size);
  out += fmt::format("  \"format\": {},\n  \"announced_tracks\": {},\n", info.format,
                     info.announced_tracks);
  out += fmt::format("  \"header_length\": {},\n", info.header_length);
  // A time-code division has no ticks per quarter, so that key is 0 then; the raw 16 bits are
  // given either way.
  out += fmt::format(
      "  \"division\": {{\"raw\": {}, \"time_code\": {}, \"ticks_per_quarter\": {}, "
      "\"frames_per_second\": {:g}, \"ticks_per_frame\": {}}},\n",
      info.division, info.time_code, info.time_code ? 0 : info.division, info.frames_per_second,
      info.ticks_per_frame);
  out += fmt::format("  \"length_ticks\": {},\n  \"duration_pit_clocks\": {},\n", info.length_ticks,
                     info.duration_pit_clocks);
  out += fmt::format("  \"duration_seconds\": {:.6f},\n", info.duration_seconds());
  out += "  \"tempo_map\": [";
  for (size_t i = 0; i < info.tempo_map.size(); ++i) {
    const auto& t = info.tempo_map[i];
    out += fmt::format("{}{{\"tick\": {}, \"usec_per_quarter\": {}, \"seconds\": {:.6f}}}",
                       i ? ", " : "", t.tick, t.usec_per_quarter, t.seconds);
  }
  // May exceed the number of entries above, since the map stops at kMidiMaxTempoEntries while this
  // counts every tempo event.
  out += fmt::format("],\n  \"tempo_events\": {},\n", info.tempo_events);
  out += "  \"tracks\": [";
  for (size_t i = 0; i < info.tracks.size(); ++i) {
    const auto& t = info.tracks[i];
    out += fmt::format(
        "{}\n    {{\"offset\": {}, \"type\": {}, \"length\": {}, \"events\": {}, "
        "\"end_tick\": {}, \"end_of_track\": {}, \"past_file_end\": {}}}",
        i ? "," : "", t.offset, json_string(t.type), t.length, t.events, t.end_tick, t.end_of_track,
        t.past_file_end);
  }
  out += "\n  ],\n  \"channels\": [";
  // The index cannot place the commas here, because silent channels are skipped: if only channel 3
  // has events, it is still the first item.
  bool first = true;
  for (size_t c = 0; c < kMidiChannels; ++c) {
    uint64_t sum = 0;
    for (uint64_t n : info.channel_events[c]) sum += n;
    if (sum == 0) continue;
    const bool played = c < kMidiPlayedChannels;
    out += fmt::format("{}\n    {{\"channel\": {}, \"played\": {}", first ? "" : ",", c, played);
    first = false;
    for (size_t k = 0; k < kMidiKinds; ++k) {
      out += fmt::format(", \"{}\": {}", midi_kind_name(static_cast<MidiKind>(k)),
                         info.channel_events[c][k]);
    }
    // Voices are numbered from 1, as the play view shows them.
    out += played ? fmt::format(", \"voice\": {}}}", c + 1) : std::string(", \"voice\": null}");
  }
  out += "\n  ],\n";
  out += fmt::format(
      "  \"events\": {{\"meta\": {}, \"sysex\": {}, \"system\": {}, \"ignored_channels\": {}, "
      "\"other_sequencer_specific\": {}}},\n",
      info.meta_events, info.sysex_events, info.system_messages, info.ignored_channel_events(),
      info.other_sequencer_specific);
  out += fmt::format(
      "  \"card_events\": {{\"timbre\": {}, \"mode\": {}, \"pitch_range\": {}, "
      "\"other_codes\": {}}},\n",
      info.card.timbre, info.card.mode, info.card.pitch_range, info.card.other_codes);
  out += fmt::format("  \"playable\": {},\n  \"errors\": {},\n  \"warnings\": {},\n",
                     info.playable(), json_strings(info.errors), json_strings(info.warnings));
  out += fmt::format("  \"notes\": {}\n}}\n", json_strings(info.notes));
  return out;
}

}  // namespace fmres::midi
