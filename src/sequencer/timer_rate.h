// How a song's time base becomes a rate of the system timer.
#pragma once

#include <cstdint>

namespace fmres::sequencer {

// The timer setting for one MIDI tick: channel 0 runs at `divisor` PIT clocks (0 = 65536, the
// standard rate) and one tick lasts `interrupts_per_tick` interrupts. A tick longer than the
// timer's slowest period is split into equal interrupts so that its length stays exact.
struct TimerRate {
  uint16_t divisor = 0;
  uint16_t interrupts_per_tick = 1;
  friend constexpr bool operator==(const TimerRate&, const TimerRate&) = default;
};

// PIT clocks per millisecond as the driver counts them (a whole number, not 1193.18).
inline constexpr uint32_t kPitClocksPerMs = 1194;
// A divisor of a few clocks would flood the machine with interrupts; no tick is made shorter.
inline constexpr uint16_t kMinimumDivisor = 100;

// The rate for a file's division and a tempo in microseconds per quarter note.
// Ticks per quarter note (top bit clear): milliseconds truncated, then ms * 1194 / division; a
// division of 0 or a tempo below 1 ms gives the standard rate. Time-code divisions (top bit set:
// negated frames per second in the high byte, ticks per frame in the low byte) ignore the tempo.
TimerRate timer_rate_for(uint16_t division, int32_t usec);

}  // namespace fmres::sequencer
