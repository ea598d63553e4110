// The live audio device: SDL2 plays what the producer leaves in the ring. Its callback, on SDL's
// audio thread, only copies out of the ring; when the ring runs dry it plays silence and counts
// it, and that silence does not advance the frames the machine is locked to. One device serves
// a whole list of songs: each song's ring is attached in turn.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "live/ring_buffer.h"

namespace fmres::live {

// No audio device could be opened (no driver, no device, or a format it refuses).
class AudioDeviceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SdlAudioOutput {
 public:
  // Called from the audio thread with the frames of silence it had to play.
  using UnderrunHandler = std::function<void(uint64_t)>;

  // Opens the output device named `device` (empty: the default one), paused, for 16-bit frames
  // of `channels` at `rate` (SDL converts if the device wants something else), with no ring
  // attached yet: it plays silence. Throws AudioDeviceError with SDL's reason.
  SdlAudioOutput(int channels, int rate, const std::string& device = {});
  // Opens the default device with `ring` attached.
  SdlAudioOutput(AudioRing& ring, int rate, UnderrunHandler on_underrun);
  ~SdlAudioOutput();
  SdlAudioOutput(const SdlAudioOutput&) = delete;
  SdlAudioOutput& operator=(const SdlAudioOutput&) = delete;

  // Plays from `ring` (nullptr: silence) from the next block on; the ring must have the
  // device's channel count and outlive the attachment.
  void attach(AudioRing* ring, UnderrunHandler on_underrun);
  void resume();
  // Frames the device asks for at a time.
  int buffer_frames() const { return buffer_frames_; }
  const std::string& driver_name() const { return driver_name_; }

 private:
  static void callback(void* self, uint8_t* stream, int bytes);
  void fill(int16_t* out, size_t frames);

  int channels_;
  AudioRing* ring_ = nullptr;  // changed only with the device locked
  UnderrunHandler on_underrun_;
  uint32_t device_ = 0;
  int buffer_frames_ = 0;
  std::string driver_name_;
};

// The names of the audio output devices SDL can open by name. Throws AudioDeviceError when no
// audio driver works at all.
std::vector<std::string> audio_output_devices();

}  // namespace fmres::live
