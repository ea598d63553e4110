/* Renders a song to a WAV file through libfmres and libsndfile: the samples `fmres render SONG -o
 * OUT.wav` writes.
 *
 *   render_wav SONG.mid OUT.wav [EMULATOR]
 */
#include <fmres.h>
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>

/* Returns a heap buffer that the caller frees, or NULL if the file cannot be opened. An empty file
   gives a buffer with size 0. */
static unsigned char* read_file(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  unsigned char* bytes = NULL;
  size_t used = 0, room = 0, got;
  do {
    /* Growing as soon as the buffer is full keeps the request to fread above zero, since a
       zero-byte read would look like the end of the file. A file of 100000 bytes reads 65536,
       doubles the room to 131072, then reads the remaining 34464. */
    if (used == room) {
      room = room ? room * 2 : 65536;
      unsigned char* grown = realloc(bytes, room);
      if (!grown) break;
      bytes = grown;
    }
    got = fread(bytes + used, 1, room - used, f);
    used += got;
  } while (got > 0);
  fclose(f);
  *size = used;
  return bytes;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s SONG.mid OUT.wav [EMULATOR]\n", argv[0]);
    return 2;
  }
  size_t size = 0;
  unsigned char* song = read_file(argv[1], &size);
  if (!song) {
    fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  fmres_machine_options options;
  /* Fills in the defaults first, so the optional argument overrides just the emulator. */
  fmres_machine_options_init(&options);
  if (argc > 3) options.emulator = argv[3];
  char error[256];
  fmres_machine* machine = NULL;
  if (fmres_create(&options, &machine, error, sizeof error) != FMRES_OK) {
    fprintf(stderr, "%s\n", error);
    free(song);
    return 1;
  }
  int rate = 0, channels = 0;
  fmres_audio_format(machine, &rate, &channels);
  if (fmres_load_song(machine, song, size) != FMRES_OK || fmres_start(machine, NULL) != FMRES_OK) {
    fprintf(stderr, "%s\n", fmres_error(machine));
    fmres_destroy(machine);
    free(song);
    return 1;
  }
  /* Rendering below relies on the machine no longer reading this buffer. */
  free(song);

  SF_INFO info = {0};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open(argv[2], SFM_WRITE, &info);
  if (!out) {
    fprintf(stderr, "%s: %s\n", argv[2], sf_strerror(NULL));
    fmres_destroy(machine);
    return 1;
  }
  /* Room for 4096 frames of up to two channels. */
  int16_t block[4096 * 2];
  size_t written = 0;
  int status = 0;
  do {
    if (fmres_render_s16(machine, block, 4096, &written) != FMRES_OK) {
      fprintf(stderr, "%s\n", fmres_error(machine));
      status = 1;
      break;
    }
    /* A short block marks the end: 10000 frames come as 4096, 4096 and 1808. A length of exactly
       8192 takes a third call that writes nothing. */
    sf_writef_short(out, block, (sf_count_t)written);
  } while (written == 4096);
  /* Reached after a render error too, so the WAV header is completed for the blocks already
     written. */
  sf_close(out);
  fmres_destroy(machine);
  return status;
}
