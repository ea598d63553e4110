/*
 * Moves interleaved 16-bit frames from one writing thread to one reading thread through a fixed
 * buffer. Each side loads the other's position with acquire, copies, then stores its own with
 * release, so the samples are in place before the position that covers them is seen.
 * RingSink::write repeats the ring's partial writes until the whole block is stored or the sink is
 * abandoned.
 */
#include "live/ring_buffer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace fmres::live {

AudioRing::AudioRing(size_t capacity_frames, int channels)
    : capacity_(capacity_frames), channels_(static_cast<size_t>(channels)) {
  if (capacity_frames == 0) throw std::invalid_argument("an audio ring needs room for a frame");
  if (channels != 1 && channels != 2) {
    throw std::invalid_argument("an audio ring carries 1 or 2 channels, not " +
                                std::to_string(channels));
  }
  samples_ = std::make_unique<int16_t[]>(capacity_ * channels_);
}

size_t AudioRing::readable() const {
  // Read the consumer's position first: the producer's can only have grown since, so the
  // difference never goes negative whichever thread asks.
  const uint64_t r = read_.load(std::memory_order_acquire);
  const uint64_t w = written_.load(std::memory_order_acquire);
  return static_cast<size_t>(w - r);
}

size_t AudioRing::write(const int16_t* interleaved, size_t frames) {
  const uint64_t w = written_.load(std::memory_order_relaxed);  // only this thread stores it
  const uint64_t r = read_.load(std::memory_order_acquire);
  // Positions are running totals, not indices, so full and empty stay distinct: with capacity 8, w
  // 10 and r 5, five frames wait and three fit.
  const size_t room = capacity_ - static_cast<size_t>(w - r);
  const size_t n = std::min(frames, room);
  if (n == 0) return 0;
  copy_in(w, interleaved, n);
  written_.store(w + n, std::memory_order_release);
  return n;
}

size_t AudioRing::read(int16_t* interleaved, size_t frames) {
  const uint64_t r = read_.load(std::memory_order_relaxed);  // only this thread stores it
  const uint64_t w = written_.load(std::memory_order_acquire);
  const size_t n = std::min(frames, static_cast<size_t>(w - r));
  if (n == 0) return 0;
  copy_out(r, interleaved, n);
  // Stored only after the copy, since the producer may overwrite these frames from here on.
  read_.store(r + n, std::memory_order_release);
  return n;
}

void AudioRing::copy_in(uint64_t position, const int16_t* from, size_t frames) {
  const auto start = static_cast<size_t>(position % capacity_);
  // With capacity 8, position 14 and 5 frames, start is 6: two frames go at the end and three at
  // index 0. Without a wrap the second copy has size 0.
  const size_t first = std::min(frames, capacity_ - start);
  std::memcpy(&samples_[start * channels_], from, first * channels_ * sizeof(int16_t));
  std::memcpy(&samples_[0], from + first * channels_,
              (frames - first) * channels_ * sizeof(int16_t));
}

void AudioRing::copy_out(uint64_t position, int16_t* to, size_t frames) const {
  const auto start = static_cast<size_t>(position % capacity_);
  const size_t first = std::min(frames, capacity_ - start);
  std::memcpy(to, &samples_[start * channels_], first * channels_ * sizeof(int16_t));
  std::memcpy(to + first * channels_, &samples_[0], (frames - first) * channels_ * sizeof(int16_t));
}

void RingSink::write(const int16_t* interleaved, size_t frames) {
  const auto channels = static_cast<size_t>(ring_.channels());
  while (frames > 0) {
    const size_t n = ring_.write(interleaved, frames);
    interleaved += n * channels;
    frames -= n;
    if (frames == 0) break;
    // Tested after the write, so an abandoned sink still fills the room there is and drops only
    // the rest.
    if (abandoned()) {
      dropped_ += frames;
      break;
    }
    // The device takes a block every few milliseconds; a short nap is plenty to see room.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace fmres::live
