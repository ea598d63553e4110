// Where rendered audio goes: a file writer, a live output device, a test recorder. Frames arrive
// in time order, interleaved when there is more than one channel.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fmres::formats {

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // `frames` frames of 16-bit samples, interleaved (left, right, left, ... for stereo). The sink
  // knows its channel count from how it was set up.
  virtual void write(const int16_t* interleaved, size_t frames) = 0;
};

}  // namespace fmres::formats
