#include "live/snapshot.h"

#include "fm/voice_tables.h"

namespace fmres::live {

namespace {

// Percussive mode: voices 6-10 are the bass drum, snare drum, tom-tom, cymbal and hi-hat. The
// snare and the hi-hat sound at channel 7's pitch, the cymbal at channel 8's.
constexpr int kFirstDrum = 6;
constexpr std::array<int, 5> kDrumChannel = {6, 7, 8, 8, 7};

}  // namespace

void capture_driver_state(service::ResidentDriver& driver, LiveSnapshot& out) {
  const fm::FmState& fm = driver.fm().state();
  out.percussive = fm.percussion != 0;
  out.voice_count = out.percussive ? fm::kPercussiveVoices : fm::kMelodicVoices;
  out.pitch_range = fm.PITCHRANGE;
  for (int v = 0; v < LiveSnapshot::kMaxVoices; ++v) {
    VoiceSnapshot& voice = out.voices[static_cast<size_t>(v)];
    const bool drum = out.percussive && v >= kFirstDrum;
    const auto channel =
        static_cast<size_t>(drum ? kDrumChannel[static_cast<size_t>(v - kFirstDrum)]
                                 : (v < fm::kMelodicVoices ? v : 0));
    voice.volume = fm.lVoiceVolume[static_cast<size_t>(v)];
    if (!drum && v >= fm::kMelodicVoices) {  // voices 9 and 10 exist only in percussive mode
      voice = VoiceSnapshot{.volume = voice.volume};
      continue;
    }
    voice.note = fm.voiceNote[channel];
    voice.bend = fm.vPitchBend[channel];
    voice.key_on = drum ? (fm.percBits & fm::percMasks[static_cast<size_t>(v - kFirstDrum)]) != 0
                        : fm.voiceKeyOn[channel] != 0;
  }

  const sequencer::MidiPlay& midi = driver.midi();
  out.timer_divisor = driver.timer().CLK_DIVISOR();
  out.interrupts_per_tick = midi.interrupts_per_tick();
  out.ticks_per_quarter = midi.tickQnote();
  out.tick = midi.tickCount();
  out.tracks = midi.tracks();
  out.playing = midi.musRunning() != 0;
  out.looping = midi.ciclico != 0;
  out.muted = driver.volume_flag() == 0;
}

}  // namespace fmres::live
