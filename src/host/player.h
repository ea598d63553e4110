// The player: plays one Standard MIDI File through the driver exactly as a DOS client would
// (register the result byte, reset the card, install the timer service, set looping, hand over the
// file, then poll once a millisecond until the song is over, wait the tail, stop and remove the
// timer service). Renders, live playback and tests all go through it, so they hear the same thing.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "host/machine.h"
#include "platform/devices/clock.h"

namespace fmres::host {

struct PlayOptions {
  // Without looping the song plays once and the first poll that finds it stopped ends the run.
  // With looping on, the run ends after `plays` play-throughs (0: only the cap ends it).
  bool looping = false;
  uint32_t plays = 1;
  // With a person at the keys the run outlives the song: a stop or the song's end leaves the timer
  // service installed so that the song can be started again; only the host (or the cap) ends it.
  bool hold = false;
  platform::Ticks tail = platform::pit_clocks(platform::pit_clocks_from_microseconds(1'500'000));
  platform::Ticks cap = platform::pit_clocks(platform::pit_clocks_from_microseconds(3'600'000'000));
};

struct PlayReport {
  platform::Ticks end = 0;     // clock when the player stopped
  uint32_t play_throughs = 0;  // play-throughs that ended (1 -> 0 transitions of the poll)
  uint64_t polls = 0;
  bool hit_cap = false;  // the time cap ended the run
  // For each restart of a looping song: the clock of the last poll that found the song stopped.
  // The restart's first register write is the first one after it.
  std::vector<platform::Ticks> restarts_after;
  // The clock just before the song was handed to the driver (function 2): its first pass starts
  // after it.
  platform::Ticks song_start = 0;
  // For each play-through that ended: the clock of the poll that found the song stopped.
  std::vector<platform::Ticks> play_through_ends;
};

class Player {
 public:
  static constexpr platform::Ticks kPollInterval = platform::pit_clocks(1193);  // 1 ms

  Player(Machine& machine, std::span<const uint8_t> song, const PlayOptions& options);

  // Steps 1-2 of the protocol: everything up to and including function 2.
  void start();
  // One poll: waits until the next poll is due (never past `limit` nor the cap) and makes it.
  // Returns false once the run is over. With a `limit` before the poll's time, it waits up to the
  // limit only and returns true without polling (for live playback that runs just ahead of audio).
  bool step(platform::Ticks limit);
  bool finished() const { return finished_; }
  // The whole run: start(), then polls until the end.
  PlayReport run();

  const PlayReport& report() const { return report_; }
  // Live control, between polls, as a client would do it.
  void toggle_mute();         // function 16
  void set_looping(bool on);  // function 17
  void stop_song();           // function 4 (looping off first when asked)
  void restart();             // function 2 again with the same file

 private:
  void finish_run();  // tail, then functions 4 and 5
  bool wait_until_capped(platform::Ticks t);

  Machine& machine_;
  Client& client_;
  std::vector<uint8_t> song_;
  PlayOptions options_;
  PlayReport report_;
  platform::FarPtr song_address_{};
  platform::Ticks next_poll_ = 0;
  platform::Ticks last_poll_ = 0;
  bool last_poll_playing_ = true;  // the state right after function 2 counts as playing
  bool looping_ = false;
  bool finished_ = false;
};

}  // namespace fmres::host
