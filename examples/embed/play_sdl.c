/* Plays a song through libfmres on SDL2's audio callback: the callback pulls exactly the frames
 * the device asks for, and the machine runs just that far.
 *
 *   play_sdl SONG.mid [SECONDS]      (SECONDS: stop after that long; default the whole song)
 */
#include <SDL.h>
#include <fmres.h>
#include <stdio.h>
#include <stdlib.h>

static void pull(void* user, Uint8* stream, int bytes) {
  fmres_machine* machine = user;
  int channels = 1;
  fmres_audio_format(machine, NULL, &channels);
  /* SDL gives the buffer size in bytes, while the library counts frames. With two channels, 4096
     bytes / (2 * 2) gives 1024 frames. */
  const size_t frames = (size_t)bytes / (sizeof(int16_t) * (size_t)channels);
  size_t written = 0;
  fmres_render_s16(machine, (int16_t*)stream, frames, &written);
  /* SDL expects the callback to fill the whole buffer. If 1000 of 1024 stereo frames were written,
     this clears the last 96 bytes; with written still 0 it clears everything. */
  SDL_memset(stream + written * sizeof(int16_t) * (size_t)channels, 0,
             (frames - written) * sizeof(int16_t) * (size_t)channels); /* the end: silence */
}

int main(int argc, char** argv) {
  if (argc < 2) return fprintf(stderr, "usage: %s SONG.mid [SECONDS]\n", argv[0]), 2;
  static unsigned char song[1 << 20];
  FILE* f = fopen(argv[1], "rb");
  if (!f) return fprintf(stderr, "cannot read %s\n", argv[1]), 1;
  const size_t size = fread(song, 1, sizeof song, f);
  fclose(f);

  char error[256];
  fmres_machine* machine = NULL;
  if (fmres_create(NULL, &machine, error, sizeof error) != FMRES_OK) {
    return fprintf(stderr, "%s\n", error), 1;
  }
  /* Starting is tried only once loading has succeeded. Either failure leaves its text with the
     machine, so it must be printed before the machine is destroyed. */
  if (fmres_load_song(machine, song, size) != FMRES_OK || fmres_start(machine, NULL) != FMRES_OK) {
    fprintf(stderr, "%s\n", fmres_error(machine));
    return fmres_destroy(machine), 1;
  }
  int rate = 0, channels = 0;
  fmres_audio_format(machine, &rate, &channels);

  if (SDL_Init(SDL_INIT_AUDIO) != 0) return fprintf(stderr, "%s\n", SDL_GetError()), 1;
  SDL_AudioSpec want = {0}, have;
  want.freq = rate;
  want.format = AUDIO_S16SYS;
  want.channels = (Uint8)channels;
  want.samples = 1024;
  want.callback = pull;
  want.userdata = machine;
  /* Passing 0 as the allowed changes makes SDL convert to whatever the hardware uses, so pull can
     rely on 16-bit samples in the machine's own channel count and have needs no check. */
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(NULL, 0, &want, &have, 0);
  if (device == 0) return fprintf(stderr, "%s\n", SDL_GetError()), SDL_Quit(), 1;
  /* A device opens paused; pull starts being called from here on, on SDL's audio thread. */
  SDL_PauseAudioDevice(device, 0);

  const Uint32 limit_ms = argc > 2 ? (Uint32)(atof(argv[2]) * 1000) : 0xFFFFFFFFu;
  const Uint32 begin = SDL_GetTicks();
  int finished = 0;
  /* Unsigned subtraction keeps the elapsed time right even when the millisecond counter wraps past
     zero. */
  while (!finished && SDL_GetTicks() - begin < limit_ms) {
    SDL_Delay(20);
    fmres_is_playing(machine, NULL, &finished);
  }
  /* Closing the device ends the callbacks, which must happen before the machine they use is
     destroyed. */
  SDL_CloseAudioDevice(device);
  uint64_t frames = 0;
  fmres_position(machine, NULL, &frames);
  printf("played %llu frames\n", (unsigned long long)frames);
  SDL_Quit();
  fmres_destroy(machine);
  return 0;
}
