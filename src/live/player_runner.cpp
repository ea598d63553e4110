#include "live/player_runner.h"

#include <algorithm>

#include "service_api/service_calls.h"
namespace fmres::live {

using enum service::ServiceFunction;
using service::function_number;

PlayerRunner::PlayerRunner(std::span<const uint8_t> song, const platform::PcSettings& machine,
                           const host::PlayOptions& play)
    : machine_(machine), player_(machine_, song, play), play_(play) {}

void PlayerRunner::step(platform::Ticks limit) {
  if (tail_end_) {
    step_through_tail(limit);
    return;
  }
  player_.step(limit);
  if (play_.hold && !player_.finished()) notice_song_end();
}

void PlayerRunner::notice_song_end() {
  const uint32_t play_throughs = player_.report().play_throughs;
  if (play_throughs == play_throughs_seen_) return;
  play_throughs_seen_ = play_throughs;
  // A song the user stopped waits for a restart or a quit.
  if (stopped_by_user_) return;
  sequencer::Sequencer& midi = machine_.driver().midi();
  if (midi.looping() != 0) {
    const uint32_t plays = play_throughs - play_throughs_at_restart_;
    if (play_.plays == 0 || plays < play_.plays) return;
    // The last of the plays asked for: looping off at this poll, as the player does.
    machine_.client().call({.ah = function_number(kLooping), .bx = 0});
  }
  tail_end_ = machine_.pc().now() + play_.tail;
}

void PlayerRunner::step_through_tail(platform::Ticks limit) {
  // No polls in the tail: the client only waits, then leaves.
  const platform::Ticks until = std::min({limit, *tail_end_, play_.cap});
  machine_.client().wait_until(until);
  const platform::Ticks now = machine_.pc().now();
  if (now >= play_.cap) {
    end_run(true);
  } else if (now >= *tail_end_) {
    quit();
    end_run(false);
  }
}

void PlayerRunner::end_run(bool hit_cap) {
  ended_report_ = player_.report();
  ended_report_.end = std::min(machine_.pc().now(), play_.cap);
  ended_report_.hit_cap = hit_cap;
  ended_ = true;
}

void PlayerRunner::command(LiveCommand command) {
  sequencer::Sequencer& midi = machine_.driver().midi();
  switch (command) {
    case LiveCommand::kToggleMute:
      player_.toggle_mute();
      break;
    case LiveCommand::kToggleLooping:
      player_.set_looping(midi.looping() == 0);
      break;
    case LiveCommand::kStop:
      // With the loop flag set the driver would start the song again at the next tick.
      if (midi.looping() != 0) player_.set_looping(false);
      player_.stop_song();
      stopped_by_user_ = true;
      tail_end_.reset();
      break;
    case LiveCommand::kRestart:
      player_.restart();
      stopped_by_user_ = false;
      tail_end_.reset();
      play_throughs_at_restart_ = player_.report().play_throughs;
      break;
    case LiveCommand::kQuit:
      break;
  }
}

void PlayerRunner::quit() {
  // As a client that is told to leave: stop the song and remove the timer service.
  machine_.client().call({.ah = function_number(kStopPlaying)});
  machine_.client().call({.ah = function_number(kRemoveTimer)});
}

void PlayerRunner::capture(LiveSnapshot& out) {
  capture_driver_state(machine_.driver(), out);
  out.play_throughs = player_.report().play_throughs;
}

}  // namespace fmres::live
