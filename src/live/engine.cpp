#include "live/engine.h"

#include <algorithm>
#include <chrono>

#include "synth/backend.h"
#include "synth/process_backend.h"

namespace fmres::live {

using platform::Ticks;

namespace {

constexpr uint8_t kFnStop = 4, kFnRemoveTimer = 5;

// Room in the ring beyond the lookahead: a step of the player may end a little past its limit
// (a handler that was running completes), and the tail after a song is rendered in one wait.
constexpr uint32_t kRingMarginMs = 20;

uint64_t frames_in(uint32_t ms, int rate) {
  return static_cast<uint64_t>(ms) * static_cast<uint64_t>(rate) / 1000;
}

}  // namespace

Ticks frame_clock(uint64_t frame, int rate) {
  // Whole seconds and a remainder, as synth::frames_due() splits them, so that nothing overflows.
  const auto r = static_cast<uint64_t>(rate);
  const uint64_t seconds = frame / r;
  const uint64_t rest = frame % r;
  return seconds * platform::kMasterHz + (rest * platform::kMasterHz + r - 1) / r;
}

LiveEngine::LiveEngine(std::span<const uint8_t> song, const LiveOptions& options)
    : options_(options),
      lookahead_frames_(
          std::max<uint64_t>(1, frames_in(options.lookahead_ms, options.sample_rate))),
      machine_(options.machine),
      backend_(synth::make_isolated_synth_backend(options.emulator, options.sample_rate)),
      ring_(std::make_unique<AudioRing>(
          static_cast<size_t>(lookahead_frames_ + frames_in(kRingMarginMs, options.sample_rate)),
          backend_->channels())),
      sink_(*ring_),
      synth_(std::make_unique<synth::SynthObserver>(std::move(backend_), sink_)),
      player_(machine_, song, options.play) {
  machine_.pc().add_observer(synth_.get());
  published_.sample_rate = options.sample_rate;
}

LiveEngine::~LiveEngine() {
  if (thread_.joinable()) {
    post(LiveCommand::kQuit);
    thread_.join();
  }
}

void LiveEngine::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void LiveEngine::join() {
  if (thread_.joinable()) thread_.join();
  if (failure_) std::rethrow_exception(failure_);
}

void LiveEngine::post(LiveCommand command) {
  if (command == LiveCommand::kQuit) {
    quitting_.store(true, std::memory_order_release);
    sink_.abandon();
  }
  const std::lock_guard lock(mutex_);
  if (queued_ < queue_.size()) queue_[queued_++] = command;
}

LiveSnapshot LiveEngine::snapshot() const {
  const std::lock_guard lock(mutex_);
  return published_;
}

void LiveEngine::run() {
  platform::Pc& pc = machine_.pc();
  bool quit = false;
  try {
    player_.start();
    while (!player_.finished()) {
      if (apply_commands()) {
        quit = true;
        break;
      }
      // Run the machine up to the clock of the frame the device will reach a lookahead from now,
      // one poll at a time so that commands still go between polls.
      const Ticks limit =
          frame_clock(ring_->frames_read() + lookahead_frames_, options_.sample_rate);
      if (pc.now() < limit) {
        player_.step(limit);
        // The synthesiser renders on chip writes; bring it up to the machine's clock so that the
        // frames of a quiet stretch go out too. (on_finish only renders what is due by then.)
        synth_->on_finish(std::min(pc.now(), options_.play.cap));
        publish();
        continue;
      }
      wait_for_room();
    }
    if (quit && !player_.finished()) {
      // As a client that is told to leave: stop the song and remove the timer service.
      machine_.client().call({.ah = kFnStop});
      machine_.client().call({.ah = kFnRemoveTimer});
    }
    pc.finish();
    publish();
    drain();
  } catch (...) {
    failure_ = std::current_exception();
  }
  {
    const std::lock_guard lock(mutex_);
    published_.finished = true;
    published_.frames_played = ring_->frames_read();
  }
  done_.store(true, std::memory_order_release);
}

bool LiveEngine::apply_commands() {
  std::array<LiveCommand, kQueueSize> commands{};
  size_t count = 0;
  {
    const std::lock_guard lock(mutex_);
    commands = queue_;
    count = queued_;
    queued_ = 0;
  }
  sequencer::MidiPlay& midi = machine_.driver().midi();
  for (size_t i = 0; i < count && !player_.finished(); ++i) {
    switch (commands[i]) {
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
        restart_on_clean_chip();
        break;
      case LiveCommand::kQuit:
        return true;
    }
  }
  if (count > 0) publish();
  // A quit that found the queue full still counts.
  return quitting_.load(std::memory_order_acquire);
}

void LiveEngine::restart_on_clean_chip() {
  // A fresh emulator (in a process of its own for those that keep process-wide state), given the
  // card's registers with every key off, then the song from its start: nothing that sounded
  // before the restart rings on into it.
  std::array<uint8_t, 256> registers{};
  const platform::Opl2& chip = machine_.pc().opl();
  for (size_t reg = 0; reg < registers.size(); ++reg) {
    registers[reg] = chip.register_value(static_cast<uint8_t>(reg));
  }
  synth_->replace_backend(
      std::min(machine_.pc().now(), options_.play.cap),
      synth::make_isolated_synth_backend(options_.emulator, options_.sample_rate), registers);
  ++restarts_;
  player_.restart();
}

void LiveEngine::publish() {
  LiveSnapshot s;
  capture_driver_state(machine_.driver(), s);
  s.clock = machine_.pc().now();
  s.sample_rate = options_.sample_rate;
  s.frames_played = ring_->frames_read();
  s.underrun_frames = underruns_.load(std::memory_order_relaxed);
  s.play_throughs = player_.report().play_throughs;
  const std::lock_guard lock(mutex_);
  published_ = s;
}

void LiveEngine::wait_for_room() const {
  // The device takes a block every ~10 ms; checking every 2 ms keeps the lookahead topped up.
  if (quitting_.load(std::memory_order_acquire)) return;
  if (ring_->readable() >= lookahead_frames_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void LiveEngine::drain() const {
  // Bounded by wall time in case the device stopped taking audio: the ring's length twice over,
  // and half a second more.
  const auto rate = static_cast<uint64_t>(options_.sample_rate);
  const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(500) +
                     std::chrono::milliseconds(2 * 1000 * ring_->capacity() / rate);
  while (ring_->readable() > 0 && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace fmres::live
