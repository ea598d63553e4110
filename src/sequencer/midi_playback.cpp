// Playback control: installing the timer service, starting a song, the timer callback, looping.
#include "sequencer/midi_play.h"

namespace fmres::sequencer {

namespace {

// The Standard MIDI File tempo until the song's first tempo event: 120 quarter notes a minute.
constexpr int32_t kDefaultTempo = 500000;
constexpr uint64_t kTrackCountOffset = 10;

}  // namespace

void MidiPlay::Midi_Init() {
  if (clock_in_ == 0) {
    timer_.CLK_INSTALL();
    clock_in_ = 1;
  }
}

void MidiPlay::Midi_End() {
  // The song's state and its sounding notes stay as they are.
  if (clock_in_ != 0) {
    timer_.CLK_UNINSTALL();
  }
  clock_in_ = 0;
}

int16_t MidiPlay::Midi_Play(platform::FarPtr dataPtr) {
  if (clock_in_ == 0) {
    return 0;
  }
  // A file without tracks starts nothing, and leaves the voices alone.
  if (Get_Word(uint64_t{dataPtr.linear()} + kTrackCountOffset) == 0) {
    return 0;
  }
  SetUp_Data(dataPtr);
  Start_Melo();
  return 1;
}

void MidiPlay::Start_Melo() {
  musPtrPtr_ = &trkPtrs_[0];
  status_ = &trkStats_[0];
  end_of_data_ = 0;
  pending_wait_ = 0;  // a wait left from the song before ends with it
  Set_Tempo(tickQnote_, kDefaultTempo);
  // The first pass starts with track 0's first event whatever its delta time.
  const uint16_t delay = Do_Event();
  timer_.STARTTIMEOUT(delay);
  // Set last, also when the first pass has already ended the song.
  musRunning_ = 1;
}

uint16_t MidiPlay::TIMEOUT() {
  if (musRunning_ != 0) {
    // The pieces of a long wait touch neither the file nor the chip.
    return pending_wait_ != 0 ? Next_Piece() : Do_Event();
  }
  if (ciclico != 0 && !buffer.is_null()) {
    Midi_Play(buffer);
  }
  return 1;
}

}  // namespace fmres::sequencer
