/*
 * Converts the emulator's 16-bit samples to the requested level and channel count and passes them
 * to the file writer. Samples take one of two paths: straight through when nothing has to change,
 * or through conversion, an optional hold-back for the fade, and emit. When normalizing, emit
 * collects the audio in a scratch file, because the factor depends on a peak known only at the
 * end. finish must therefore follow the last write, or held and spooled audio never reaches the
 * writer.
 */
#include "synth/output_stage.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace fmres::synth {
namespace {

constexpr size_t kSpoolBlockFrames = 4096;

// 20 dB is a factor of 10 and -20 dB is 0.1; 0 dB gives exactly 1, which the pass-through test
// relies on.
float decibels_to_factor(double db) {
  return static_cast<float>(std::pow(10.0, db / 20.0));
}

}  // namespace

// passes_through_ is computed from other members, so it must stay declared after them in the
// class: members are initialized in declaration order.
OutputStage::OutputStage(int in_channels, const OutputLevel& level,
                         formats::AudioFileWriter& writer)
    : in_channels_(in_channels),
      out_channels_(out_channels(in_channels, level)),
      gain_(decibels_to_factor(level.gain_db)),
      normalize_(level.normalize),
      fade_frames_(level.fade_out_frames),
      writer_(writer),
      passes_through_(gain_ == 1.0F && !normalize_ && fade_frames_ == 0 &&
                      out_channels_ == in_channels) {
  if ((in_channels != 1 && in_channels != 2) || (out_channels_ != 1 && out_channels_ != 2)) {
    throw std::invalid_argument("audio output: " + std::to_string(out_channels_) +
                                " channels (only 1 or 2 supported)");
  }
  if (normalize_) {
    // A file from tmpfile is deleted when it is closed.
    spool_ = std::tmpfile();
    if (spool_ == nullptr) throw std::runtime_error("cannot make a scratch file to normalize");
  }
}

OutputStage::~OutputStage() {
  // Reached with an open file only if finish did not run to its end.
  if (spool_ != nullptr) std::fclose(spool_);
}

void OutputStage::write(const int16_t* interleaved, size_t frames) {
  const auto out = static_cast<size_t>(out_channels_);
  if (passes_through_) {
    // The default: the emulator's samples go to the file as they are (and every format's
    // encoder sees exactly what it saw before levels could be changed).
    const size_t count = frames * out;
    for (size_t i = 0; i < count; ++i) {
      // Dividing by 32768 puts -32768 at exactly 1.0, the same scale the float path uses.
      peak_ = std::max(peak_, std::fabs(static_cast<double>(interleaved[i]) / 32768.0));
    }
    frames_ += frames;
    writer_.write(interleaved, frames);
    return;
  }
  // Normalizing measures the peak before the user's gain, which goes on top of it.
  const float gain = normalize_ ? 1.0F : gain_;
  converted_.resize(frames * out);
  for (size_t f = 0; f < frames; ++f) {
    const int16_t* in = interleaved + f * static_cast<size_t>(in_channels_);
    float* to = converted_.data() + f * out;
    if (in_channels_ == out_channels_) {
      for (size_t c = 0; c < out; ++c) to[c] = static_cast<float>(in[c]) / 32768.0F * gain;
    } else if (out_channels_ == 2) {  // a mono emulator on both sides
      to[0] = to[1] = static_cast<float>(in[0]) / 32768.0F * gain;
    } else {  // both sides of a stereo emulator, averaged
      // 65536 is the two channels times 32768: samples of 16384 and 0 give 0.25.
      to[0] = (static_cast<float>(in[0]) + static_cast<float>(in[1])) / 65536.0F * gain;
    }
  }
  if (fade_frames_ == 0) {
    emit(converted_.data(), frames);
    return;
  }
  // Any frame might turn out to be among the last, so the newest fade_frames_ frames are always
  // kept back. With a fade of 100 frames and 100 held, 30 new ones release the 30 oldest.
  held_.insert(held_.end(), converted_.begin(), converted_.end());
  const size_t held_frames = held_.size() / out;
  if (held_frames > fade_frames_) {
    const size_t release = held_frames - fade_frames_;
    emit(held_.data(), release);
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(release * out));
  }
}

void OutputStage::finish() {
  const auto out = static_cast<size_t>(out_channels_);
  const size_t held_frames = held_.size() / out;
  // A run shorter than the fade is held whole and fades over its own length. Three held frames are
  // scaled by 3/4, 2/4 and 1/4.
  for (size_t f = 0; f < held_frames; ++f) {
    // A straight line to silence, reaching 0 just after the last frame.
    const auto fade = static_cast<float>(held_frames - f) / static_cast<float>(held_frames + 1);
    for (size_t c = 0; c < out; ++c) held_[f * out + c] *= fade;
  }
  // Emitted before the factor is worked out, so the faded frames count towards the peak and are in
  // the scratch file when it is read back.
  emit(held_.data(), held_frames);
  held_.clear();
  if (spool_ == nullptr) return;
  // A silent run keeps a factor of 1 and avoids dividing by zero. A peak of 0.5 gives about 0.891
  // / 0.5 = 1.78, which the user's gain then multiplies.
  factor_ = peak_ == 0 ? 1.0 : std::pow(10.0, kNormalizedPeakDbfs / 20.0) / peak_;
  factor_ *= gain_;
  std::rewind(spool_);
  std::vector<float> block(kSpoolBlockFrames * out);
  size_t got = 0;
  // The item size is one whole frame, so got counts frames, as store expects.
  while ((got = std::fread(block.data(), sizeof(float) * out, kSpoolBlockFrames, spool_)) > 0) {
    store(block.data(), got, static_cast<float>(factor_));
  }
  if (std::ferror(spool_) != 0) throw std::runtime_error("cannot read back the scratch file");
  std::fclose(spool_);
  spool_ = nullptr;
}

void OutputStage::emit(const float* samples, size_t frames) {
  if (frames == 0) return;  // an empty block may come with no buffer at all
  const size_t count = frames * static_cast<size_t>(out_channels_);
  // Measured after conversion and fading but before the normalizing factor.
  for (size_t i = 0; i < count; ++i) peak_ = std::max(peak_, double{std::fabs(samples[i])});
  frames_ += frames;
  if (spool_ == nullptr) {
    store(samples, frames, 1.0F);
  } else if (std::fwrite(samples, sizeof(float), count, spool_) != count) {
    throw std::runtime_error("cannot write the scratch file to normalize (disk full?)");
  }
}

void OutputStage::store(const float* samples, size_t frames, float factor) {
  // An unchanged level needs no copy.
  if (factor == 1.0F) {
    writer_.write(samples, frames);
    return;
  }
  const size_t count = frames * static_cast<size_t>(out_channels_);
  scaled_.resize(count);
  for (size_t i = 0; i < count; ++i) scaled_[i] = samples[i] * factor;
  writer_.write(scaled_.data(), frames);
}

AudioLevels OutputStage::levels() const {
  AudioLevels levels;
  levels.frames = frames_;
  // Without normalizing, factor_ stays 1 because the gain is already in the emitted samples. For a
  // normalized run the figure is right only after finish has set the factor.
  levels.peak = static_cast<int>(std::lround(peak_ * factor_ * 32768.0));
  levels.clipped_samples = writer_.clipped_samples();
  return levels;
}

}  // namespace fmres::synth
