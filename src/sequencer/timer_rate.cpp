#include "sequencer/timer_rate.h"

namespace fmres::sequencer {

namespace {

constexpr uint64_t kLargestDivisor = 0xFFFF;
// PIT clocks per second times 100, so that 29.97 frames per second stays a whole number.
constexpr uint64_t kPitClocksPerSecondTimes100 = uint64_t{kPitClocksPerMs} * 1000 * 100;

TimerRate rate_from_count(uint64_t count) {
  if (count == 0) {
    return TimerRate{};  // the standard rate
  }
  if (count < kMinimumDivisor) {
    return TimerRate{kMinimumDivisor, 1};
  }
  const uint64_t k = (count + kLargestDivisor - 1) / kLargestDivisor;
  return TimerRate{static_cast<uint16_t>(count / k), static_cast<uint16_t>(k)};
}

uint64_t time_code_count(uint16_t division) {
  const auto negated_fps = static_cast<uint8_t>(-static_cast<int8_t>(division >> 8));
  const auto ticks_per_frame = static_cast<uint8_t>(division & 0xFF);
  if (ticks_per_frame == 0) {
    return 0;
  }
  // "-29" names the drop-frame rate of 29.97 frames per second.
  const uint64_t fps_times_100 = negated_fps == 29 ? 2997 : uint64_t{negated_fps} * 100;
  return kPitClocksPerSecondTimes100 / (fps_times_100 * ticks_per_frame);
}

}  // namespace

TimerRate timer_rate_for(uint16_t division, int32_t usec) {
  if ((division & 0x8000) != 0) {
    return rate_from_count(time_code_count(division));
  }
  if (division == 0 || usec < 1000) {
    return TimerRate{};
  }
  const auto ms = static_cast<uint64_t>(usec / 1000);
  return rate_from_count(ms * kPitClocksPerMs / division);
}

}  // namespace fmres::sequencer
