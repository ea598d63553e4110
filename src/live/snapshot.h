// What the live view shows, copied out of the running machine between two steps of the player so
// that the view never reads the driver's state while the machine runs. Plain values only: the
// snapshot is copied across threads.
#pragma once

#include <array>
#include <cstdint>

#include "service/resident_driver.h"
#include "service_api/driver_limits.h"

namespace fmres::live {

struct VoiceSnapshot {
  int8_t note = 0;      // driver note number (MIDI note - 12)
  bool key_on = false;  // a note is held (melodic key bit, or the drum's rhythm bit)
  uint8_t volume = 0;   // 0-127
  uint16_t bend = limits::kNoPitchBend;  // 0-limits::kMaxPitchBend
};

struct LiveSnapshot {
  static constexpr int kMaxVoices = limits::kPercussiveVoices;

  std::array<VoiceSnapshot, kMaxVoices> voices{};
  int voice_count = 9;  // 9 melodic, 11 percussive
  bool percussive = false;
  int pitch_range = 2;  // semitones of a full bend

  // Tempo: one MIDI tick lasts `interrupts_per_tick` timer periods of `timer_divisor` PIT clocks
  // (0 = 65536), and a quarter note lasts `ticks_per_quarter` ticks (a negative division, bit 15,
  // counts SMPTE frames instead).
  uint16_t timer_divisor = 0;
  uint16_t interrupts_per_tick = 1;
  uint16_t ticks_per_quarter = 0;
  int32_t tick = 0;  // the song position, in MIDI ticks since its start
  uint16_t tracks = 0;

  bool playing = false;   // function 3's answer
  bool muted = false;     // the mute switch (function 16)
  bool looping = false;   // the loop flag (function 17)
  bool finished = false;  // the run is over: no more sound will come
  uint32_t play_throughs = 0;

  uint64_t clock = 0;  // the emulated PC's master clock when the snapshot was taken
  int sample_rate = 44'100;
  uint64_t frames_played = 0;  // frames the audio device has taken
  // Of those, the frames taken while the song played: the elapsed time the view shows, which
  // stands still while the song is stopped (and so does the view).
  uint64_t song_frames = 0;
  uint64_t underrun_frames = 0;  // silence the device played because nothing was ready
};

// The driver's part of the snapshot (voices, mode, tempo, position and switches).
void capture_driver_state(service::ResidentDriver& driver, LiveSnapshot& out);

}  // namespace fmres::live
