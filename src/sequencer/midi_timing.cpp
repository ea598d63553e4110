// The sequencer's clock side: track merge, tempo, long waits and stop.
#include <algorithm>

#include "sequencer/midi_play.h"
#include "sequencer/timer_rate.h"

namespace fmres::sequencer {

namespace {

// Absolute time of a track that has ended: it loses to every track still playing.
constexpr int32_t kNever = 0x7FFFFFFF;

}  // namespace

uint32_t MidiPlay::Get_Next_Delay() {
  if (trkStats_[ctrk_] == kTrackEnded) {
    abs_time_[ctrk_] = kNever;
  } else {
    abs_time_[ctrk_] = static_cast<int32_t>(static_cast<uint32_t>(abs_time_[ctrk_]) +
                                            static_cast<uint32_t>(Get_Length()));
  }

  // Ties go to the lowest-numbered track; track 0 is the first candidate even when it has ended.
  int16_t min = 0;
  for (int16_t n = 1; n < static_cast<int16_t>(tracks_); ++n) {
    if (abs_time_[n] < abs_time_[min] && trkStats_[n] != kTrackEnded) {
      min = n;
    }
  }
  if (trkStats_[min] == kTrackEnded) {
    end_of_data_ = 1;
    Stop_Melo();
    return 0;
  }

  const auto delta = static_cast<int32_t>(static_cast<uint32_t>(abs_time_[min]) -
                                          static_cast<uint32_t>(tickCount_));
  tickCount_ = abs_time_[min];
  musPtrPtr_ = &trkPtrs_[min];
  status_ = &trkStats_[min];
  ctrk_ = min;
  return delta < 0 ? 0 : static_cast<uint32_t>(delta);
}

void MidiPlay::Set_Tempo(uint16_t division, int32_t usec) {
  const TimerRate rate = timer_rate_for(division, usec);
  interrupts_per_tick_ = rate.interrupts_per_tick;
  timer_.SETCLKRATE(rate.divisor);
}

void MidiPlay::Set_Original_Clock() {
  interrupts_per_tick_ = 1;
  timer_.SETCLKRATE(0);
}

void MidiPlay::Stop_Melo() {
  // Sounding notes go on sounding, and the countdown keeps running, now at the standard rate.
  musRunning_ = 0;
  Set_Original_Clock();
}

uint16_t MidiPlay::Begin_Wait(uint64_t interrupts) {
  pending_wait_ = interrupts;
  return Next_Piece();
}

uint16_t MidiPlay::Next_Piece() {
  // Pieces of the longest count first, the remainder last.
  const uint64_t piece = std::min<uint64_t>(pending_wait_, kLongestPiece);
  pending_wait_ -= piece;
  return static_cast<uint16_t>(piece);
}

}  // namespace fmres::sequencer
