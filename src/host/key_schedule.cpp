/*
 * Turns a schedule text into timed key presses in one left-to-right scan. Each pass skips
 * separators, cuts out one entry, then converts its time and its key; the first bad entry throws,
 * so no partial schedule is returned. Presses are kept in the order written, not sorted by time.
 */
#include "host/key_schedule.h"

#include <cstddef>
#include <string>
#include <vector>

#include "host/duration.h"

namespace fmres::host {

namespace {

// Whole seconds are converted apart, so that only a remainder below 1,000,000,000 is multiplied
// before the division, which keeps long times from overflowing early. 2.5 s gives 2 * kMasterHz +
// kMasterHz / 2, rounded down.
platform::Ticks ticks_from_nanoseconds(uint64_t ns) {
  constexpr uint64_t kNsPerSecond = 1'000'000'000;
  return ns / kNsPerSecond * platform::kMasterHz +
         ns % kNsPerSecond * platform::kMasterHz / kNsPerSecond;
}

}  // namespace

dos::ScheduledKeys parse_key_schedule(std::string_view schedule) {
  std::vector<dos::ScheduledKeys::Press> presses;
  std::size_t at = 0;
  while (at < schedule.size()) {
    if (schedule[at] == ' ' || schedule[at] == '\t' || schedule[at] == ',') {
      ++at;
      continue;
    }
    // The character right after an entry's colon is its key, a comma too ("1s:,").
    std::size_t end = at;
    std::size_t key_at = std::string_view::npos;
    while (end < schedule.size()) {
      const char c = schedule[end];
      // In "1s:,,2s:q" key_at is 3, so the comma there joins the entry and the one at 4 ends it.
      if (end != key_at && (c == ' ' || c == '\t' || c == ',')) break;
      // Just the first colon counts, so "1s::" names the key ":".
      if (c == ':' && key_at == std::string_view::npos) key_at = end + 1;
      ++end;
    }
    const std::string_view entry = schedule.substr(at, end - at);
    at = end;
    const std::size_t colon = entry.find(':');
    if (colon == std::string_view::npos) {
      throw KeyScheduleError("key schedule entry '" + std::string(entry) +
                             "': expected TIME:KEY, e.g. 2s:space");
    }
    const std::optional<uint64_t> ns = parse_duration_ns(entry.substr(0, colon));
    if (!ns) {
      throw KeyScheduleError("key schedule entry '" + std::string(entry) + "': '" +
                             std::string(entry.substr(0, colon)) +
                             "' is not a time with a unit (us, ms, s)");
    }
    const std::optional<uint16_t> key = dos::key_from_name(entry.substr(colon + 1));
    if (!key) {
      throw KeyScheduleError("key schedule entry '" + std::string(entry) + "': unknown key '" +
                             std::string(entry.substr(colon + 1)) +
                             "' (a character, space, comma, enter, esc, tab, backspace, "
                             "arrows, f1-f10, ctrl-a..ctrl-z)");
    }
    presses.push_back({ticks_from_nanoseconds(*ns), *key});
  }
  return dos::ScheduledKeys(std::move(presses));
}

}  // namespace fmres::host
