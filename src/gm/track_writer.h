// The converted song as one Standard MIDI File of format 0: events are appended in time order and
// written with running status for channel messages. The driver measures the gap between two events
// in 16 bits, so a gap of 65536 ticks or more is split by empty text events that it reads over.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gm/bank.h"

namespace fmres::gm {

class TrackWriter {
 public:
  // A channel message; `data2` is written only for kinds that take two data bytes.
  void channel(uint32_t tick, uint8_t status, uint8_t data1, uint8_t data2 = 0);
  void tempo(uint32_t tick, uint32_t usec_per_quarter);
  // The card's sequencer-specific events: code 1 (a voice's timbre), 2 (mode), 3 (bend range).
  void timbre(uint32_t tick, uint8_t voice, const Timbre& timbre);
  void mode(uint32_t tick, bool percussive);
  void pitch_range(uint32_t tick, uint8_t semitones);

  // The whole file: header (format 0, one track, `division`), the events and an end of track at
  // `end_tick` (or at the last event, if later).
  std::vector<uint8_t> finish(uint16_t division, uint32_t end_tick);

 private:
  void delta_to(uint32_t tick);
  void card(uint32_t tick, uint8_t code, std::span<const uint8_t> data);

  std::vector<uint8_t> track_;
  uint32_t now_ = 0;
  uint8_t running_ = 0;
};

}  // namespace fmres::gm
