#include "live/engine.h"

#include <algorithm>
#include <chrono>

#include "platform/interface/opl2_register_map.h"
#include "synth/backend.h"
#include "synth/process_backend.h"

namespace fmres::live {

using platform::Ticks;

namespace {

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
    : LiveEngine(std::make_unique<PlayerRunner>(song, options.machine, options.play), options) {}

LiveEngine::LiveEngine(std::unique_ptr<MachineRunner> runner, const LiveOptions& options)
    : options_(options),
      lookahead_frames_(
          std::max<uint64_t>(1, frames_in(options.lookahead_ms, options.sample_rate))),
      runner_(std::move(runner)),
      player_(dynamic_cast<PlayerRunner*>(runner_.get())),
      backend_(synth::make_isolated_synth_backend(options.emulator, options.sample_rate)),
      ring_(std::make_unique<AudioRing>(
          static_cast<size_t>(lookahead_frames_ + frames_in(kRingMarginMs, options.sample_rate)),
          backend_->channels())),
      sink_(*ring_),
      synth_(std::make_unique<synth::SynthObserver>(std::move(backend_), sink_)) {
  runner_->pc().add_observer(synth_.get());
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
  platform::Pc& pc = runner_->pc();
  bool quit = false;
  try {
    runner_->start();
    while (!runner_->finished()) {
      if (apply_commands()) {
        quit = true;
        break;
      }
      // Run the machine up to the clock of the frame the device will reach a lookahead from now,
      // one poll at a time so that commands still go between polls.
      const Ticks limit =
          frame_clock(ring_->frames_read() + lookahead_frames_, options_.sample_rate);
      if (pc.now() < limit) {
        runner_->step(limit);
        // The synthesiser renders on chip writes; bring it up to the machine's clock so that the
        // frames of a quiet stretch go out too. (on_finish only renders what is due by then.)
        synth_->on_finish(std::min(pc.now(), options_.play.cap));
        publish();
        continue;
      }
      wait_for_room();
    }
    if (quit && !runner_->finished()) runner_->quit();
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
  for (size_t i = 0; i < count && !runner_->finished(); ++i) {
    if (commands[i] == LiveCommand::kQuit) return true;
    if (commands[i] == LiveCommand::kRestart) {
      restart_on_clean_chip();
    } else {
      runner_->command(commands[i]);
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
  std::array<uint8_t, opl2::kRegisters> registers{};
  const platform::Opl2& chip = runner_->pc().opl();
  for (size_t reg = 0; reg < registers.size(); ++reg) {
    registers[reg] = chip.register_value(static_cast<uint8_t>(reg));
  }
  synth_->replace_backend(
      std::min(runner_->pc().now(), options_.play.cap),
      synth::make_isolated_synth_backend(options_.emulator, options_.sample_rate), registers);
  ++restarts_;
  runner_->command(LiveCommand::kRestart);
}

void LiveEngine::publish() {
  LiveSnapshot s;
  runner_->capture(s);
  s.clock = runner_->pc().now();
  s.sample_rate = options_.sample_rate;
  s.frames_played = ring_->frames_read();
  // The frames since the last snapshot count as the song's when it was playing then.
  s.song_frames = published_song_frames_;
  if (published_playing_) s.song_frames += s.frames_played - published_frames_;
  published_song_frames_ = s.song_frames;
  published_frames_ = s.frames_played;
  published_playing_ = s.playing;
  s.underrun_frames = underruns_.load(std::memory_order_relaxed);
  const std::lock_guard lock(mutex_);
  published_ = s;
}

bool LiveEngine::keep_pace(Ticks now) {
  synth_->on_finish(now);
  return quitting();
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
