/*
 * Picks a synthesis backend by name from one constant table that pairs each name with a title, a
 * factory function and a process-state flag. Creating and checking share checked_entry, which
 * throws for an unknown name or a rate out of range, so both accept the same requests. The title
 * and process-state lookups do not throw but return a fallback for an unknown name. The name list
 * and the error text are derived from the table, so a new row reaches them too.
 */
#include "synth/backend.h"

#include <array>
#include <stdexcept>
#include <string>

#include "synth/adplug_backend.h"
#include "synth/silent_backend.h"

namespace fmres::synth {
namespace {

struct BackendEntry {
  std::string_view name;
  std::string_view title;
  std::unique_ptr<SynthBackend> (*make)(int rate);
  // Two instances in one process interfere (measured: interleaving two of them, or rendering
  // after another one was used, changes the samples).
  bool process_state;
};

std::unique_ptr<SynthBackend> make_silent_backend(int rate) {
  return std::make_unique<SilentBackend>(rate);
}

// The default has to stay first, because synth_backend_names() hands the names out in table order.
constexpr std::array<BackendEntry, 5> kBackends{{
    {kDefaultSynthBackend, "Nuked OPL3", make_nuked_backend, false},
    {"mame", "MAME YM3812", make_mame_backend, true},
    {"woody", "DOSBox Woody OPL", make_woody_backend, true},
    {"ken", "Ken Silverman's OPL emulator", make_ken_backend, true},
    {"silent", "no synthesis", make_silent_backend, false},
}};

constexpr std::array<std::string_view, kBackends.size()> kBackendNames = [] {
  std::array<std::string_view, kBackends.size()> names{};
  for (size_t i = 0; i < kBackends.size(); ++i) names[i] = kBackends[i].name;
  return names;
}();

std::string joined_names() {
  std::string list;
  for (std::string_view name : kBackendNames) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

}  // namespace

// The span points into a constant with static storage, so it does not dangle after the call.
std::span<const std::string_view> synth_backend_names() {
  return kBackendNames;
}

namespace {

// The name is matched before the rate is looked at, so an unknown name with a bad rate reports the
// name. Both limits are accepted: 8000 passes, 7999 throws.
const BackendEntry& checked_entry(std::string_view name, int rate) {
  for (const BackendEntry& entry : kBackends) {
    if (entry.name != name) continue;
    if (rate < kMinSynthSampleRate || rate > kMaxSynthSampleRate) {
      throw std::invalid_argument("sample rate " + std::to_string(rate) + " Hz is out of range (" +
                                  std::to_string(kMinSynthSampleRate) + " to " +
                                  std::to_string(kMaxSynthSampleRate) + " Hz)");
    }
    return entry;
  }
  throw std::invalid_argument("unknown emulator \"" + std::string(name) +
                              "\" (valid: " + joined_names() + ")");
}

}  // namespace

void check_synth_backend(std::string_view name, int rate) {
  checked_entry(name, rate);
}

std::string_view synth_backend_title(std::string_view name) {
  for (const BackendEntry& entry : kBackends) {
    if (entry.name == name) return entry.title;
  }
  return name;
}

bool synth_backend_keeps_process_state(std::string_view name) {
  for (const BackendEntry& entry : kBackends) {
    if (entry.name == name) return entry.process_state;
  }
  return false;
}

std::unique_ptr<SynthBackend> make_synth_backend(std::string_view name, int rate) {
  return checked_entry(name, rate).make(rate);
}

}  // namespace fmres::synth
