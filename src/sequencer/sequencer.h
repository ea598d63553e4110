// The MIDI file sequencer: plays a Standard MIDI File in place from emulated memory, merging its
// tracks by time, turning channel messages on channels 0-10 into FM driver calls on voices 0-10,
// pacing itself with the timer service and starting the song again when looping is on.
//
// The routines are split by job over several sources: track_reading.cpp (the track table and the
// bounded stream readers), events.cpp (event interpretation), timing.cpp (merge, tempo, waits and
// stop) and playback.cpp (install, play, the timer callback, looping).
#pragma once

#include <cstdint>

#include "fm/fm_driver.h"
#include "platform/interface/dos_platform.h"
#include "platform/interface/far_ptr.h"
#include "service_api/driver_limits.h"
#include "timer/timer_service.h"

namespace fmres::sequencer {

// Tracks set up from one file; a header that announces more plays only the first ones.
using limits::kMaxTracks;
// Voices that MIDI channels 0-10 drive one to one.
using limits::kSequencerVoices;
// Running status of a track that has ended (never a status byte itself).
inline constexpr uint8_t kTrackEnded = 0x2F;
// The largest count the timer's countdown takes in one piece.
inline constexpr uint16_t kLongestPiece = 0xFFFF;

class Sequencer {
 public:
  Sequencer(platform::DosPlatform& pc, fm::FmDriver& fm, timer::TimerService& timer,
            const int16_t& volume_enabled);
  // The track table refers to itself (read_position_, running_status_), so a sequencer stays where
  // it is made.
  Sequencer(const Sequencer&) = delete;
  Sequencer& operator=(const Sequencer&) = delete;

  // --- Playback control ------------------------------------------------------------------------
  void install_timer();                 // installs the timer service once
  int16_t play(platform::FarPtr song);  // 1 when a song started, else 0
  void remove_timer();                  // removes the timer service
  void stop();                          // ends playing; standard timer rate
  uint16_t on_timer();                  // the timer service's callback

  int8_t playing() const { return playing_; }
  const int16_t* recorded_volumes() const { return recorded_volumes_; }  // kSequencerVoices entries

  // Looping: nonzero plays the song again once it ends (set by the service interrupt).
  uint16_t looping() const { return looping_; }
  void set_looping(uint16_t looping) { looping_ = looping; }
  // The file last given to the service interrupt, which looping plays again.
  platform::FarPtr song() const { return song_; }
  void set_song(platform::FarPtr song) { song_ = song; }

  // --- State, for inspection ---------------------------------------------------------------------
  int8_t timer_installed() const { return timer_installed_; }
  int8_t song_ended() const { return song_ended_; }
  int32_t now_ticks() const { return now_ticks_; }
  uint16_t track_count() const { return track_count_; }
  uint16_t ticks_per_quarter_note() const { return ticks_per_quarter_note_; }
  int16_t current_track() const { return current_track_; }
  int32_t next_event_ticks(int track) const { return next_event_ticks_[track]; }
  uint8_t running_status(int track) const { return running_statuses_[track]; }
  uint32_t read_position(int track) const { return read_positions_[track]; }  // linear address
  uint32_t track_end(int track) const {
    return track_ends_[track];
  }  // linear, one past the last byte
  uint16_t interrupts_per_tick() const { return interrupts_per_tick_; }
  uint64_t pending_wait_interrupts() const {
    return pending_wait_interrupts_;
  }  // interrupts still to wait in pieces

  // --- Routines, public so that each step can be exercised on its own -------------------------
  // Header readers: big-endian, in linear addresses; bytes at or past 1 MiB read as 0.
  uint16_t header_word(uint64_t at) const;
  int32_t header_long(uint64_t at) const;
  // The variable-length quantity at the current track's read position, which moves past it.
  int32_t read_variable_length();
  void set_up_tracks(uint16_t announced_tracks, uint64_t chunk);
  void set_up_song(platform::FarPtr song);
  void start();
  uint16_t play_events();
  void channel_event(uint16_t event);
  void channel_note_on(int16_t voice, int16_t note, int16_t volume);
  void meta_event();
  void card_specific_event(int16_t code, uint32_t data);
  void system_exclusive_event(uint8_t event);
  // Ticks until the next event (0: at once, or the song has ended); negative gaps count as 0.
  uint32_t next_delay_ticks();
  void set_tempo(uint16_t division, int32_t usec);
  void restore_standard_clock();

 private:
  // Bounded access to the current track: a byte at or past the track's end reads as 0 and the
  // read position never moves past that end.
  uint32_t current_track_end() const;
  uint8_t track_byte(uint32_t at) const;
  uint8_t next_byte();
  void skip(uint32_t count);
  uint8_t header_byte(uint64_t at) const;

  // Arms a wait of `interrupts` and returns its first piece; later pieces come from on_timer.
  uint16_t begin_wait(uint64_t interrupts);
  uint16_t next_piece();

  platform::DosPlatform& pc_;
  fm::FmDriver& fm_;
  timer::TimerService& timer_;
  const int16_t& volume_enabled_;

  // Track table: read position, end, absolute time of the next event and running status.
  uint32_t read_positions_[kMaxTracks] = {};
  uint32_t track_ends_[kMaxTracks] = {};
  int32_t next_event_ticks_[kMaxTracks] = {};
  uint8_t running_statuses_[kMaxTracks] = {};
  uint16_t track_count_ = 0;
  uint16_t ticks_per_quarter_note_ = 0;
  int16_t current_track_ = 0;
  uint32_t* read_position_ = &read_positions_[0];
  uint8_t* running_status_ = &running_statuses_[0];
  int32_t now_ticks_ = 0;

  int16_t recorded_volumes_[kSequencerVoices] = {};
  int8_t playing_ = 0;
  int8_t song_ended_ = 0;
  int8_t timer_installed_ = 0;

  uint16_t looping_ = 0;
  platform::FarPtr song_{};

  uint16_t interrupts_per_tick_ = 1;
  uint64_t pending_wait_interrupts_ = 0;
};

}  // namespace fmres::sequencer
