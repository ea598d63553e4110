#include "live/sdl_output.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace fmres::live {

namespace {

// About 10 ms per device buffer: small enough that a key is heard at once, large enough that the
// device does not starve between two calls.
Uint16 buffer_frames_for(int rate) {
  Uint16 frames = 256;
  while (frames < 4096 && frames * 100 < rate) frames = static_cast<Uint16>(frames * 2);
  return frames;
}

}  // namespace

SdlAudioOutput::SdlAudioOutput(AudioRing& ring, int rate, UnderrunHandler on_underrun)
    : ring_(ring), on_underrun_(std::move(on_underrun)) {
  // The host handles signals itself; SDL must not turn them into events nobody reads.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    throw AudioDeviceError(SDL_GetError());
  }
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(ring.channels());
  want.samples = buffer_frames_for(rate);
  want.callback = &SdlAudioOutput::callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the device really plays, so the rate the
  // machine is locked to is exactly `rate`.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    std::string reason = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    throw AudioDeviceError(reason.empty() ? "the device could not be opened" : reason);
  }
  buffer_frames_ = have.samples;
  const char* driver = SDL_GetCurrentAudioDriver();
  driver_name_ = driver ? driver : "";
}

SdlAudioOutput::~SdlAudioOutput() {
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlAudioOutput::resume() {
  SDL_PauseAudioDevice(device_, 0);
}

void SdlAudioOutput::callback(void* self, uint8_t* stream, int bytes) {
  auto* output = static_cast<SdlAudioOutput*>(self);
  const size_t frame_bytes = sizeof(int16_t) * static_cast<size_t>(output->ring_.channels());
  // SDL hands out suitably aligned buffers for its sample format.
  output->fill(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(bytes) / frame_bytes);
}

void SdlAudioOutput::fill(int16_t* out, size_t frames) {
  const size_t got = ring_.read(out, frames);
  if (got < frames) {
    const auto channels = static_cast<size_t>(ring_.channels());
    std::memset(out + got * channels, 0, (frames - got) * channels * sizeof(int16_t));
    if (on_underrun_) on_underrun_(frames - got);
  }
}

}  // namespace fmres::live
