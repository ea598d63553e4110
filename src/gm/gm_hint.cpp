/*
 * Turns per-channel event counts already gathered in the MidiInfo into short phrases, one per sign
 * found, and joins them as the reason inside a single hint sentence.
 */
#include "gm/gm_hint.h"

#include <fmt/format.h>

#include <vector>

namespace fmres::gm {

std::optional<std::string> general_midi_hint(const midi::MidiInfo& info) {
  using midi::MidiKind;
  // A single timbre event settles the matter, whatever the channels hold.
  if (info.card.timbre != 0) return std::nullopt;
  auto count = [&](size_t channel, MidiKind kind) {
    return info.channel_events[channel][static_cast<size_t>(kind)];
  };
  // These count channels, not events: forty program changes on one channel add 1.
  int with_programs = 0, above_ten = 0;
  for (size_t c = 0; c < midi::kMidiChannels; ++c) {
    if (count(c, MidiKind::kProgramChange) != 0) ++with_programs;
    if (c >= midi::kMidiPlayedChannels && count(c, MidiKind::kNoteOn) != 0) ++above_ten;
  }
  std::vector<std::string> signs;
  if (count(9, MidiKind::kNoteOn) != 0) signs.push_back("drums on channel 9");
  if (with_programs != 0) {
    signs.push_back(fmt::format("program changes on {} channel{}", with_programs,
                                with_programs == 1 ? "" : "s"));
  }
  if (above_ten != 0) {
    signs.push_back(
        fmt::format("notes on {} channel{} above 10", above_ten, above_ten == 1 ? "" : "s"));
  }
  // One sign is enough for a hint; without this return the parentheses below would be empty.
  if (signs.empty()) return std::nullopt;
  return fmt::format(
      "looks like General MIDI ({}): the driver plays each channel with one piano voice; "
      "convert it with `fmres render --gm`, `fmres play --gm` or `fmres convert`",
      fmt::join(signs, ", "));
}

}  // namespace fmres::gm
