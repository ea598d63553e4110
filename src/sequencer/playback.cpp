// Playback control: installing the timer service, starting a song, the timer callback, looping.
#include "sequencer/sequencer.h"

namespace fmres::sequencer {

namespace {

// The Standard MIDI File tempo until the song's first tempo event: 120 quarter notes a minute.
constexpr int32_t kDefaultTempo = 500000;
constexpr uint64_t kTrackCountOffset = 10;

}  // namespace

void Sequencer::install_timer() {
  if (timer_installed_ == 0) {
    timer_.install();
    timer_installed_ = 1;
  }
}

void Sequencer::remove_timer() {
  // The song's state and its sounding notes stay as they are.
  if (timer_installed_ != 0) {
    timer_.uninstall();
  }
  timer_installed_ = 0;
}

int16_t Sequencer::play(platform::FarPtr song) {
  if (timer_installed_ == 0) {
    return 0;
  }
  // A file without tracks starts nothing, and leaves the voices alone.
  if (header_word(uint64_t{song.linear()} + kTrackCountOffset) == 0) {
    return 0;
  }
  set_up_song(song);
  start();
  return 1;
}

void Sequencer::start() {
  read_position_ = &read_positions_[0];
  running_status_ = &running_statuses_[0];
  song_ended_ = 0;
  pending_wait_interrupts_ = 0;  // a wait left from the song before ends with it
  set_tempo(ticks_per_quarter_note_, kDefaultTempo);
  // The first pass starts with track 0's first event whatever its delta time.
  const uint16_t delay = play_events();
  timer_.start_countdown(delay);
  // Set last, also when the first pass has already ended the song.
  playing_ = 1;
}

uint16_t Sequencer::on_timer() {
  if (playing_ != 0) {
    // The pieces of a long wait touch neither the file nor the chip.
    return pending_wait_interrupts_ != 0 ? next_piece() : play_events();
  }
  if (looping() != 0 && !song_.is_null()) {
    play(song_);
  }
  return 1;
}

}  // namespace fmres::sequencer
