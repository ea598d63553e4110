/*
 * Picks a voice by trying classes of voices in order of preference, from silent to held, and
 * reports which class it came from. Nothing is changed here: the choice rests on the state the
 * voices already hold.
 */
#include "gm/voice_allocator.h"

namespace fmres::gm {

bool VoiceAllocator::silent(int voice, double now_ms) const {
  const Voice& v = (*this)[voice];
  // A held note whose end time has passed counts as silent too; one ending at kForever does not.
  return v.use == VoiceUse::kFree || now_ms >= v.silent_ms;
}

Choice VoiceAllocator::choose(int timbre, double now_ms, bool may_steal) const {
  // Each pass keeps the best voice of one class; the first class with a voice wins.
  auto best = [&](auto in_class, auto better) {
    int found = -1;
    for (int v = 0; v < count_; ++v) {
      // The strict comparisons leave ties to the lowest voice number.
      if (in_class(v) && (found < 0 || better((*this)[v], (*this)[found]))) found = v;
    }
    return found;
  };
  auto earlier_silent = [](const Voice& a, const Voice& b) { return a.silent_ms < b.silent_ms; };
  auto older = [](const Voice& a, const Voice& b) { return a.serial < b.serial; };

  int v =
      best([&](int i) { return silent(i, now_ms) && (*this)[i].timbre == timbre; }, earlier_silent);
  if (v >= 0) return {v, Pick::kSilentSameTimbre};
  v = best([&](int i) { return silent(i, now_ms); }, earlier_silent);
  if (v >= 0) return {v, Pick::kSilentLongest};
  auto ringing = [&](int i) { return (*this)[i].use == VoiceUse::kReleased; };
  v = best([&](int i) { return ringing(i) && (*this)[i].timbre == timbre; }, earlier_silent);
  if (v < 0) v = best(ringing, earlier_silent);
  if (v >= 0) return {v, Pick::kRinging};
  if (!may_steal) return {};
  // Free and released voices have been taken by now, so those left are sounding under a key or the
  // pedal.
  v = best([&](int i) { return (*this)[i].second; }, older);
  if (v >= 0) return {v, Pick::kStealSecond};
  v = best([&](int i) { return (*this)[i].use == VoiceUse::kPedal; }, older);
  if (v >= 0) return {v, Pick::kStealPedal};
  v = best([&](int) { return true; }, older);
  return {v, v >= 0 ? Pick::kStealHeld : Pick::kNone};
}

}  // namespace fmres::gm
