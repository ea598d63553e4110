#include "live/player_runner.h"

namespace fmres::live {

namespace {

constexpr uint8_t kFnStop = 4, kFnRemoveTimer = 5;

}  // namespace

PlayerRunner::PlayerRunner(std::span<const uint8_t> song, const platform::PcSettings& machine,
                           const host::PlayOptions& play)
    : machine_(machine), player_(machine_, song, play) {}

void PlayerRunner::command(LiveCommand command) {
  sequencer::MidiPlay& midi = machine_.driver().midi();
  switch (command) {
    case LiveCommand::kToggleMute:
      player_.toggle_mute();
      break;
    case LiveCommand::kToggleLooping:
      player_.set_looping(midi.ciclico == 0);
      break;
    case LiveCommand::kStop:
      // With the loop flag set the driver would start the song again at the next tick.
      if (midi.ciclico != 0) player_.set_looping(false);
      player_.stop_song();
      break;
    case LiveCommand::kRestart:
      player_.restart();
      break;
    case LiveCommand::kQuit:
      break;
  }
}

void PlayerRunner::quit() {
  // As a client that is told to leave: stop the song and remove the timer service.
  machine_.client().call({.ah = kFnStop});
  machine_.client().call({.ah = kFnRemoveTimer});
}

void PlayerRunner::capture(LiveSnapshot& out) {
  capture_driver_state(machine_.driver(), out);
  out.play_throughs = player_.report().play_throughs;
}

}  // namespace fmres::live
