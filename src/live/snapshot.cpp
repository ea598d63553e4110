#include "live/snapshot.h"

#include "fm/voice_slots.h"
#include "service_api/driver_limits.h"

namespace fmres::live {

namespace {

// Percussive mode: voices 6-10 are the bass drum, snare drum, tom-tom, cymbal and hi-hat. The
// snare and the hi-hat sound at channel 7's pitch, the cymbal at channel 8's.
constexpr int kFirstDrum = limits::kFirstDrumVoice;
constexpr std::array<int, 5> kDrumChannel = {6, 7, 8, 8, 7};

}  // namespace

void capture_driver_state(service::ResidentDriver& driver, LiveSnapshot& out) {
  const fm::FmState& fm = driver.fm().state();
  out.percussive = fm.percussive != 0;
  out.voice_count = out.percussive ? limits::kPercussiveVoices : limits::kMelodicVoices;
  out.pitch_range = fm.pitch_bend_range;
  for (int v = 0; v < LiveSnapshot::kMaxVoices; ++v) {
    VoiceSnapshot& voice = out.voices[static_cast<size_t>(v)];
    const bool drum = out.percussive && v >= kFirstDrum;
    const auto channel =
        static_cast<size_t>(drum ? kDrumChannel[static_cast<size_t>(v - kFirstDrum)]
                                 : (v < limits::kMelodicVoices ? v : 0));
    voice.volume = fm.voice_volume[static_cast<size_t>(v)];
    if (!drum && v >= limits::kMelodicVoices) {  // voices 9 and 10 exist only in percussive mode
      voice = VoiceSnapshot{.volume = voice.volume};
      continue;
    }
    voice.note = fm.voice_note[channel];
    voice.bend = fm.voice_pitch_bend[channel];
    voice.key_on = drum
                       ? (fm.drum_keys & fm::kDrumKeyBits[static_cast<size_t>(v - kFirstDrum)]) != 0
                       : fm.voice_key_on[channel] != 0;
  }

  const sequencer::Sequencer& midi = driver.midi();
  out.timer_divisor = driver.timer().divisor_pit_clocks();
  out.interrupts_per_tick = midi.interrupts_per_tick();
  out.ticks_per_quarter = midi.ticks_per_quarter_note();
  out.tick = midi.now_ticks();
  out.tracks = midi.track_count();
  out.playing = midi.playing() != 0;
  out.looping = midi.looping() != 0;
  out.muted = driver.volume_enabled() == 0;
}

}  // namespace fmres::live
