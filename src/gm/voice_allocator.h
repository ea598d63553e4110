// Dynamic voice allocation of the conversion: which of the driver's melodic voices plays the next
// note. The driver plays one note per voice; a General MIDI file plays many per channel, so every
// note is placed on a voice of its own, chosen in this order:
//
//   1. a silent voice that already holds the note's timbre (no timbre load needed);
//   2. the voice that has been silent longest (its timbre is loaded first);
//   3. a released voice that still rings: one that holds the note's timbre if any, else the one
//      closest to falling silent;
//   4. stealing a sounding note, in this order: the second voice of a double-voice note (the note
//      goes on sounding on its first voice), then a note held only by the sustain pedal, then a
//      note whose key is held; within each class the oldest note.
//
// A voice is silent when it has never played, or when the sound of its last note has died: the
// time each instrument keeps sounding after key-on and after key-off is measured on the emulated
// chip once per bank (sound_length.h), so a released note is known to be silent after its release
// time, and a held note of a decaying instrument (a drum, a plucked string) after its held time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "service_api/driver_limits.h"

namespace fmres::gm {

inline constexpr int kMaxMelodicVoices = limits::kMelodicVoices;
inline constexpr double kForever = std::numeric_limits<double>::infinity();

enum class VoiceUse : uint8_t {
  kFree,      // has never played in this song
  kHeld,      // its key is held
  kPedal,     // its key is released but the sustain pedal holds it
  kReleased,  // released: rings on until `silent_ms`
};

struct Voice {
  VoiceUse use = VoiceUse::kFree;
  uint8_t channel = 0, key = 0;  // the source note it plays
  bool second = false;           // the second voice of a double-voice note
  int timbre = -1;               // the timbre loaded into it (-1: not known)
  double silent_ms = -kForever;  // when its sound dies (kForever: not while the key is held)
  uint64_t serial = 0;           // order in which notes started, for "oldest"
};

enum class Pick : uint8_t {
  kNone,
  kSilentSameTimbre,
  kSilentLongest,
  kRinging,
  kStealSecond,
  kStealPedal,
  kStealHeld,
};

struct Choice {
  int voice = -1;
  Pick how = Pick::kNone;
  bool steals() const { return how >= Pick::kStealSecond; }
};

class VoiceAllocator {
 public:
  explicit VoiceAllocator(int voices) : count_(voices) {}

  // The voice for a note of `timbre` starting at `now_ms`; with `may_steal` false only silent or
  // ringing voices are taken (voice -1 when there is none).
  Choice choose(int timbre, double now_ms, bool may_steal) const;
  bool silent(int voice, double now_ms) const;

  int count() const { return count_; }
  Voice& operator[](int voice) { return voices_[static_cast<size_t>(voice)]; }
  const Voice& operator[](int voice) const { return voices_[static_cast<size_t>(voice)]; }

 private:
  int count_;
  std::array<Voice, kMaxMelodicVoices> voices_{};
};

}  // namespace fmres::gm
