/* libfmres through its public header only (C99): the audio of a song equals `fmres render`'s WAV
 * data at any block size, direct service calls make the register writes `fmres run --log` logs,
 * errors come back as statuses with messages, and machines on two threads are independent.
 *
 *   test_lib FMRES SOURCE_DIR TMP_DIR [--quick]
 *
 * FMRES is the command to compare with; --quick runs one block size and no threads (for the
 * static library, whose code is the same).
 */
#define _POSIX_C_SOURCE 200809L
#include <fmres.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* Holds the library to the command's own output. A comparing test first runs the command into
   TMP_DIR, then drives machines in this process with the matching options and compares the results
   byte for byte; the other tests check statuses, messages, seeking and threads directly. A failed
   check is printed and counted here instead of ending the run, and main turns the count into the
   exit status. Files, audio and converted songs travel as Bytes, callback output gathers in a
   WriteLog, and paths and commands come from format, whose results are short-lived. */
static int failures = 0;

/* The do/while makes the macro a single statement, usable as the body of an if or for without
   braces. A failed check does not return, so code after it must cope with the failure or test for
   it again. */
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

/* The call is evaluated once and its status kept for the message. The trailing underscore in got_
   matters: callers pass expressions that mention their own `got`, which a local of that name would
   capture. */
#define CHECK_STATUS(call, want)                                                 \
  do {                                                                           \
    fmres_status got_ = (call);                                                  \
    if (got_ != (want)) {                                                        \
      fprintf(stderr, "%s:%d: %s gave %s, want %s\n", __FILE__, __LINE__, #call, \
              fmres_status_name(got_), fmres_status_name(want));                 \
      ++failures;                                                                \
    }                                                                            \
  } while (0)

/* Set once by main from the command line before a test runs, and only read afterwards. */
static const char* fmres_command;
static const char* source_dir;
static const char* tmp_dir;

/* A buffer and its length. Those returned by functions here are malloc'ed and the caller frees
   data; NULL with size 0 means there was nothing. Some tests also wrap memory owned by the library
   or a WriteLog in a Bytes just to compare it, and then release it through its owner. */
typedef struct Bytes {
  unsigned char* data;
  size_t size;
} Bytes;

/* Reads a whole file. One that cannot be opened gives NULL and 0, while an empty one gives a
   non-NULL pointer and size 0, so callers can tell the two apart by data. */
static Bytes read_file(const char* path) {
  Bytes b = {NULL, 0};
  FILE* f = fopen(path, "rb");
  if (!f) return b;
  fseek(f, 0, SEEK_END);
  const long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  b.data = malloc(size > 0 ? (size_t)size : 1);
  /* The size is what fread delivered, so a short read yields a shorter buffer and not unset bytes
     at its end. */
  b.size = fread(b.data, 1, (size_t)size, f);
  fclose(f);
  return b;
}

/* printf into one of eight static buffers used in turn. A result stays valid until the eighth call
   after it, so several can appear in one expression, but a string needed for longer must be
   copied, as main does with strdup. Text beyond 2047 characters is cut off. The rotation is shared
   state, so the thread test calls format from the main thread only. */
static char* format(const char* fmt, ...) {
  static char buffers[8][2048];
  static int next = 0;
  char* out = buffers[next++ % 8];
  va_list args;
  va_start(args, fmt);
  vsnprintf(out, sizeof buffers[0], fmt, args);
  va_end(args);
  return out;
}

/* Runs a command through the shell and returns system's status, 0 for success. It prints a failure
   but does not count it: the caller adds to `failures` and gives up its comparison. Callers put
   paths in single quotes so that spaces in them survive the shell. */
static int run(const char* command) {
  const int status = system(command);
  if (status != 0) fprintf(stderr, "command failed (%d): %s\n", status, command);
  return status;
}

/* Reads four bytes with the lowest first, whatever the host's byte order. The casts come before
   the shifts because p[3] << 24 on a plain int would overflow from 0x80 up; the bytes 00 00 00 80
   give 0x80000000. */
static uint32_t le32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* The samples of a 16-bit WAV file: its data chunk. */
static Bytes wav_data(const char* path, int* channels) {
  Bytes file = read_file(path), data = {NULL, 0};
  if (file.size < 12 || memcmp(file.data, "RIFF", 4) != 0) return data;
  /* Chunks begin after the 12 bytes of "RIFF", the file size and the form type. Each has a
     four-byte name, a four-byte size and then its body. */
  size_t at = 12;
  while (at + 8 <= file.size) {
    const uint32_t size = le32(file.data + at + 4);
    /* The body starts at at + 8 with a two-byte format tag, so the channel count is at at + 10;
       its low byte is enough for one or two channels. The fmt chunk has to precede data, because
       the loop stops at data. */
    if (memcmp(file.data + at, "fmt ", 4) == 0) {
      *channels = file.data[at + 10];
    } else if (memcmp(file.data + at, "data", 4) == 0) {
      /* A size field that claims more than the file holds is cut down to the bytes that are there. */
      data.size = size <= file.size - at - 8 ? size : file.size - at - 8;
      data.data = malloc(data.size ? data.size : 1);
      memcpy(data.data, file.data + at + 8, data.size);
      break;
    }
    /* Chunk bodies are padded to an even length: one of 5 bytes moves on by 8 + 5 + 1 = 14. */
    at += 8 + size + (size & 1);
  }
  free(file.data);
  return data;
}

/* How a song is played: as it is or converted from General MIDI, once or looping. */
typedef struct Playing {
  /* The tests fill this struct by position, as in {1, 0, 0, 3, NULL}, so a new or moved field
     changes the meaning of those initialisers. percussive matters to the library only together
     with gm. */
  int gm, percussive;
  uint32_t loop_plays;  /* 0: once; else `--loop N` */
  int blocks;           /* the block sizes to try: 3 (4096, 37, 1 and floats) or 1 (4096) */
  const char* emulator; /* NULL: the default (nuked) */
} Playing;

