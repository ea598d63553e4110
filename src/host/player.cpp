/*
 * Plays a song through the resident driver by service calls and turns regular polls into a report
 * of passes, restarts and the end. start() comes before step(), because it puts the song in client
 * memory and sets the first poll's time; run() does both. Each step() compares its poll with the
 * previous one. Once the cap or finish_run() sets finished_, step() does nothing more.
 */
#include "host/player.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "midi/midi_info.h"
#include "service_api/service_calls.h"

namespace fmres::host {

using platform::Ticks;

using enum service::ServiceFunction;
using service::function_number;

Player::Player(Machine& machine, std::span<const uint8_t> song, const PlayOptions& options)
    : machine_(machine),
      client_(machine.client()),
      song_(song.begin(), song.end()),
      options_(options) {
  // The one rule `info` states too; the memory it names is the client's.
  if (std::string error = midi::song_too_large(song_.size()); !error.empty()) {
    throw std::invalid_argument(error);
  }
  if (song_.size() > client_.free_bytes()) {
    throw std::logic_error("the client has less memory for a song than midi::kMidiMaxSongBytes");
  }
}

void Player::start() {
  const platform::FarPtr result = client_.result_address();
  looping_ = options_.looping;
  machine_.pc().set_interrupt_cutoff(options_.cap);
  // The cap is hard: a set-up or a handler that runs past it (a slow bus) adds nothing after it
  // to any output.
  machine_.pc().set_observer_horizon(options_.cap);
  client_.call({.ah = function_number(kSetResultAddress), .bx = result.seg, .dx = result.off});
  client_.call({.ah = function_number(kResetCard)});
  client_.call({.ah = function_number(kInstallTimer)});
  client_.call({.ah = function_number(kLooping), .bx = static_cast<uint16_t>(looping_ ? 1 : 0)});
  // song_address_ is kept because restart() hands over the same copy again.
  song_address_ = client_.free_area();
  client_.write(song_address_, song_);
  report_.song_start = machine_.pc().now();
  client_.call(
      {.ah = function_number(kPlayFile), .bx = song_address_.seg, .dx = song_address_.off});
  // Counting the song as playing lets a first poll that already finds it stopped register as the
  // end of a pass.
  last_poll_playing_ = true;
  next_poll_ = machine_.pc().now() + kPollInterval;
}

// Returns false once the clock has reached the cap, and ends the run there without calling the
// driver again. The reported end is the cap itself, even if the clock went past it.
bool Player::wait_until_capped(Ticks t) {
  client_.wait_until(std::min(t, options_.cap));
  if (machine_.pc().now() >= options_.cap) {
    report_.hit_cap = true;
    report_.end = options_.cap;
    finished_ = true;
    return false;
  }
  return true;
}

bool Player::step(Ticks limit) {
  if (finished_) return false;
  // A limit equal to next_poll_ still polls, which is why run() can pass next_poll_ itself.
  if (limit < next_poll_) {
    wait_until_capped(limit);
    return !finished_;
  }
  if (!wait_until_capped(next_poll_)) return false;
  // A handler that ran past the poll's time delays the poll; missed polls are not made up.
  const Ticks poll_time = machine_.pc().now();
  client_.call({.ah = function_number(kQueryPlaying)});
  ++report_.polls;
  next_poll_ = machine_.pc().now() + kPollInterval;
  const bool playing = client_.result() != 0;
  const bool ended_play_through = last_poll_playing_ && !playing;
  // last_poll_ still holds the previous poll here, the one that found the song stopped. With polls
  // at 10 (stopped) and 11 (playing), 10 is recorded.
  if (playing && !last_poll_playing_) report_.restarts_after.push_back(last_poll_);
  if (ended_play_through) report_.play_through_ends.push_back(poll_time);
  last_poll_playing_ = playing;
  last_poll_ = poll_time;
  // With hold, passes are counted but never end the run, whatever looping_ says.
  if (options_.hold) {
    if (ended_play_through) ++report_.play_throughs;
  } else if (!looping_) {
    if (!playing) {
      report_.play_throughs = 1;
      finish_run();
    }
  } else if (ended_play_through) {
    ++report_.play_throughs;
    if (options_.plays != 0 && report_.play_throughs >= options_.plays) {
      // With plays = 2 the second change from playing to stopped gets here. Looping goes off
      // before finish_run() waits, so the driver is not left set to repeat during the tail.
      client_.call({.ah = function_number(kLooping), .bx = 0});
      looping_ = false;
      finish_run();
    }
  }
  return !finished_;
}

void Player::finish_run() {
  // If the cap falls within the tail, the run is already closed and the two calls below are
  // skipped.
  if (!wait_until_capped(machine_.pc().now() + options_.tail)) return;
  client_.call({.ah = function_number(kStopPlaying)});
  client_.call({.ah = function_number(kRemoveTimer)});
  report_.end = std::min(machine_.pc().now(), options_.cap);
  // The wait ended before the cap, but the two calls take emulated time and can still cross it.
  report_.hit_cap = machine_.pc().now() > options_.cap;
  finished_ = true;
}

PlayReport Player::run() {
  start();
  while (step(next_poll_)) {
  }
  return report_;
}

void Player::toggle_mute() {
  client_.call({.ah = function_number(kToggleMute)});
}

void Player::set_looping(bool on) {
  looping_ = on;
  client_.call({.ah = function_number(kLooping), .bx = static_cast<uint16_t>(on ? 1 : 0)});
}

void Player::stop_song() {
  client_.call({.ah = function_number(kStopPlaying)});
}

void Player::restart() {
  client_.call(
      {.ah = function_number(kPlayFile), .bx = song_address_.seg, .dx = song_address_.off});
  // Without this, the next poll would see stopped turn to playing and record a looping restart.
  last_poll_playing_ = true;
}

}  // namespace fmres::host
