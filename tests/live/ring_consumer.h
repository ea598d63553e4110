// Draining a live engine's ring buffer in a test, as an audio device would.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "live/engine.h"

namespace fmres::live {

// Takes `frames` frames out of the ring (or until the engine is done, or 20 s have passed so a
// stuck engine fails its test instead of hanging it).
inline void consume(LiveEngine& engine, uint64_t frames) {
  std::vector<int16_t> block(256 * 2);
  const uint64_t until = engine.ring().frames_read() + frames;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (engine.ring().frames_read() < until && !engine.done() &&
         std::chrono::steady_clock::now() < give_up) {
    const auto want =
        static_cast<size_t>(std::min<uint64_t>(256, until - engine.ring().frames_read()));
    if (engine.ring().read(block.data(), want) == 0) std::this_thread::yield();
  }
}

}  // namespace fmres::live