/* The frames a machine gives for `song`, pulled `block` at a time until the stream ends. */
static Bytes library_render(const Bytes* song, size_t block, const Playing* how, int use_float) {
  Bytes out = {NULL, 0};
  fmres_machine* m = NULL;
  char error[256];
  fmres_machine_options options;
  /* The init call comes first and single fields are changed after it, so the rest keep the
     library's defaults. */
  fmres_machine_options_init(&options);
  options.emulator = how->emulator;
  /* When create fails there is no machine to ask through fmres_error, so the message arrives in
     the caller's buffer. The empty result returned then fails the caller's comparison as well. */
  if (fmres_create(&options, &m, error, sizeof error) != FMRES_OK) {
    fprintf(stderr, "create: %s\n", error);
    ++failures;
    return out;
  }
  fmres_gm_options gm;
  fmres_gm_options_init(&gm);
  gm.percussive = how->percussive;
  fmres_play_options play;
  fmres_play_options_init(&play);
  /* A loop_plays of 2 becomes looping with 2 plays; 0 leaves looping off. */
  play.looping = how->loop_plays != 0;
  play.plays = how->loop_plays;
  fmres_status s = how->gm ? fmres_load_gm_song(m, song->data, song->size, &gm)
                           : fmres_load_song(m, song->data, song->size);
  /* The start is skipped after a failed load, so the status and the message printed below belong
     to the first call that failed. */
  if (s == FMRES_OK) s = fmres_start(m, &play);
  if (s != FMRES_OK) {
    fprintf(stderr, "load/start: %s\n", fmres_error(m));
    ++failures;
    fmres_destroy(m);
    return out;
  }
  int channels = 0;
  fmres_audio_format(m, NULL, &channels);
  /* Two bytes a sample: 4 bytes a frame in stereo, 2 in mono. The block and output sizes below
     follow from it, so the emulator's channel count has to be asked for first. */
  const size_t frame_bytes = 2 * (size_t)channels;
  size_t room = 1 << 20;
  out.data = malloc(room);
  int16_t* shorts = malloc(block * frame_bytes);
  float* floats = malloc(block * (size_t)channels * sizeof(float));
  /* Pulls until a call gives fewer frames than asked for, which marks the end of the stream. If
     the length is an exact multiple of the block, one more pull returns 0 frames and ends the
     loop: 8192 frames at 4096 take three pulls. */
  for (;;) {
    size_t written = 0;
    if (use_float) {
      s = fmres_render_f32(m, floats, block, &written);
      for (size_t i = 0; i < written * (size_t)channels; ++i) {
        /* Floats are expected to be the 16-bit samples divided by 32768. That division is exact in
           a float, so multiplying back restores the sample and the cast drops nothing: -1.0
           becomes -32768. Any other scaling or rounding shows up as a difference from the WAV
           data. */
        shorts[i] = (int16_t)(floats[i] * 32768.0f);
      }
    } else {
      s = fmres_render_s16(m, shorts, block, &written);
    }
    if (s != FMRES_OK) {
      fprintf(stderr, "render: %s\n", fmres_error(m));
      ++failures;
      break;
    }
    while (out.size + written * frame_bytes > room) out.data = realloc(out.data, room *= 2);
    /* WAV data is little-endian, as this machine's samples */
    memcpy(out.data + out.size, shorts, written * frame_bytes);
    out.size += written * frame_bytes;
    if (written < block) break;
  }
  /* `after` starts at 1 so that a call which left it untouched would fail the check. A pull after
     the end must succeed and give no frames. It renders into `shorts`, which is why the buffers
     are freed later. */
  size_t after = 1;
  CHECK(fmres_render_s16(m, shorts, block, &after) == FMRES_OK && after == 0);
  int finished = 0;
  fmres_is_playing(m, NULL, &finished);
  CHECK(finished == 1);
  free(shorts);
  free(floats);
  fmres_destroy(m);
  return out;
}

/* Returns 1 when sizes and contents match; otherwise prints both sizes and the place of the first
   difference, counts one failure and returns 0. Two empty buffers are equal, so a caller that
   needs real data checks the size separately. */
static int same_bytes(const Bytes* a, const Bytes* b, const char* what) {
  if (a->size == b->size && memcmp(a->data, b->data, a->size) == 0) return 1;
  /* If one buffer is the beginning of the other, this stops at the length of the shorter one. */
  size_t first = 0;
  while (first < a->size && first < b->size && a->data[first] == b->data[first]) ++first;
  fprintf(stderr, "%s: %zu and %zu bytes, first difference at byte %zu\n", what, a->size, b->size,
          first);
  ++failures;
  return 0;
}

/* The library's stream equals the command's WAV data at every block size. */
static void test_render_equals_command(const char* name, const Bytes* song, const char* song_arg,
                                       const Playing* how, int quick) {
  const char* wav = format("%s/%s.wav", tmp_dir, name);
  const char* loop = how->loop_plays ? format("--loop %u", (unsigned)how->loop_plays) : "";
  const char* emulator = how->emulator ? how->emulator : "nuked";
  /* Options that do not apply become empty strings and leave only extra spaces in the command
     line. The song argument may be a path or the WAD:LUMP form. */
  if (run(format("'%s' render -q --emulator %s %s %s %s '%s' -o '%s'", fmres_command, emulator,
                 how->gm ? "--gm" : "", how->percussive ? "--percussive" : "", loop, song_arg,
                 wav)) != 0) {
    ++failures;
    return;
  }
  int channels = 0;
  Bytes want = wav_data(wav, &channels);
  /* The nuked emulator gives stereo and the others used here give mono. Checking for data as well
     keeps two empty streams from passing as equal. */
  CHECK(want.size > 0 && channels == (strcmp(emulator, "nuked") == 0 ? 2 : 1));
  /* The block sizes should not matter to the samples: 4096 is a large block, 37 does not divide it
     evenly and cuts the stream at shifting places, and 1 asks for single frames. Only the first is
     used when quick is set or blocks is 1. */
  const size_t blocks[] = {4096, 37, 1};
  const size_t block_count = quick ? 1 : (size_t)how->blocks;
  for (size_t i = 0; i < block_count; ++i) {
    Bytes got = library_render(song, blocks[i], how, 0);
    if (same_bytes(&got, &want, format("%s at blocks of %zu", name, blocks[i]))) {
      printf("%s: blocks of %zu give render's %zu bytes\n", name, blocks[i], want.size);
    }
    free(got.data);
  }
  /* The float path is compared once, in blocks of 1000, and only for songs that try the full set
     of block sizes. */
  if (!quick && how->blocks == 3) {
    Bytes got = library_render(song, 1000, how, 1);
    if (same_bytes(&got, &want, format("%s as floats", name))) {
      printf("%s: floats are render's samples / 32768\n", name);
    }
    free(got.data);
  }
  free(want.data);
}

/* A lump of a WAD (the freedoom game data), or nothing. */
static Bytes wad_lump(const char* path, const char* lump) {
  Bytes wad = read_file(path), out = {NULL, 0};
  if (wad.size < 12) return out;
  /* The 12-byte WAD header is a four-byte tag, the number of lumps and the offset of the
     directory. A directory entry is 16 bytes: offset, size and an eight-byte name. */
  const uint32_t count = le32(wad.data + 4), directory = le32(wad.data + 8);
  for (uint32_t i = 0; i < count && directory + 16 * (i + 1) <= wad.size; ++i) {
    const unsigned char* entry = wad.data + directory + 16 * i;
    /* A name that fills its eight bytes has no terminator in the file; the ninth zero byte here
       supplies one for strcmp. The first entry with the wanted name is used. */
    char name[9] = {0};
    memcpy(name, entry + 8, 8);
    if (strcmp(name, lump) != 0) continue;
    const uint32_t at = le32(entry), size = le32(entry + 4);
    /* The sum is taken in size_t, so with 64-bit sizes a huge offset plus a huge size cannot wrap
       round and look as if it fitted. */
    if (at + (size_t)size > wad.size) break;
    out.data = malloc(size ? size : 1);
    memcpy(out.data, wad.data + at, size);
    out.size = size;
    break;
  }
  free(wad.data);
  return out;
}

