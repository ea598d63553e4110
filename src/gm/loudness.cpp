/*
 * Adds up the GM attenuations in decibels, then inverts the driver's linear volume scaling to find
 * the voice volume for that sum.
 */
#include "gm/loudness.h"

#include <algorithm>
#include <cmath>

namespace fmres::gm {

namespace {
constexpr double kDbPerLevelStep = 0.75;
constexpr double kSilent = 200.0;  // dB: more than any timbre's range
constexpr size_t kCarrierLevelWord = 13 + 8;

double part_db(uint8_t x) {
  return x == 0 ? kSilent : -40.0 * std::log10(x / 127.0);
}
}  // namespace

double gm_attenuation_db(uint8_t velocity, uint8_t volume, uint8_t expression) {
  return part_db(velocity) + part_db(volume) + part_db(expression);
}

uint8_t driver_volume(double attenuation_db, int loudness) {
  if (loudness <= 0) return 127;  // a silent slot: the volume changes nothing
  // For 12 dB at loudness 63, 128 * (1 - 12 / 47.25) is 95.49, so 95; no attenuation gives 128,
  // which the clamp brings to 127.
  const double volume = 128.0 * (1.0 - attenuation_db / (kDbPerLevelStep * loudness));
  return static_cast<uint8_t>(std::clamp(std::lround(volume), 1L, 127L));
}

int carrier_loudness(const Timbre& timbre) {
  return 63 - (timbre[kCarrierLevelWord] & 63);
}

}  // namespace fmres::gm
