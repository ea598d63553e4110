// The MIDI file sequencer: plays a Standard MIDI File in place from emulated memory, merging its
// tracks by time, turning channel messages on channels 0-10 into FM driver calls on voices 0-10,
// pacing itself with the timer service and starting the song again when looping is on.
//
// The routines are split by job over several sources: midi_setup.cpp (the track table and the
// bounded stream readers), midi_events.cpp (event interpretation), midi_timing.cpp (merge, tempo,
// waits and stop) and midi_playback.cpp (install, play, the timer callback, looping).
#pragma once

#include <cstdint>

#include "fm/fm_card.h"
#include "platform/interface/dos_platform.h"
#include "platform/interface/far_ptr.h"
#include "timer/timer_service.h"

namespace fmres::sequencer {

// Tracks set up from one file; a header that announces more plays only the first ones.
inline constexpr uint16_t kMaxTracks = 64;
// Voices that MIDI channels 0-10 drive one to one.
inline constexpr int kSequencerVoices = 11;
// Running status of a track that has ended (never a status byte itself).
inline constexpr uint8_t kTrackEnded = 0x2F;
// The largest count the timer's countdown takes in one piece.
inline constexpr uint16_t kLongestPiece = 0xFFFF;

class MidiPlay {
 public:
  MidiPlay(platform::DosPlatform& pc, fm::FmDriver& fm, timer::TimerService& timer,
           const int16_t& volume_flag);
  // The track table refers to itself (musPtrPtr, status), so a sequencer stays where it is made.
  MidiPlay(const MidiPlay&) = delete;
  MidiPlay& operator=(const MidiPlay&) = delete;

  // --- Playback control ------------------------------------------------------------------------
  void Midi_Init();                             // installs the timer service once
  int16_t Midi_Play(platform::FarPtr dataPtr);  // 1 when a song started, else 0
  void Midi_End();                              // removes the timer service
  void Stop_Melo();                             // ends playing; standard timer rate
  uint16_t TIMEOUT();                           // the timer service's callback

  int8_t musRunning() const { return musRunning_; }
  const int16_t* current_vol() const { return current_vol_; }  // kSequencerVoices entries

  uint16_t ciclico = 0;       // loop flag, written by the service interrupt
  platform::FarPtr buffer{};  // the file last given to the service interrupt

  // --- State, for inspection ---------------------------------------------------------------------
  int8_t clock_in() const { return clock_in_; }
  int8_t end_of_data() const { return end_of_data_; }
  int32_t tickCount() const { return tickCount_; }
  uint16_t tracks() const { return tracks_; }
  uint16_t tickQnote() const { return tickQnote_; }
  int16_t ctrk() const { return ctrk_; }
  int32_t abs_time(int track) const { return abs_time_[track]; }
  uint8_t trkStats(int track) const { return trkStats_[track]; }
  uint32_t trkPtrs(int track) const { return trkPtrs_[track]; }  // linear address
  uint32_t trkEnds(int track) const { return trkEnds_[track]; }  // linear, one past the last byte
  uint16_t interrupts_per_tick() const { return interrupts_per_tick_; }
  uint64_t pending_wait() const { return pending_wait_; }  // interrupts still to wait in pieces

  // --- Routines, public so that each step can be exercised on its own -------------------------
  // Header readers: big-endian, in linear addresses; bytes at or past 1 MiB read as 0.
  uint16_t Get_Word(uint64_t at) const;
  int32_t Get_Long(uint64_t at) const;
  // The variable-length quantity at the current track's read position, which moves past it.
  int32_t Get_Length();
  void SetUp_Tracks(uint16_t trcks, uint64_t chunk);
  void SetUp_Data(platform::FarPtr dataPtr);
  void Start_Melo();
  uint16_t Do_Event();
  void Midi_Event(uint16_t event);
  void myNoteOn(int16_t voice, int16_t note, int16_t volume);
  void Meta_Event();
  void Card_Specific(int16_t code, uint32_t data);
  void Sysex_Event(uint8_t event);
  // Ticks until the next event (0: at once, or the song has ended); negative gaps count as 0.
  uint32_t Get_Next_Delay();
  void Set_Tempo(uint16_t division, int32_t usec);
  void Set_Original_Clock();

 private:
  // Bounded access to the current track: a byte at or past the track's end reads as 0 and the
  // read position never moves past that end.
  uint32_t track_end() const;
  uint8_t track_byte(uint32_t at) const;
  uint8_t Next_Byte();
  void Skip(uint32_t count);
  uint8_t header_byte(uint64_t at) const;

  // Arms a wait of `interrupts` and returns its first piece; later pieces come from TIMEOUT.
  uint16_t Begin_Wait(uint64_t interrupts);
  uint16_t Next_Piece();

  platform::DosPlatform& pc_;
  fm::FmDriver& fm_;
  timer::TimerService& timer_;
  const int16_t& volume_flag_;

  // Track table: read position, end, absolute time of the next event and running status.
  uint32_t trkPtrs_[kMaxTracks] = {};
  uint32_t trkEnds_[kMaxTracks] = {};
  int32_t abs_time_[kMaxTracks] = {};
  uint8_t trkStats_[kMaxTracks] = {};
  uint16_t tracks_ = 0;
  uint16_t tickQnote_ = 0;
  int16_t ctrk_ = 0;
  uint32_t* musPtrPtr_ = &trkPtrs_[0];
  uint8_t* status_ = &trkStats_[0];
  int32_t tickCount_ = 0;

  int16_t current_vol_[kSequencerVoices] = {};
  int8_t musRunning_ = 0;
  int8_t end_of_data_ = 0;
  int8_t clock_in_ = 0;

  uint16_t interrupts_per_tick_ = 1;
  uint64_t pending_wait_ = 0;
};

}  // namespace fmres::sequencer
