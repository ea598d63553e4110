// The sequencer's clock side: track merge, tempo, long waits and stop.
#include <algorithm>

#include "sequencer/sequencer.h"
#include "sequencer/timer_rate.h"

namespace fmres::sequencer {

namespace {

// Absolute time of a track that has ended: it loses to every track still playing.
constexpr int32_t kNever = 0x7FFFFFFF;

}  // namespace

uint32_t Sequencer::next_delay_ticks() {
  if (running_statuses_[current_track_] == kTrackEnded) {
    next_event_ticks_[current_track_] = kNever;
  } else {
    next_event_ticks_[current_track_] =
        static_cast<int32_t>(static_cast<uint32_t>(next_event_ticks_[current_track_]) +
                             static_cast<uint32_t>(read_variable_length()));
  }

  // Ties go to the lowest-numbered track; track 0 is the first candidate even when it has ended.
  int16_t earliest = 0;
  for (int16_t n = 1; n < static_cast<int16_t>(track_count_); ++n) {
    if (next_event_ticks_[n] < next_event_ticks_[earliest] && running_statuses_[n] != kTrackEnded) {
      earliest = n;
    }
  }
  if (running_statuses_[earliest] == kTrackEnded) {
    song_ended_ = 1;
    stop();
    return 0;
  }

  const auto delta = static_cast<int32_t>(static_cast<uint32_t>(next_event_ticks_[earliest]) -
                                          static_cast<uint32_t>(now_ticks_));
  now_ticks_ = next_event_ticks_[earliest];
  read_position_ = &read_positions_[earliest];
  running_status_ = &running_statuses_[earliest];
  current_track_ = earliest;
  return delta < 0 ? 0 : static_cast<uint32_t>(delta);
}

void Sequencer::set_tempo(uint16_t division, int32_t usec) {
  const TimerRate rate = timer_rate_for(division, usec);
  interrupts_per_tick_ = rate.interrupts_per_tick;
  timer_.set_rate(rate.divisor);
}

void Sequencer::restore_standard_clock() {
  interrupts_per_tick_ = 1;
  timer_.set_rate(0);
}

void Sequencer::stop() {
  // Sounding notes go on sounding, and the countdown keeps running, now at the standard rate.
  playing_ = 0;
  restore_standard_clock();
}

uint16_t Sequencer::begin_wait(uint64_t interrupts) {
  pending_wait_interrupts_ = interrupts;
  return next_piece();
}

uint16_t Sequencer::next_piece() {
  // Pieces of the longest count first, the remainder last.
  const uint64_t piece = std::min<uint64_t>(pending_wait_interrupts_, kLongestPiece);
  pending_wait_interrupts_ -= piece;
  return static_cast<uint16_t>(piece);
}

}  // namespace fmres::sequencer
