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
  std::unique_ptr<SynthBackend> (*make)(int rate);
};

std::unique_ptr<SynthBackend> make_silent_backend(int rate) {
  return std::make_unique<SilentBackend>(rate);
}

constexpr std::array<BackendEntry, 5> kBackends{{
    {kDefaultSynthBackend, make_nuked_backend},
    {"mame", make_mame_backend},
    {"woody", make_woody_backend},
    {"ken", make_ken_backend},
    {"silent", make_silent_backend},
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

std::span<const std::string_view> synth_backend_names() {
  return kBackendNames;
}

std::unique_ptr<SynthBackend> make_synth_backend(std::string_view name, int rate) {
  for (const BackendEntry& entry : kBackends) {
    if (entry.name != name) continue;
    if (rate < kMinSynthSampleRate || rate > kMaxSynthSampleRate) {
      throw std::invalid_argument("sample rate " + std::to_string(rate) + " Hz is out of range (" +
                                  std::to_string(kMinSynthSampleRate) + " to " +
                                  std::to_string(kMaxSynthSampleRate) + " Hz)");
    }
    return entry.make(rate);
  }
  throw std::invalid_argument("unknown emulator \"" + std::string(name) +
                              "\" (valid: " + joined_names() + ")");
}

}  // namespace fmres::synth
