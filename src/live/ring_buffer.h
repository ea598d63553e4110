// The hand-over between the thread that runs the machine and the audio device's callback: a
// single-producer, single-consumer ring of interleaved 16-bit frames, sized once when it is made.
// Neither side ever waits for the other or allocates; each only publishes its own position with
// an atomic store. The consumer's running total of frames taken is the clock that live playback
// keeps the emulated machine locked to.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "formats/audio_sink.h"

namespace fmres::live {

class AudioRing {
 public:
  // Throws std::invalid_argument for a capacity of 0 frames or a channel count other than 1 or 2.
  AudioRing(size_t capacity_frames, int channels);
  AudioRing(const AudioRing&) = delete;
  AudioRing& operator=(const AudioRing&) = delete;

  // Producer side: copies as many of `frames` as fit and returns how many that was.
  size_t write(const int16_t* interleaved, size_t frames);
  // Consumer side: copies up to `frames` frames out and returns how many there were.
  size_t read(int16_t* interleaved, size_t frames);

  size_t capacity() const { return capacity_; }
  int channels() const { return static_cast<int>(channels_); }
  // Frames waiting to be read; exact on the consumer's side, a lower bound on the producer's.
  size_t readable() const;
  // Free room; exact on the producer's side, a lower bound on the consumer's.
  size_t writable() const { return capacity_ - readable(); }
  // Running totals since the ring was made.
  uint64_t frames_written() const { return written_.load(std::memory_order_acquire); }
  uint64_t frames_read() const { return read_.load(std::memory_order_acquire); }

 private:
  // Copies `frames` frames between the ring at frame position `position` and `outside`, in at
  // most two pieces where the ring wraps.
  void copy_in(uint64_t position, const int16_t* from, size_t frames);
  void copy_out(uint64_t position, int16_t* to, size_t frames) const;

  size_t capacity_;
  size_t channels_;
  std::unique_ptr<int16_t[]> samples_;
  // Positions only grow; a frame's place in the ring is its position modulo the capacity.
  // Each lives on its own cache line so that the two threads do not contend for one.
  alignas(64) std::atomic<uint64_t> written_{0};
  alignas(64) std::atomic<uint64_t> read_{0};
};

// The synthesiser's sink in live playback: frames go into the ring, and when it is full the
// producer waits for the device to make room (the machine can get ahead of the device only in
// the few long waits of the client protocol, like the tail after a song). Once abandoned (the
// user quits), frames that do not fit are dropped instead, so the producer can finish at once.
class RingSink final : public formats::AudioSink {
 public:
  explicit RingSink(AudioRing& ring) : ring_(ring) {}

  void write(const int16_t* interleaved, size_t frames) override;

  // Safe from any thread.
  void abandon() { abandoned_.store(true, std::memory_order_release); }
  bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }
  uint64_t dropped_frames() const { return dropped_; }

 private:
  AudioRing& ring_;
  std::atomic<bool> abandoned_{false};
  uint64_t dropped_ = 0;  // producer thread only
};

}  // namespace fmres::live