/* fmres_convert_gm gives the bytes `fmres convert` writes, without a machine. */
static void test_convert_equals_command(const Bytes* gm_song, const char* song_arg,
                                        const Bytes* driver_song) {
  /* Both percussive settings are converted, each to a file of its own, so that the option is seen
     to have the same effect in the library as in the command. */
  for (int percussive = 0; percussive <= 1; ++percussive) {
    const char* path = format("%s/converted_%d.mid", tmp_dir, percussive);
    if (run(format("'%s' convert -q %s '%s' -o '%s'", fmres_command,
                   percussive ? "--percussive" : "", song_arg, path)) != 0) {
      ++failures;
      return;
    }
    Bytes want = read_file(path);
    fmres_gm_options gm;
    fmres_gm_options_init(&gm);
    gm.percussive = percussive;
    void* out = NULL;
    size_t out_size = 0;
    char error[256];
    CHECK_STATUS(
        fmres_convert_gm(gm_song->data, gm_song->size, &gm, &out, &out_size, error, sizeof error),
        FMRES_OK);
    /* Only a view of the library's buffer for the comparison: `out` belongs to the library's
       allocator and goes back through fmres_free, while `want` came from malloc and goes through
       free. */
    const Bytes got = {out, out_size};
    if (want.size > 0 && same_bytes(&got, &want, format("convert, percussive %d", percussive))) {
      printf("fmres_convert_gm, percussive %d: convert's %zu bytes\n", percussive, want.size);
    }
    fmres_free(out);
    free(want.data);
  }
  /* These start as non-NULL and 1 so that the check after the refused call proves that a failure
     clears both outputs. */
  void* out = (void*)1;
  size_t out_size = 1;
  char error[256];
  /* a file already made for the driver, a bank that is not there, NULL arguments */
  CHECK_STATUS(fmres_convert_gm(driver_song->data, driver_song->size, NULL, &out, &out_size, error,
                                sizeof error),
               FMRES_ERR_BAD_SONG);
  CHECK(out == NULL && out_size == 0 && error[0] != '\0');
  printf("convert a driver file: %s\n", error);
  /* The song is one that converts, so the status here has to come from the bank. */
  fmres_gm_options gm;
  fmres_gm_options_init(&gm);
  gm.bank_path = "/nonexistent/bank.op2";
  CHECK_STATUS(
      fmres_convert_gm(gm_song->data, gm_song->size, &gm, &out, &out_size, error, sizeof error),
      FMRES_ERR_BAD_BANK);
  /* A missing output pointer is refused even when no error buffer is given to explain it. */
  CHECK_STATUS(fmres_convert_gm(gm_song->data, gm_song->size, NULL, NULL, &out_size, NULL, 0),
               FMRES_ERR_INVALID_ARGUMENT);
  /* fmres_free has to accept NULL as free does; a crash here would end the run. */
  fmres_free(NULL);
}

/* fmres_song_info_json gives what `fmres info --json` prints, under the name it is given. */
static void test_info_equals_command(const Bytes* song, const char* song_arg) {
  const char* path = format("%s/info.json", tmp_dir);
  if (run(format("'%s' info --json '%s' > '%s'", fmres_command, song_arg, path)) != 0) {
    ++failures;
    return;
  }
  Bytes want = read_file(path);
  char* json = NULL;
  char error[256];
  CHECK_STATUS(fmres_song_info_json(song->data, song->size, song_arg, &json, error, sizeof error),
               FMRES_OK);
  /* The string is compared in full with what the command printed, so a final newline on one side
     only counts as a difference. */
  const Bytes got = {(unsigned char*)json, json ? strlen(json) : 0};
  if (want.size > 0 && same_bytes(&got, &want, format("info --json %s", song_arg))) {
    printf("fmres_song_info_json %s: info --json's %zu bytes\n", song_arg, want.size);
  }
  fmres_free(json);
  free(want.data);
  /* A non-NULL start value again, so that the check below shows the failed call resetting the
     pointer. */
  json = (char*)1;
  /* The text begins with the tag of a real MIDI file, so a look at the first four bytes is not
     enough to refuse it. */
  const unsigned char junk[] = "MThd, but no more than that";
  CHECK_STATUS(fmres_song_info_json(junk, sizeof junk, NULL, &json, error, sizeof error),
               FMRES_ERR_BAD_SONG);
  CHECK(json == NULL && error[0] != '\0');
  CHECK_STATUS(fmres_song_info_json(NULL, 4, NULL, &json, NULL, 0), FMRES_ERR_INVALID_ARGUMENT);
}

/* ---- direct service calls against `fmres run --log` ---- */

typedef struct WriteLog {
  /* Text gathered by the callbacks: NULL until the first write, then zero-terminated. size leaves
     the terminator out, room is the allocation, and the test that owns the struct frees text after
     destroying the machine. */
  char* text;
  size_t size, room;
} WriteLog;

/* Write callback; `user` is the WriteLog. The line has to match the command's log exactly, with
   the clock in decimal and the register and value as two upper-case hex digits, because the texts
   are compared as they stand. The longest such line is 27 characters, well inside the 64 of
   `line`. */
static void log_write(void* user, uint64_t pit_clock, uint8_t reg, uint8_t value) {
  WriteLog* log = user;
  char line[64];
  const int n =
      snprintf(line, sizeof line, "%llu %02X %02X\n", (unsigned long long)pit_clock, reg, value);
  /* Grows by doubling from 4096 until the line and its terminator fit. */
  while (log->size + (size_t)n + 1 > log->room) {
    log->room = log->room ? log->room * 2 : 4096;
    log->text = realloc(log->text, log->room);
  }
  /* The terminator is copied too but not added to size, so the next line overwrites it and text is
     a valid string after each call. */
  memcpy(log->text + log->size, line, (size_t)n + 1);
  log->size += (size_t)n;
}

/* The OPL write lines of a text register log ("TIME REG VAL"), without comments or PIT lines. */
static char* log_writes(const char* path) {
  Bytes file = read_file(path);
  char* out = calloc(file.size + 1, 1);
  size_t used = 0;
  /* strtok writes into its input and needs a terminator, which the raw file bytes lack; the zeroed
     extra byte of this copy provides it. */
  char* text = calloc(file.size + 1, 1);
  if (file.size) memcpy(text, file.data, file.size);
  for (char* line = strtok(text, "\n"); line; line = strtok(NULL, "\n")) {
    /* Comment lines start with '#', and timer lines hold " pit " between the clock and the
       divisor. What remains has the same form as the lines log_write makes. A log that cannot be
       read gives an empty string, not NULL. */
    if (line[0] == '#' || line[0] == '\0' || strstr(line, " pit ")) continue;
    used += (size_t)sprintf(out + used, "%s\n", line);
  }
  free(text);
  free(file.data);
  return out;
}

