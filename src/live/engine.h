// Live playback's producer: the machine (a song's player, or a DOS program) and the synthesiser,
// run on their own thread just ahead of the audio device. Emulated time is never taken from a wall
// clock: the machine is advanced to the clock of frame (frames the device has taken + lookahead)
// and the synthesiser renders exactly the frames due by then, so the audio and the emulated PC stay
// locked together for as long as the song plays. The user's commands are queued and carried out
// between two steps of the machine, on its own thread (for a song, as service calls a DOS client
// would make).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "host/machine.h"
#include "host/player.h"
#include "live/player_runner.h"
#include "live/ring_buffer.h"
#include "live/runner.h"
#include "live/snapshot.h"
#include "platform/devices/clock.h"
#include "platform/pc.h"
#include "synth/observer.h"

namespace fmres::live {

// The first master clock at which `frame` frames are due at `rate`: the smallest t with
// synth::frames_due(t, rate) >= frame, exact for every frame.
platform::Ticks frame_clock(uint64_t frame, int rate);

struct LiveOptions {
  host::PlayOptions play;
  platform::PcSettings machine;
  std::string emulator{synth::kDefaultSynthBackend};
  int sample_rate = 44'100;
  // How far the machine runs ahead of what the device has taken. Together with the device's own
  // buffer this is the delay between a key and its sound.
  uint32_t lookahead_ms = 50;
};

class LiveEngine {
 public:
  // Builds the machine and the synthesiser; throws std::invalid_argument for an unknown
  // emulator, a rate out of range or a song too big for the client's memory.
  LiveEngine(std::span<const uint8_t> song, const LiveOptions& options);
  // Runs any machine (options.play and options.machine are then unused). The runner's machine
  // must not have run past clock 0 of the audio.
  LiveEngine(std::unique_ptr<MachineRunner> runner, const LiveOptions& options);
  ~LiveEngine();  // quits and joins the producer if it still runs
  LiveEngine(const LiveEngine&) = delete;
  LiveEngine& operator=(const LiveEngine&) = delete;

  // The ring the audio device reads from, and its format.
  AudioRing& ring() { return *ring_; }
  int sample_rate() const { return options_.sample_rate; }
  int channels() const { return ring_->channels(); }
  const char* emulator() const { return synth_->backend().name(); }

  // Starts the producer thread (once).
  void start();
  // Queues a command (safe from any thread; a full queue drops it, as a key pressed too often).
  // kQuit also stops the producer from waiting for room in the ring, so it ends promptly.
  void post(LiveCommand command);
  // The latest state the producer published (safe from any thread).
  LiveSnapshot snapshot() const;
  // True once the run is over and the audio has drained (or the producer failed).
  bool done() const { return done_.load(std::memory_order_acquire); }
  // Waits for the producer to end and rethrows what it failed with, if anything.
  void join();

  // For a song: the machine, for inspection once done() (the producer owns it while it runs).
  host::Machine& machine() { return player_->machine(); }
  // For a song: how the run ended; valid once done().
  const host::PlayReport& report() const { return player_->report(); }
  // Frames the machine may run ahead of the device.
  uint64_t lookahead_frames() const { return lookahead_frames_; }
  // Restarts carried out so far, each on a fresh emulator; valid once done().
  uint32_t restarts() const { return restarts_; }

  // From the producer thread, inside a step: renders the audio due by `now`, waiting while the
  // ring is full, so that a machine that lets time pass in a host routine (a program waiting for
  // a key in silence) still keeps to the device. Returns true once the user quits: the runner
  // should then end its step soon.
  bool keep_pace(platform::Ticks now);
  bool quitting() const { return quitting_.load(std::memory_order_acquire); }

  // Silence the device played because the ring was empty; the device adds to it.
  void add_underrun(uint64_t frames) { underruns_.fetch_add(frames, std::memory_order_relaxed); }

  // The producer's loop, for callers that run it on a thread of their own (start() runs it on a
  // new one). Returns once the run is over and the ring has drained.
  void run();

 private:
  static constexpr size_t kQueueSize = 32;

  // Carries out the queued commands; returns true when one of them was kQuit.
  bool apply_commands();
  // kRestart: the song from its start on a clean chip.
  void restart_on_clean_chip();
  void publish();
  // Sleeps while the ring holds at least the lookahead; returns at once when quitting.
  void wait_for_room() const;
  // Waits (bounded) until the device has taken everything in the ring.
  void drain() const;

  LiveOptions options_;
  uint64_t lookahead_frames_;
  std::unique_ptr<MachineRunner> runner_;
  PlayerRunner* player_ = nullptr;  // runner_, when it plays a song
  // Made first because its channel count sizes the ring; the synthesiser then takes it over.
  std::unique_ptr<synth::SynthBackend> backend_;
  std::unique_ptr<AudioRing> ring_;
  RingSink sink_;
  std::unique_ptr<synth::SynthObserver> synth_;

  mutable std::mutex mutex_;  // guards queue_, queued_ and published_; held only to copy
  std::array<LiveCommand, kQueueSize> queue_{};
  size_t queued_ = 0;
  LiveSnapshot published_;
  // The producer's own record of its last snapshot, for the song's elapsed time.
  uint64_t published_frames_ = 0;
  uint64_t published_song_frames_ = 0;
  bool published_playing_ = false;

  std::atomic<bool> quitting_{false};
  std::atomic<bool> done_{false};
  std::atomic<uint64_t> underruns_{0};
  std::exception_ptr failure_;
  uint32_t restarts_ = 0;
  std::thread thread_;
};

}  // namespace fmres::live
