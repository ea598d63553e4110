// Shared pieces of the sequencer tests: a recording FM driver and a fixture with the sequencer
// installed over the real timer service on a bare PC (the files come from support/smf_builder.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fm/fm_driver.h"
#include "sequencer/fake_pc.h"
#include "sequencer/sequencer.h"
#include "support/smf_builder.h"
#include "timer/timer_service.h"

namespace fmres::testing {

// Records every driver call as one short line, e.g. "on 0 60" or "vol 3 64".
class RecordingFm : public fm::FmDriver {
 public:
  int16_t cold_reset(uint16_t port) override {
    add("cold " + std::to_string(port));
    return 1;
  }
  void warm_reset() override { add("warm"); }
  void set_mode(int16_t mode) override { add("mode " + std::to_string(mode)); }
  void set_wave_select(int16_t state) override { add("wavesel " + std::to_string(state)); }
  void set_pitch_bend_range(uint16_t semitones) override {
    add("range " + std::to_string(semitones));
  }
  void set_global_parameters(int16_t deep_tremolo, int16_t deep_vibrato,
                             int16_t note_select) override {
    add("gparam " + std::to_string(deep_tremolo) + " " + std::to_string(deep_vibrato) + " " +
        std::to_string(note_select));
  }
  void set_voice_timbre(uint16_t voice, const uint16_t* timbre) override {
    std::string line = "timbre " + std::to_string(voice);
    for (int i = 0; i < limits::kTimbreWords; ++i) {
      line += i == 0 ? ' ' : ',';
      line += std::to_string(timbre[i]);
    }
    add(line);
  }
  void set_voice_volume(uint16_t voice, uint16_t volume) override {
    add("vol " + std::to_string(voice) + " " + std::to_string(volume));
  }
  void set_voice_pitch_bend(uint16_t voice, uint16_t pitch_bend) override {
    add("pitch " + std::to_string(voice) + " " + std::to_string(pitch_bend));
  }
  void note_on(uint16_t voice, int16_t pitch) override {
    add("on " + std::to_string(voice) + " " + std::to_string(pitch));
  }
  void note_off(uint16_t voice) override { add("off " + std::to_string(voice)); }

  std::vector<std::string> calls;

 private:
  void add(std::string line) { calls.push_back(std::move(line)); }
};

class SequencerTest : public ::testing::Test {
 protected:
  static constexpr platform::FarPtr kFile{0x2000, 0x0000};
  static constexpr uint16_t kTimerStackEnd = 0x0400;

  SequencerTest() {
    pc.registers().ds = 0x1000;
    timer.define_routines({0x0800, 0x0010});
    seq.install_timer();
  }

  int16_t play(const Bytes& file, platform::FarPtr at = kFile) {
    pc.load(at.linear(), file);
    return seq.play(at);
  }
  // Plays the file and forgets the driver calls of its set-up and first pass.
  void start(const Bytes& file) {
    ASSERT_EQ(play(file), 1);
    fm.calls.clear();
  }

  FakePc pc;
  RecordingFm fm;
  int16_t volume_enabled = 1;
  timer::TimerService timer{pc, [this] { return seq.on_timer(); }, kTimerStackEnd};
  sequencer::Sequencer seq{pc, fm, timer, volume_enabled};
};

}  // namespace fmres::testing