static uint64_t pit_clocks_from_ns(uint64_t ns) {
  /* floor(ns * 14318180 / 12 / 1e9), as the command reads a duration */
  const uint64_t kNsPerSecond = 1000000000, kMasterHz = 14318180, kTicksPerPitClock = 12;
  /* Whole seconds and the rest are converted apart because ns * 14318180 would overflow 64 bits
     from about 1288 s on. */
  const uint64_t whole = ns / kNsPerSecond, rest = ns % kNsPerSecond;
  const uint64_t a = whole * kMasterHz;
  /* What is left of the whole seconds after dividing by 12 is carried into the second term, so the
     result is truncated only once. For 1.5 s: 14318180 / 12 is 1193181 with 8 left, and (8 * 10^9
     + 5 * 10^8 * 14318180) / (12 * 10^9) is 596591, together 1789772. */
  return a / kTicksPerPitClock + ((a % kTicksPerPitClock) * kNsPerSecond + rest * kMasterHz) /
                                     (kTicksPerPitClock * kNsPerSecond);
}

/* Base 0 accepts both decimal and 0x numbers, as scripts use both. Parsing stops at the first
   character that does not fit. */
static long number(const char* text) {
  return strtol(text, NULL, 0);
}

/* Runs the script's int65, wait and poke lines through the library (the script language of
 * `fmres run`, the part examples/melody.fms uses). */

/* The word register a script names (ax, bx, cx, dx, si, di, bp, ds, es); NULL for another name. */
static uint16_t* register_named(fmres_registers* r, const char* name) {
  /* The table holds pointers into the caller's registers, so it is built anew on each call and the
     result is valid only as long as `r` is. */
  struct {
    const char* name;
    uint16_t* word;
  } const words[] = {{"ax", &r->ax}, {"bx", &r->bx}, {"cx", &r->cx}, {"dx", &r->dx}, {"si", &r->si},
                     {"di", &r->di}, {"bp", &r->bp}, {"ds", &r->ds}, {"es", &r->es}};
  for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i) {
    if (strcmp(words[i].name, name) == 0) return words[i].word;
  }
  return NULL;
}
/* Returns 1 when the whole script ran and 0 at the first line that fails or is not understood; the
   caller counts the failure. Lines are carried out as they are read, so the calls before a bad
   line have already reached the machine. */
static int run_script(fmres_machine* m, const char* path) {
  Bytes file = read_file(path);
  if (!file.data) return 0;
  char* text = calloc(file.size + 1, 1);
  memcpy(text, file.data, file.size);
  free(file.data);
  /* Lines and the words in them are split at the same time, so each level needs a strtok_r state
     of its own; plain strtok has one and would lose its place in the outer loop. */
  char* save_line = NULL;
  for (char* line = strtok_r(text, "\n", &save_line); line;
       line = strtok_r(NULL, "\n", &save_line)) {
    /* The line is cut at '#', so a comment may follow a command; a line that held nothing else has
       no verb and is skipped below. */
    char* hash = strchr(line, '#');
    if (hash) *hash = '\0';
    char* save = NULL;
    char* verb = strtok_r(line, " \t", &save);
    if (!verb) continue;
    if (strcmp(verb, "int65") == 0) {
      fmres_registers r;
      /* Registers the line does not name have to be 0, as the command's own parser has them. */
      memset(&r, 0, sizeof r);
      for (char* arg = strtok_r(NULL, " \t", &save); arg; arg = strtok_r(NULL, " \t", &save)) {
        char* eq = strchr(arg, '=');
        if (!eq) return 0;
        *eq = '\0';
        const uint16_t v = (uint16_t)number(eq + 1);
        /* ah and al change half of ax and keep the other half, so their order on the line matters
           only against ax itself: ah=0x0e on cleared registers gives ax 0x0E00. */
        if (strcmp(arg, "ah") == 0) {
          r.ax = (uint16_t)((r.ax & 0xFF) | (v << 8));
        } else if (strcmp(arg, "al") == 0) {
          r.ax = (uint16_t)((r.ax & 0xFF00) | (v & 0xFF));
        } else {
          uint16_t* word = register_named(&r, arg);
          if (!word) return 0;
          *word = v;
        }
      }
      /* The comma expression prints the machine's message and then returns 0. */
      if (fmres_call(m, &r) != FMRES_OK) return fprintf(stderr, "%s\n", fmres_error(m)), 0;
    } else if (strcmp(verb, "wait") == 0) {
      const char* d = strtok_r(NULL, " \t", &save);
      char* unit = NULL;
      const double value = strtod(d, &unit);
      /* strtod leaves `unit` at the suffix. "us" and "ms" are recognised, and any other suffix
         counts as seconds. */
      const double scale = strcmp(unit, "us") == 0 ? 1e3 : strcmp(unit, "ms") == 0 ? 1e6 : 1e9;
      /* Adding 0.5 rounds to the nearest nanosecond, so a product that lands just below a whole
         number is not cut down by one. 250ms gives 250000000 ns and then 298295 clocks. */
      if (fmres_wait(m, pit_clocks_from_ns((uint64_t)(value * scale + 0.5))) != FMRES_OK) return 0;
    } else if (strcmp(verb, "poke") == 0 || strcmp(verb, "expect") == 0) {
      const char* at = strtok_r(NULL, " \t", &save);
      /* strtol stops at the colon of SEG:OFF; the offset is parsed from the character after it. */
      const uint16_t seg = (uint16_t)strtol(at, NULL, 0);
      const uint16_t off = (uint16_t)number(strchr(at, ':') + 1);
      unsigned char bytes[256];
      size_t n = 0;
      for (char* b = strtok_r(NULL, " \t", &save); b && n < sizeof bytes;
           b = strtok_r(NULL, " \t", &save)) {
        bytes[n++] = (unsigned char)number(b);
      }
      /* Both verbs share the parsing above, and the first letter tells them apart. poke writes the
         bytes, while expect reads as many back and fails the script if they differ. */
      if (verb[0] == 'p') {
        if (fmres_poke(m, seg, off, bytes, n) != FMRES_OK) return 0;
      } else {
        unsigned char got[256];
        if (fmres_peek(m, seg, off, got, n) != FMRES_OK || memcmp(got, bytes, n) != 0) return 0;
      }
    } else {
      fprintf(stderr, "%s: '%s' is not run by this test\n", path, verb);
      return 0;
    }
  }
  free(text);
  return 1;
}

/* Plays one example script twice, through the command and through run_script, and compares the
   register writes with their clocks. Agreement therefore covers the timing of calls and waits as
   well as the values. The silent emulator is enough, since no samples are compared. */
static void test_script_writes_equal_run_log(void) {
  const char* script = format("%s/examples/melody.fms", source_dir);
  const char* log_path = format("%s/melody.log", tmp_dir);
  if (run(format("'%s' run -q '%s' --emulator silent --log '%s'", fmres_command, script,
                 log_path)) != 0) {
    ++failures;
    return;
  }
  char* want = log_writes(log_path);
  fmres_machine_options options;
  fmres_machine_options_init(&options);
  options.emulator = "silent";
  fmres_machine* m = NULL;
  CHECK_STATUS(fmres_create(&options, &m, NULL, 0), FMRES_OK);
  WriteLog got = {NULL, 0, 0};
  /* The callback is installed before the first service call so that no write is missed. The
     machine keeps a pointer to `got`, which therefore has to outlive it. */
  CHECK_STATUS(fmres_set_write_callback(m, log_write, &got), FMRES_OK);
  CHECK(run_script(m, script));
  /* Both sides must hold something, or two empty logs would pass as equal. */
  CHECK(got.size > 0 && want[0] != '\0');
  if (got.text && strcmp(got.text, want) == 0) {
    printf("melody.fms: the callback saw run's %zu bytes of register writes\n", got.size);
  } else {
    /* On a mismatch the callback's text is saved beside the command's log so that the two can be
       compared with a diff tool. */
    const char* mine = format("%s/melody.callback.log", tmp_dir);
    FILE* f = fopen(mine, "w");
    if (f && got.text) fputs(got.text, f);
    if (f) fclose(f);
    fprintf(stderr, "melody.fms: the callback's writes (%s) differ from fmres run --log (%s)\n",
            mine, log_path);
    ++failures;
  }
  /* The audio of the waits is there to pull, and the stream goes on without a song. */
  int16_t frame[2];
  size_t written = 0;
  CHECK_STATUS(fmres_render_s16(m, frame, 1, &written), FMRES_OK);
  CHECK(written == 1);
  fmres_destroy(m);
  free(got.text);
  free(want);
}

