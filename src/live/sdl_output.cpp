#include "live/sdl_output.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "live/quiet_stderr.h"

namespace fmres::live {

namespace {

// About 10 ms per device buffer: small enough that a key is heard at once, large enough that the
// device does not starve between two calls.
Uint16 buffer_frames_for(int rate) {
  Uint16 frames = 256;
  while (frames < 4096 && frames * 100 < rate) frames = static_cast<Uint16>(frames * 2);
  return frames;
}

void discard_sdl_log(void*, int, SDL_LogPriority, const char*) {}

// The audio subsystem, with SDL's own log and the libraries' diagnostics kept off the terminal:
// what went wrong reaches the user as one message of ours.
void init_audio() {
  // The host handles signals itself; SDL must not turn them into events nobody reads.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_LogSetOutputFunction(&discard_sdl_log, nullptr);
  const QuietStderr quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    throw AudioDeviceError(SDL_GetError());
  }
}

}  // namespace

SdlAudioOutput::SdlAudioOutput(int channels, int rate, const std::string& device)
    : channels_(channels) {
  init_audio();
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(channels);
  want.samples = buffer_frames_for(rate);
  want.callback = &SdlAudioOutput::callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  {
    const QuietStderr quiet;
    // No changes allowed: SDL converts to whatever the device really plays, so the rate the
    // machine is locked to is exactly `rate`.
    device_ = SDL_OpenAudioDevice(device.empty() ? nullptr : device.c_str(), 0, &want, &have, 0);
  }
  if (device_ == 0) {
    std::string reason = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    throw AudioDeviceError(reason.empty() ? "the device could not be opened" : reason);
  }
  buffer_frames_ = have.samples;
  const char* driver = SDL_GetCurrentAudioDriver();
  driver_name_ = driver ? driver : "";
}

SdlAudioOutput::SdlAudioOutput(AudioRing& ring, int rate, UnderrunHandler on_underrun)
    : SdlAudioOutput(ring.channels(), rate) {
  attach(&ring, std::move(on_underrun));
}

SdlAudioOutput::~SdlAudioOutput() {
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlAudioOutput::attach(AudioRing* ring, UnderrunHandler on_underrun) {
  // Locked, so that the callback never sees a ring half-way through the change.
  SDL_LockAudioDevice(device_);
  ring_ = ring;
  on_underrun_ = std::move(on_underrun);
  SDL_UnlockAudioDevice(device_);
}

void SdlAudioOutput::resume() {
  SDL_PauseAudioDevice(device_, 0);
}

void SdlAudioOutput::callback(void* self, uint8_t* stream, int bytes) {
  auto* output = static_cast<SdlAudioOutput*>(self);
  const size_t frame_bytes = sizeof(int16_t) * static_cast<size_t>(output->channels_);
  // SDL hands out suitably aligned buffers for its sample format.
  output->fill(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(bytes) / frame_bytes);
}

void SdlAudioOutput::fill(int16_t* out, size_t frames) {
  const size_t got = ring_ ? ring_->read(out, frames) : 0;
  if (got < frames) {
    const auto channels = static_cast<size_t>(channels_);
    std::memset(out + got * channels, 0, (frames - got) * channels * sizeof(int16_t));
    if (ring_ && on_underrun_) on_underrun_(frames - got);
  }
}

std::vector<std::string> audio_output_devices() {
  init_audio();
  std::vector<std::string> names;
  {
    const QuietStderr quiet;
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
      if (const char* name = SDL_GetAudioDeviceName(i, 0)) names.emplace_back(name);
    }
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return names;
}

}  // namespace fmres::live
