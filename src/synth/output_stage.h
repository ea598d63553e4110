// Between the emulator and the audio file: the user's level (--gain, --normalize), the channel
// count asked for, and a short fade at the very end for runs that stop at an arbitrary moment.
// Samples go on as floats where 1.0 is full scale, so a level change is rounded only once, when
// the file stores them; at 0 dB and the emulator's own channel count every 16-bit sample reaches
// a 16-bit file unchanged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "formats/audio_file.h"
#include "formats/audio_sink.h"
#include "synth/observer.h"

namespace fmres::synth {

struct OutputLevel {
  double gain_db = 0;      // applied to every sample (after normalizing, when asked)
  bool normalize = false;  // the whole run's peak brought to kNormalizedPeakDbfs
  int channels = 0;        // 1 or 2; 0 keeps the emulator's
  size_t fade_out_frames = 0;
};

inline constexpr double kNormalizedPeakDbfs = -1.0;

class OutputStage final : public formats::AudioSink {
 public:
  // `in_channels` is what the emulator gives (1 or 2); the writer must take out_channels().
  // Throws std::invalid_argument for a channel count other than 0, 1 or 2.
  OutputStage(int in_channels, const OutputLevel& level, formats::AudioFileWriter& writer);
  ~OutputStage() override;
  OutputStage(const OutputStage&) = delete;
  OutputStage& operator=(const OutputStage&) = delete;

  static int out_channels(int in_channels, const OutputLevel& level) {
    return level.channels == 0 ? in_channels : level.channels;
  }

  void write(const int16_t* interleaved, size_t frames) override;
  // The end of the audio: the held-back frames fade out, a normalized run is measured and written.
  void finish();

  // What the file received: frames, the peak (32768 = full scale; above it only in float files)
  // and the samples the file's format clipped.
  AudioLevels levels() const;

 private:
  void emit(const float* samples, size_t frames);
  void store(const float* samples, size_t frames, float factor);

  int in_channels_;
  int out_channels_;
  float gain_;
  bool normalize_;
  size_t fade_frames_;
  formats::AudioFileWriter& writer_;
  bool passes_through_;
  std::vector<float> converted_;
  std::vector<float> held_;  // the last frames, kept back for the fade
  std::vector<float> scaled_;
  std::FILE* spool_ = nullptr;  // a normalized run's audio until its peak is known
  double peak_ = 0;             // of the samples emitted, before normalizing
  double factor_ = 1;           // what normalizing and the gain after it applied
  uint64_t frames_ = 0;
};

}  // namespace fmres::synth