/* A song's register writes on a machine with other options (I/O time, strict chip timing) are
 * those `fmres render --log` logs with the same options. */
static void test_song_writes_equal_render_log(const Bytes* song, const char* song_path) {
  const char* log_path = format("%s/demo_strict.log", tmp_dir);
  if (run(format("'%s' render -q --emulator silent --io-time 30 --strict-opl '%s' --log '%s'",
                 fmres_command, song_path, log_path)) != 0) {
    ++failures;
    return;
  }
  char* want = log_writes(log_path);
  fmres_machine_options options;
  fmres_machine_options_init(&options);
  options.emulator = "silent";
  /* These two fields stand for --io-time 30 and --strict-opl in the command above; the comparison
     means something only while the two agree. */
  options.io_time = 30;
  options.strict_opl = 1;
  fmres_machine* m = NULL;
  CHECK_STATUS(fmres_create(&options, &m, NULL, 0), FMRES_OK);
  WriteLog got = {NULL, 0, 0};
  CHECK_STATUS(fmres_set_write_callback(m, log_write, &got), FMRES_OK);
  CHECK_STATUS(fmres_load_song(m, song->data, song->size), FMRES_OK);
  CHECK_STATUS(fmres_start(m, NULL), FMRES_OK);
  /* Seeking to the largest frame number runs the song to its end, so the callback has seen all its
     writes when this returns, without audio being pulled. */
  CHECK_STATUS(fmres_seek(m, UINT64_MAX), FMRES_OK);
  if (got.text && strcmp(got.text, want) == 0) {
    printf("demo, io-time 30, strict: the callback saw render's %zu bytes of writes\n", got.size);
  } else {
    fprintf(stderr, "demo, io-time 30, strict: the writes differ from fmres render --log\n");
    ++failures;
  }
  fmres_destroy(m);
  free(got.text);
  free(want);
}

/* With the timer callback beside the write callback, a machine gives every line of the log
 * `fmres render --log` writes, in order: the two callbacks together reproduce it byte for byte. */
static void log_timer(void* user, uint64_t pit_clock, uint32_t divisor) {
  /* Appends to a WriteLog just as log_write does. Given the same struct, the two callbacks
     interleave their lines in the order in which the machine calls them. */
  WriteLog* log = user;
  char line[64];
  const int n = snprintf(line, sizeof line, "%llu pit %lu\n", (unsigned long long)pit_clock,
                         (unsigned long)divisor);
  while (log->size + (size_t)n + 1 > log->room) {
    log->room = log->room ? log->room * 2 : 4096;
    log->text = realloc(log->text, log->room);
  }
  memcpy(log->text + log->size, line, (size_t)n + 1);
  log->size += (size_t)n;
}

static void test_callbacks_make_the_render_log(const Bytes* song, const char* song_path) {
  const char* log_path = format("%s/demo_loop.log", tmp_dir);
  if (run(format("'%s' render -q --emulator silent --loop 2 '%s' --log '%s'", fmres_command,
                 song_path, log_path)) != 0) {
    ++failures;
    return;
  }
  /* The log is read whole here, not through log_writes, so its timer lines take part in the
     comparison. */
  Bytes want = read_file(log_path);
  fmres_machine_options options;
  fmres_machine_options_init(&options);
  options.emulator = "silent";
  fmres_machine* m = NULL;
  CHECK_STATUS(fmres_create(&options, &m, NULL, 0), FMRES_OK);
  WriteLog got = {NULL, 0, 0};
  CHECK_STATUS(fmres_set_write_callback(m, log_write, &got), FMRES_OK);
  CHECK_STATUS(fmres_set_timer_callback(m, log_timer, &got), FMRES_OK);
  fmres_play_options play;
  fmres_play_options_init(&play);
  play.looping = 1;
  play.plays = 2;
  CHECK_STATUS(fmres_load_song(m, song->data, song->size), FMRES_OK);
  CHECK_STATUS(fmres_start(m, &play), FMRES_OK);
  CHECK_STATUS(fmres_seek(m, UINT64_MAX), FMRES_OK);
  const Bytes mine = {(unsigned char*)got.text, got.size};
  /* The song must have set the timer at least once. An empty string stands in when nothing was
     gathered, as strstr needs a real one. */
  CHECK(strstr(got.text ? got.text : "", " pit ") != NULL);
  if (same_bytes(&mine, &want, "write and timer callbacks against render --log")) {
    printf("demo --loop 2: the two callbacks gave render's log, %zu bytes\n", want.size);
  }
  CHECK_STATUS(fmres_set_timer_callback(NULL, log_timer, &got), FMRES_ERR_INVALID_ARGUMENT);
  fmres_destroy(m);
  free(got.text);
  free(want.data);
}

/* ---- errors ---- */

static int reentered_seen = 0;
/* Write callback that calls back into the machine it is serving, which it gets as `user`. Only the
   status for re-entry sets the flag; a pull that succeeded or failed in another way leaves it 0. */
static void reenter_flag(void* user, uint64_t t, uint8_t reg, uint8_t value) {
  (void)t, (void)reg, (void)value;
  size_t written = 0;
  int16_t frame[2];
  if (fmres_render_s16((fmres_machine*)user, frame, 1, &written) == FMRES_ERR_REENTERED) {
    reentered_seen = 1;
  }
}

