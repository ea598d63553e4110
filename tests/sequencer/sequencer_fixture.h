// Shared pieces of the sequencer tests: a recording FM driver and a fixture with the sequencer
// installed over the real timer service on a bare PC (the files come from support/smf_builder.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fm/fm_card.h"
#include "sequencer/fake_pc.h"
#include "sequencer/midi_play.h"
#include "support/smf_builder.h"
#include "timer/timer_service.h"

namespace fmres::testing {

// Records every driver call as one short line, e.g. "on 0 60" or "vol 3 64".
class RecordingFm : public fm::FmDriver {
 public:
  int16_t SoundColdInit(uint16_t port) override {
    add("cold " + std::to_string(port));
    return 1;
  }
  void SoundWarmInit() override { add("warm"); }
  void SetMode(int16_t mode) override { add("mode " + std::to_string(mode)); }
  void SetWaveSel(int16_t state) override { add("wavesel " + std::to_string(state)); }
  void SetPitchRange(uint16_t pR) override { add("range " + std::to_string(pR)); }
  void SetGParam(int16_t amD, int16_t vibD, int16_t nSel) override {
    add("gparam " + std::to_string(amD) + " " + std::to_string(vibD) + " " + std::to_string(nSel));
  }
  void SetVoiceTimbre(uint16_t voice, const uint16_t* paramArray) override {
    std::string line = "timbre " + std::to_string(voice);
    for (int i = 0; i < 28; ++i) {
      line += i == 0 ? ' ' : ',';
      line += std::to_string(paramArray[i]);
    }
    add(line);
  }
  void SetVoiceVolume(uint16_t voice, uint16_t volume) override {
    add("vol " + std::to_string(voice) + " " + std::to_string(volume));
  }
  void SetVoicePitch(uint16_t voice, uint16_t pitchBend) override {
    add("pitch " + std::to_string(voice) + " " + std::to_string(pitchBend));
  }
  void NoteOn(uint16_t voice, int16_t pitch) override {
    add("on " + std::to_string(voice) + " " + std::to_string(pitch));
  }
  void NoteOff(uint16_t voice) override { add("off " + std::to_string(voice)); }

  std::vector<std::string> calls;

 private:
  void add(std::string line) { calls.push_back(std::move(line)); }
};

class SequencerTest : public ::testing::Test {
 protected:
  static constexpr platform::FarPtr kFile{0x2000, 0x0000};
  static constexpr uint16_t kTimerStackEnd = 0x0400;

  SequencerTest() {
    pc.cpu().ds = 0x1000;
    timer.define_routines({0x0800, 0x0010});
    seq.Midi_Init();
  }

  int16_t play(const Bytes& file, platform::FarPtr at = kFile) {
    pc.load(at.linear(), file);
    return seq.Midi_Play(at);
  }
  // Plays the file and forgets the driver calls of its set-up and first pass.
  void start(const Bytes& file) {
    ASSERT_EQ(play(file), 1);
    fm.calls.clear();
  }

  FakePc pc;
  RecordingFm fm;
  int16_t volume_flag = 1;
  timer::TimerService timer{pc, [this] { return seq.TIMEOUT(); }, kTimerStackEnd};
  sequencer::MidiPlay seq{pc, fm, timer, volume_flag};
};

}  // namespace fmres::testing