static void test_errors(const Bytes* demo) {
  char error[512];
  /* A non-NULL start value, so that the check after the failed create proves the handle was
     cleared. */
  fmres_machine* m = (fmres_machine*)1;
  fmres_machine_options options;
  fmres_machine_options_init(&options);

  options.emulator = "opl9000";
  CHECK_STATUS(fmres_create(&options, &m, error, sizeof error), FMRES_ERR_UNKNOWN_EMULATOR);
  CHECK(m == NULL);
  CHECK(strstr(error, "opl9000") != NULL);
  printf("unknown emulator: %s\n", error);
  options.emulator = NULL;
  options.sample_rate = 1000;
  CHECK_STATUS(fmres_create(&options, &m, error, sizeof error), FMRES_ERR_INVALID_ARGUMENT);
  CHECK(error[0] != '\0');
  /* The rate goes back to 0, which create accepts, so that the next refusal can only be due to
     struct_size. */
  options.sample_rate = 0;
  options.struct_size = 4;
  CHECK_STATUS(fmres_create(&options, &m, error, sizeof error), FMRES_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(fmres_create(NULL, NULL, error, sizeof error), FMRES_ERR_INVALID_ARGUMENT);
  options.emulator = "bad";
  options.struct_size = sizeof options;
  /* Four bytes hold three characters of the message and the terminator, so the text must be cut to
     fit. The next call passes no buffer at all and must still give the status. */
  char tiny[4] = "xxx";
  CHECK_STATUS(fmres_create(&options, &m, tiny, sizeof tiny), FMRES_ERR_UNKNOWN_EMULATOR);
  CHECK(strlen(tiny) == 3);
  CHECK_STATUS(fmres_create(&options, &m, NULL, 0), FMRES_ERR_UNKNOWN_EMULATOR);

  /* NULL handles and arguments */
  size_t written = 7;
  /* Room for 32 stereo frames, which is as many as the longest pull into it below asks for.
     `written` starts at 7 to show that even a refused call sets it to 0. */
  int16_t frames[64];
  CHECK_STATUS(fmres_render_s16(NULL, frames, 1, &written), FMRES_ERR_INVALID_ARGUMENT);
  CHECK(written == 0);
  CHECK_STATUS(fmres_load_song(NULL, demo->data, demo->size), FMRES_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(fmres_start(NULL, NULL), FMRES_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(fmres_call(NULL, NULL), FMRES_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(fmres_reset(NULL), FMRES_ERR_INVALID_ARGUMENT);
  CHECK(strcmp(fmres_error(NULL), "no machine") == 0);
  fmres_destroy(NULL);

  CHECK_STATUS(fmres_create(NULL, &m, error, sizeof error), FMRES_OK);
  /* A machine without an error reports an empty string, not NULL. */
  CHECK(strcmp(fmres_error(m), "") == 0);
  CHECK_STATUS(fmres_render_s16(m, NULL, 1, &written), FMRES_ERR_INVALID_ARGUMENT);
  CHECK(strlen(fmres_error(m)) > 0);
  CHECK_STATUS(fmres_render_s16(m, frames, 1, NULL), FMRES_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(fmres_load_song(m, NULL, 10), FMRES_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(fmres_call(m, NULL), FMRES_ERR_INVALID_ARGUMENT);
  /* 0xFFFF:0x0010 is 0xFFFF0 + 0x10 = 0x100000, the first address past the megabyte, so even one
     byte does not fit. */
  CHECK_STATUS(fmres_poke(m, 0xFFFF, 0x0010, frames, 1), FMRES_ERR_INVALID_ARGUMENT);
  CHECK(strstr(fmres_error(m), "megabyte") != NULL);
  /* a size so large that the end address would wrap around */
  CHECK_STATUS(fmres_peek(m, 0, 0x10, frames, SIZE_MAX - 8), FMRES_ERR_INVALID_ARGUMENT);
  /* 0x10 + (SIZE_MAX - 8) wraps round to 7, which a test of the sum alone would take for an
     address inside memory. */
  CHECK_STATUS(fmres_poke(m, 0, 0x10, frames, SIZE_MAX - 8), FMRES_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(fmres_start(m, NULL), FMRES_ERR_NO_SONG);
  printf("start without a song: %s\n", fmres_error(m));
  CHECK_STATUS(fmres_stop(m), FMRES_ERR_NO_SONG);
  fmres_play_options play;
  fmres_play_options_init(&play);
  play.struct_size = 1;
  CHECK_STATUS(fmres_start(m, &play), FMRES_ERR_INVALID_ARGUMENT);
  /* times whose conversion to nanoseconds would overflow */
  fmres_play_options_init(&play);
  /* The smallest number of microseconds that no longer fits in 64 bits once multiplied by 1000. */
  play.tail_us = UINT64_MAX / 1000 + 1;
  CHECK_STATUS(fmres_start(m, &play), FMRES_ERR_INVALID_ARGUMENT);
  /* Options are initialised again so that the cap is the only bad value and the tail of the case
     before cannot cause the refusal. */
  fmres_play_options_init(&play);
  play.cap_us = UINT64_MAX / 1000 + 1;
  CHECK_STATUS(fmres_start(m, &play), FMRES_ERR_INVALID_ARGUMENT);

  /* bad song bytes */
  const unsigned char junk[] = "this is no MIDI file at all";
  CHECK_STATUS(fmres_load_song(m, junk, sizeof junk), FMRES_ERR_BAD_SONG);
  printf("bad song: %s\n", fmres_error(m));
  CHECK(strlen(fmres_error(m)) > 0);
  /* A size of 0 with a valid pointer is a bad song, whereas the NULL pointer above is a bad
     argument. */
  CHECK_STATUS(fmres_load_song(m, junk, 0), FMRES_ERR_BAD_SONG);
  fmres_gm_options gm;
  fmres_gm_options_init(&gm);
  gm.bank_path = "/nonexistent/bank.op2";
  /* The converter refuses the demo song itself elsewhere in these tests, so this status means that
     a missing bank is reported ahead of the song. */
  CHECK_STATUS(fmres_load_gm_song(m, demo->data, demo->size, &gm), FMRES_ERR_BAD_BANK);
  printf("bad bank: %s\n", fmres_error(m));
  /* a truncated file of every length up to its header and more: statuses, never a crash */
  for (size_t n = 0; n < 64 && n < demo->size; ++n) {
    const fmres_status s = fmres_load_song(m, demo->data, n);
    CHECK(s == FMRES_OK || s == FMRES_ERR_BAD_SONG);
  }

  /* a service call while the song's client owns the driver; a callback calling back in */
  CHECK_STATUS(fmres_load_song(m, demo->data, demo->size), FMRES_OK);
  CHECK_STATUS(fmres_set_write_callback(m, reenter_flag, m), FMRES_OK);
  CHECK_STATUS(fmres_start(m, NULL), FMRES_OK);
  /* The callback runs only when a register is written, so these 32 frames have to include at least
     one write for the flag to be set. */
  CHECK_STATUS(fmres_render_s16(m, frames, 32, &written), FMRES_OK);
  CHECK(reentered_seen == 1);
  /* the refused inner call's message does not outlive the outer call's success */
  CHECK(strcmp(fmres_error(m), "") == 0);
  /* Removed so that the rest of the test runs without nested calls. */
  CHECK_STATUS(fmres_set_write_callback(m, NULL, NULL), FMRES_OK);
  fmres_registers r;
  memset(&r, 0, sizeof r);
  /* The registers are valid, so the refusal comes from the song being in charge of the driver. The
     same call succeeds after the reset below. */
  CHECK_STATUS(fmres_call(m, &r), FMRES_ERR_INVALID_ARGUMENT);
  CHECK_STATUS(fmres_start(m, NULL), FMRES_ERR_INVALID_ARGUMENT);
  /* Both start at the opposite of what is expected, so a call that wrote neither would fail the
     check. */
  int playing = 0, finished = 1;
  CHECK_STATUS(fmres_is_playing(m, &playing, &finished), FMRES_OK);
  CHECK(playing == 1 && finished == 0);
  CHECK_STATUS(fmres_set_mute(m, 1), FMRES_OK);
  CHECK_STATUS(fmres_reset(m), FMRES_OK);
  CHECK_STATUS(fmres_call(m, &r), FMRES_OK); /* the reset machine is free for calls again */
  fmres_destroy(m);

  /* a second machine on an emulator with process-wide state */
  const char* process_state[] = {"mame", "woody", "ken"};
  for (size_t i = 0; i < 3; ++i) {
    fmres_machine *first = NULL, *second = NULL;
    options.emulator = process_state[i];
    CHECK_STATUS(fmres_create(&options, &first, error, sizeof error), FMRES_OK);
    /* While `first` lives, the emulator is taken. The message must name it and offer nuked and
       silent, which can be used instead. */
    CHECK_STATUS(fmres_create(&options, &second, error, sizeof error), FMRES_ERR_EMULATOR_BUSY);
    CHECK(second == NULL);
    CHECK(strstr(error, process_state[i]) && strstr(error, "nuked") && strstr(error, "silent"));
    if (i == 0) printf("second mame: %s\n", error);
    /* Another emulator can still be created while the first machine holds its own. */
    fmres_machine* nuked = NULL;
    options.emulator = "nuked";
    CHECK_STATUS(fmres_create(&options, &nuked, error, sizeof error), FMRES_OK);
    fmres_destroy(nuked);
    fmres_destroy(first);
    options.emulator = process_state[i];
    /* Destroying `first` has to release the emulator; otherwise this create would be refused too. */
    CHECK_STATUS(fmres_create(&options, &second, error, sizeof error), FMRES_OK);
    fmres_destroy(second);
  }
}

/* ---- seeking, looping ---- */

/* A pull runs the machine only as far as its frames (for an emulator whose samples do not depend
 * on where rendering is cut): through a song's 20 s of silence, 512 frames take the clock about
 * 512 frames on, not to the next register write. */
static void test_pull_stops_at_its_frames(void) {
  static const unsigned char song[] = {
      'M',  'T',  'h',  'd', 0,   0,    0,    6,    0,    0,
      0,    1,    0,    96, /* format 0, 96 per beat */
      'M',  'T',  'r',  'k', 0,   0,    0,    17,   0,    0xC0,
      0,    0,    0x90, 60,  100,                              /* program, note on */
      0x81, 0x70, 0x80, 60,  0,   0x9E, 0x00, 0xFF, 0x2F, 0x00 /* off, 20 s, end */
  };
  fmres_machine* m = NULL;
  CHECK_STATUS(fmres_create(NULL, &m, NULL, 0), FMRES_OK);
  if (m == NULL) return;
  CHECK_STATUS(fmres_load_song(m, song, sizeof song), FMRES_OK);
  /* The load succeeded, so a message here is only shown and does not count as a failure. */
  if (strcmp(fmres_error(m), "") != 0) printf("silent song: %s\n", fmres_error(m));
  CHECK_STATUS(fmres_start(m, NULL), FMRES_OK);
  int16_t frames[2 * 512];
  size_t written = 0;
  uint64_t pit_clocks = 0, out = 0;
  /* past the note, into the silence */
  for (int i = 0; i < 200; ++i) CHECK_STATUS(fmres_render_s16(m, frames, 512, &written), FMRES_OK);
  CHECK_STATUS(fmres_position(m, &pit_clocks, &out), FMRES_OK);
  /* The clock that the frames given out stand for, at 1193182 PIT clocks and 44100 frames a
     second. 200 pulls of 512 are 102400 frames, about 2.3 s, and give 2770563; the check below
     allows 4772 clocks more. */
  const uint64_t due = out * 1193182 / 44100;
  printf("pull through silence: %llu frames out, clock %llu PIT clocks (%llu due)\n",
         (unsigned long long)out, (unsigned long long)pit_clocks, (unsigned long long)due);
  /* within a few polls (1 ms each) of the frames given out */
  CHECK(out == 200 * 512 && pit_clocks < due + 4 * 1193);
  fmres_destroy(m);
}

/* Machine a pulls up to the target and on, machine b seeks there, and both must then give the same
   samples. The second part runs the song once and twice to its end and compares the lengths. */
static void test_seek_and_loop(const Bytes* demo) {
  fmres_machine *a = NULL, *b = NULL;
  CHECK_STATUS(fmres_create(NULL, &a, NULL, 0), FMRES_OK);
  CHECK_STATUS(fmres_create(NULL, &b, NULL, 0), FMRES_OK);
  enum { kAt = 100000, kCount = 4000 };
  /* Static because `skip` alone takes 400000 bytes, a lot for a stack frame. */
  static int16_t got[kCount * 2], want[kCount * 2], skip[kAt * 2];
  size_t written = 0;
  for (int i = 0; i < 2; ++i) {
    fmres_machine* m = i ? b : a;
    CHECK_STATUS(fmres_load_song(m, demo->data, demo->size), FMRES_OK);
    CHECK_STATUS(fmres_start(m, NULL), FMRES_OK);
  }
  CHECK_STATUS(fmres_render_s16(a, skip, kAt, &written), FMRES_OK);
  CHECK_STATUS(fmres_render_s16(a, want, kCount, &written), FMRES_OK);
  CHECK_STATUS(fmres_seek(b, kAt), FMRES_OK);
  CHECK_STATUS(fmres_render_s16(b, got, kCount, &written), FMRES_OK);
  CHECK(memcmp(got, want, sizeof got) == 0);
  CHECK_STATUS(fmres_seek(b, kAt), FMRES_OK); /* backwards: replayed from power-on */
  CHECK_STATUS(fmres_render_s16(b, got, kCount, &written), FMRES_OK);
  CHECK(memcmp(got, want, sizeof got) == 0);
  uint64_t frames = 0;
  CHECK_STATUS(fmres_position(b, NULL, &frames), FMRES_OK);
  /* Frames skipped by a seek count in the position, and the backward seek starts the count from
     its target: 100000 + 4000. */
  CHECK(frames == kAt + kCount);
  fmres_destroy(a);
  fmres_destroy(b);

  /* --loop 2 plays the song twice: about twice as long as once */
  uint64_t once = 0, twice = 0;
  for (int plays = 1; plays <= 2; ++plays) {
    fmres_machine* m = NULL;
    fmres_machine_options options;
    fmres_machine_options_init(&options);
    options.emulator = "silent";
    CHECK_STATUS(fmres_create(&options, &m, NULL, 0), FMRES_OK);
    fmres_play_options play;
    fmres_play_options_init(&play);
    /* A single play is started without looping, so the two lengths differ by what the loop adds. */
    play.looping = plays > 1;
    play.plays = (uint32_t)plays;
    CHECK_STATUS(fmres_load_song(m, demo->data, demo->size), FMRES_OK);
    CHECK_STATUS(fmres_start(m, &play), FMRES_OK);
    CHECK_STATUS(fmres_seek(m, UINT64_MAX), FMRES_OK);
    int finished = 0;
    CHECK_STATUS(fmres_is_playing(m, NULL, &finished), FMRES_OK);
    CHECK(finished == 1);
    CHECK_STATUS(fmres_position(m, NULL, plays == 1 ? &once : &twice), FMRES_OK);
    fmres_destroy(m);
  }
  const uint64_t tail = 66150; /* 1.5 s at 44100 Hz */
  /* Both lengths include one tail. Without it, the second play must add at least nine tenths of
     the first: if once is 1066150, the song is 1000000 frames and twice must exceed 1966150. The
     margin leaves room for a restart that is somewhat shorter than the first play. */
  CHECK(once > tail && twice > once + (once - tail) * 9 / 10);
}

/* ---- machines one after the other on an emulator with process-wide state ---- */

/* Each handle of mame starts from the chip a fresh process has, as the command's render does:
 * the second handle (made after the first was used and destroyed) and a reset machine sound as
 * the first. */
static void test_sequential_handles(const Bytes* demo, const char* demo_path) {
  const char* wav = format("%s/demo_mame.wav", tmp_dir);
  if (run(format("'%s' render -q --emulator mame '%s' -o '%s'", fmres_command, demo_path, wav)) !=
      0) {
    ++failures;
    return;
  }
  int channels = 0;
  Bytes want = wav_data(wav, &channels);
  CHECK(want.size > 0 && channels == 1);
  const Playing mame = {0, 0, 0, 1, "mame"};
  /* library_render creates and destroys a machine on each call, so the second handle starts after
     the first one is gone. Both must match the command, which ran in a process of its own. */
  for (int handle = 1; handle <= 2; ++handle) {
    Bytes got = library_render(demo, 4096, &mame, 0);
    if (same_bytes(&got, &want, format("mame, handle %d", handle))) {
      printf("mame, handle %d after the other: render's %zu bytes\n", handle, want.size);
    }
    free(got.data);
  }
  free(want.data);
}

/* ---- two machines on two threads ---- */

typedef struct ThreadJob {
  /* The song is shared and only read; block and out belong to one thread. out may be read only
     after that thread is joined, and test_threads frees it. */
  const Bytes* song;
  size_t block;
  Bytes out;
} ThreadJob;

/* Takes a ThreadJob and leaves the audio in its out field, so there is nothing to return. */
static void* thread_render(void* arg) {
  ThreadJob* job = arg;
  const Playing once = {0, 0, 0, 3, NULL};
  job->out = library_render(job->song, job->block, &once, 0);
  return NULL;
}

static void test_threads(const Bytes* demo) {
  /* Different block sizes make the two threads call the library at different rates, yet the
     streams must be equal because block size does not affect them. */
  ThreadJob jobs[2] = {{demo, 4096, {NULL, 0}}, {demo, 37, {NULL, 0}}};
  pthread_t threads[2];
  for (int i = 0; i < 2; ++i)
    CHECK(pthread_create(&threads[i], NULL, thread_render, &jobs[i]) == 0);
  /* Both joins come before the results are compared, and before main can free the song the threads
     read. */
  for (int i = 0; i < 2; ++i) pthread_join(threads[i], NULL);
  CHECK(jobs[0].out.size > 0);
  if (same_bytes(&jobs[0].out, &jobs[1].out, "two threads")) {
    printf("two nuked machines on two threads: equal, %zu bytes each\n", jobs[0].out.size);
  }
  free(jobs[0].out.data);
  free(jobs[1].out.data);
}

/* Exit status 2 means wrong usage, 1 means failed checks and 0 means success. With --quick only
   one render comparison and the error tests run. */
int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s FMRES SOURCE_DIR TMP_DIR [--quick]\n", argv[0]);
    return 2;
  }
  fmres_command = argv[1];
  source_dir = argv[2];
  tmp_dir = argv[3];
  const int quick = argc > 4 && strcmp(argv[4], "--quick") == 0;
  /* The result is ignored because the directory may already exist. If it cannot be made, the
     commands that write into it fail and are counted. */
  mkdir(tmp_dir, 0777);

  char version[32];
  snprintf(version, sizeof version, "%d.%d.%d", FMRES_VERSION_MAJOR, FMRES_VERSION_MINOR,
           FMRES_VERSION_PATCH);
  /* The version the library reports at run time must be the one in the header this test was
     compiled with; a mismatch means the wrong library was picked up. */
  CHECK(strcmp(fmres_version(), version) == 0);

  /* format()'s buffers are for the moment: these last the whole run */
  char* demo_path = strdup(format("%s/examples/demo.mid", source_dir));
  Bytes demo = read_file(demo_path);
  /* An unreadable demo is counted here, and the tests that follow still run with an empty song. */
  CHECK(demo.size > 0);
  const Playing once = {0, 0, 0, 3, NULL}, twice = {0, 0, 2, 1, NULL};
  test_render_equals_command("demo", &demo, demo_path, &once, quick);
  test_errors(&demo);
  if (!quick) {
    test_render_equals_command("demo_loop_2", &demo, demo_path, &twice, 0);
    /* every emulator looping, pulled in blocks that cut its audio elsewhere than the command's
     * writes do (woody and ken sound different when their audio is cut differently) */
    const char* emulators[] = {"mame", "woody", "ken", "silent"};
    for (size_t i = 0; i < 4; ++i) {
      const Playing looping = {0, 0, 2, 3, emulators[i]};
      char name[64];
      snprintf(name, sizeof name, "demo_loop_2_%s", emulators[i]);
      test_render_equals_command(name, &demo, demo_path, &looping, 0);
    }
    test_script_writes_equal_run_log();
    test_song_writes_equal_render_log(&demo, demo_path);
    test_callbacks_make_the_render_log(&demo, demo_path);
    test_info_equals_command(&demo, demo_path);
    test_seek_and_loop(&demo);
    test_pull_stops_at_its_frames();
    test_threads(&demo);
    test_sequential_handles(&demo, demo_path);
    const char* wad = "/usr/share/games/doom/freedoom1.wad";
    Bytes lump = wad_lump(wad, "D_E1M1");
    /* Without the WAD or the lump the size is 0 and the General MIDI tests are left out without
       counting a failure. */
    if (lump.size > 0) {
      const Playing gm = {1, 0, 0, 3, NULL}, gm_percussive = {1, 1, 0, 1, NULL};
      /* Copied because the tests below call format more than eight times and would overwrite the
         string. */
      char* lump_arg = strdup(format("%s:D_E1M1", wad));
      test_render_equals_command("freedoom_e1m1_gm", &lump, lump_arg, &gm, 0);
      test_render_equals_command("freedoom_e1m1_gm_percussive", &lump, lump_arg, &gm_percussive, 0);
      /* The demo serves as the file already made for the driver, which the converter has to
         refuse. */
      test_convert_equals_command(&lump, lump_arg, &demo);
      test_info_equals_command(&lump, lump_arg); /* with the General MIDI hint */
      free(lump_arg);
    } else {
      printf("freedoom is not installed: the General MIDI comparison is skipped\n");
    }
    free(lump.data);
  }
  free(demo.data);
  free(demo_path);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  /* The count itself is not returned: an exit status keeps only eight bits, so 256 failures would
     read as success. */
  return failures ? 1 : 0;
}
