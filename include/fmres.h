/* libfmres: the fmres resident OPL2 music driver, on its own emulated PC, as a C library.
 *
 * A program hands a machine song bytes and pulls audio frames; the machine plays the song through
 * the resident driver exactly as `fmres render` does (the same client protocol, the same chip
 * emulators, the same samples), so a stream pulled at default options is the data of the WAV that
 * `fmres render SONG -o FILE.wav` writes, sample for sample, at any block size.
 *
 * Programs that drive the chip themselves call the service interrupt (INT 65h) directly with a
 * register block, wait emulated time and poke and peek the machine's memory, as `fmres run`
 * scripts do.
 *
 * Conventions:
 *  - C99; no C++ types cross this header. Handles are opaque.
 *  - Every call returns an fmres_status. After a failure, fmres_error(handle) holds a message that
 *    says what went wrong (until the next call on that handle). fmres_create, having no handle
 *    yet, writes its message into a buffer the caller gives; so do the calls that need no
 *    machine (fmres_convert_gm, fmres_song_info_json).
 *  - No globals: handles are independent, except that mame, woody and ken allow one live handle
 *    per process each (FMRES_ERR_EMULATOR_BUSY for a second): their emulators keep process-wide
 *    state, so the library gives each such handle a child process of its own, made at every
 *    power-on, and allows one at a time. So each handle (and each reset) starts from the chip a
 *    fresh `fmres render` starts from.
 *  - A handle may be used from any thread; calls on one handle are serialized by the handle.
 *    fmres_error is not: read its message on the thread that made the failing call, before that
 *    thread's next call on the handle. A callback must not call into the handle that is calling
 *    it (FMRES_ERR_REENTERED).
 *  - Option structs start with `struct_size`: set it to sizeof the struct (the *_init functions
 *    do), so that later versions can add fields at the end and still read older callers' structs.
 *    A NULL options pointer means all defaults.
 *  - Times are emulated time: the machine's clock since power-on. The audio stream starts at
 *    power-on, frame 0 at clock 0.
 */
#ifndef FMRES_H
#define FMRES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FMRES_VERSION_MAJOR 0
#define FMRES_VERSION_MINOR 1
#define FMRES_VERSION_PATCH 0

#if defined(__GNUC__)
#define FMRES_API __attribute__((visibility("default")))
#else
#define FMRES_API
#endif

/* The library's version, "MAJOR.MINOR.PATCH", of the library actually loaded (which may be newer
 * than the header a program was built with). Never NULL. */
FMRES_API const char* fmres_version(void);

typedef enum fmres_status {
  FMRES_OK = 0,
  FMRES_ERR_INVALID_ARGUMENT = 1, /* a NULL pointer, a value out of range, a bad struct_size */
  FMRES_ERR_UNKNOWN_EMULATOR = 2, /* the emulator name is none of fmres_emulator_names() */
  FMRES_ERR_EMULATOR_BUSY = 3,    /* mame, woody or ken: one live handle per process */
  FMRES_ERR_BAD_SONG = 4,         /* song bytes the driver cannot play, or a failed conversion */
  FMRES_ERR_BAD_BANK = 5,         /* the instrument bank for a conversion cannot be read */
  FMRES_ERR_NO_SONG = 6,          /* a song call on a machine with no song loaded or started */
  FMRES_ERR_REGISTER_FAULT = 7,   /* the driver did not give back what a service call preserves */
  FMRES_ERR_MACHINE_FAULT = 8,    /* the emulated machine stopped (a fault in guest code) */
  FMRES_ERR_REENTERED = 9,        /* a callback called into the handle that called it */
  FMRES_ERR_NO_MEMORY = 10,
  FMRES_ERR_INTERNAL = 11
} fmres_status;

/* A constant name for a status ("FMRES_ERR_BAD_SONG"); "unknown status" for others. */
FMRES_API const char* fmres_status_name(fmres_status status);

/* The emulator names fmres_create accepts, the default ("nuked") first, as one comma-separated
 * string: "nuked, mame, woody, ken, silent". */
FMRES_API const char* fmres_emulator_names(void);

/* ---------------------------------------------------------------------------------------------
 * The machine
 * ------------------------------------------------------------------------------------------- */

typedef struct fmres_machine fmres_machine;

typedef struct fmres_machine_options {
  size_t struct_size; /* sizeof(fmres_machine_options) */
  /* The OPL emulator: "nuked" (stereo), "mame", "woody", "ken" (mono), or "silent" (mono zeros,
   * for register writes only). NULL: "nuked". Copied; the string need not outlive the call. */
  const char* emulator;
  /* Output frames per second, 8000 to 192000. 0: 44100. */
  int sample_rate;
  /* Master clock ticks (14.318 MHz) per port access; 1 to 1000000. 0: 12 (one PIT clock), as
   * `--io-time`. */
  uint64_t io_time;
  /* Nonzero: chip writes that come too soon after the previous one are lost, as on the real chip
   * (`--strict-opl`). */
  int strict_opl;
} fmres_machine_options;

/* Fills `options` with the defaults and the right struct_size. */
FMRES_API void fmres_machine_options_init(fmres_machine_options* options);

/* Powers on a machine with the driver resident and a client loaded above it, and stores it in
 * `*machine` (NULL on failure). `options` may be NULL (defaults). On failure the message goes to
 * `error` (up to `error_size` bytes with its terminating zero; `error` may be NULL when
 * `error_size` is 0). FMRES_ERR_EMULATOR_BUSY for mame, woody or ken while another live handle
 * of this process uses the same one (one at a time: their emulators keep process-wide state, so
 * each handle gets a child process of its own). */
FMRES_API fmres_status fmres_create(const fmres_machine_options* options, fmres_machine** machine,
                                    char* error, size_t error_size);

/* Frees the machine; NULL does nothing. Must not be called while another thread uses it. */
FMRES_API void fmres_destroy(fmres_machine* machine);

/* The message of the last failed call on `machine` ("" after a success; "no machine" for NULL).
 * Read without the handle's lock: call it on the thread that made the failing call, before any
 * further call on the handle; the text is valid until then. */
FMRES_API const char* fmres_error(const fmres_machine* machine);

/* Powers the machine on again with the same options: clock 0, a fresh chip and driver, no song;
 * the write callback stays. */
FMRES_API fmres_status fmres_reset(fmres_machine* machine);

/* The audio format of the stream: frames per second and channels (2 for nuked, 1 otherwise).
 * Either pointer may be NULL. */
FMRES_API fmres_status fmres_audio_format(fmres_machine* machine, int* sample_rate, int* channels);

/* The machine's clock in PIT clocks (exactly 14318180 / 12 per second, about 1193181.67) since
 * power-on, and the number of audio frames the stream has given out (or discarded by
 * fmres_seek). Either pointer may be NULL. */
FMRES_API fmres_status fmres_position(fmres_machine* machine, uint64_t* pit_clocks,
                                      uint64_t* frames);

/* ---------------------------------------------------------------------------------------------
 * Playing a song through the driver, as `fmres render` does
 * ------------------------------------------------------------------------------------------- */

/* Loads a Standard MIDI File for the driver (copied). The song must be one the driver can play:
 * FMRES_ERR_BAD_SONG otherwise. Replaces a song loaded before; a song that was playing is
 * stopped only by a reset (load on a fresh or reset machine). */
FMRES_API fmres_status fmres_load_song(fmres_machine* machine, const void* bytes, size_t size);

typedef struct fmres_gm_options {
  size_t struct_size; /* sizeof(fmres_gm_options) */
  /* Instrument bank for the conversion, as `--bank`: an OP2 bank, a WAD with a GENMIDI lump, a
   * WOPL bank, an SBI instrument or a timbre file. NULL: the GENMIDI of the freedoom game data. */
  const char* bank_path;
  /* Nonzero: convert for percussive mode, as `--percussive`. */
  int percussive;
} fmres_gm_options;

FMRES_API void fmres_gm_options_init(fmres_gm_options* options);

/* Converts a General MIDI file for the driver, as `render --gm [--bank] [--percussive]`, and
 * loads the conversion. `options` may be NULL. FMRES_ERR_BAD_BANK when the bank cannot be read,
 * FMRES_ERR_BAD_SONG when the file cannot be converted. */
FMRES_API fmres_status fmres_load_gm_song(fmres_machine* machine, const void* bytes, size_t size,
                                          const fmres_gm_options* options);

/* Converts a General MIDI file for the driver without a machine: `*out` gets the bytes
 * `fmres convert [--bank] [--percussive] IN -o OUT.mid` writes (a Standard MIDI File) and
 * `*out_size` their count; free them with fmres_free. `options` may be NULL. On failure `*out` is
 * NULL, `*out_size` 0 and the message goes to `error` as fmres_create's: FMRES_ERR_BAD_BANK when
 * the bank cannot be read, FMRES_ERR_BAD_SONG when the file cannot be converted (or the result is
 * past the driver's song limit). May be called from any thread. */
FMRES_API fmres_status fmres_convert_gm(const void* bytes, size_t size,
                                        const fmres_gm_options* options, void** out,
                                        size_t* out_size, char* error, size_t error_size);

/* The report `fmres info --json SONG` prints for a song's bytes (a Standard MIDI File), as a
 * JSON text ending in a newline, zero-terminated, in `*json` (free it with fmres_free).
 * `file_name` is the name the report gives the song (its "file", as the command's argument);
 * NULL: "standard input", as for `fmres info --json -`. FMRES_ERR_BAD_SONG, with the message in
 * `error` as fmres_create's, for bytes `fmres info` rejects. (A whole WAD's list of music lumps
 * is the command's alone.) May be called from any thread. */
FMRES_API fmres_status fmres_song_info_json(const void* bytes, size_t size, const char* file_name,
                                            char** json, char* error, size_t error_size);

/* Frees memory the library gave out (fmres_convert_gm's bytes, fmres_song_info_json's text);
 * NULL does nothing. */
FMRES_API void fmres_free(void* memory);

typedef struct fmres_play_options {
  size_t struct_size; /* sizeof(fmres_play_options) */
  /* Nonzero: looping on, the song plays `plays` times in all (0: until the cap), as `--loop N`.
   * Zero: the song plays once. */
  int looping;
  uint32_t plays;
  /* Emulated time kept after the song ends, in microseconds, as `--tail`. Default 1500000. */
  uint64_t tail_us;
  /* Hard limit on emulated time since power-on, in microseconds, as `--cap`. Default one hour.
   * 0: the default. tail_us and cap_us are at most UINT64_MAX / 1000
   * (FMRES_ERR_INVALID_ARGUMENT beyond). */
  uint64_t cap_us;
} fmres_play_options;

/* Defaults: once, tail 1.5 s, cap one hour (what `fmres render` plays without options). */
FMRES_API void fmres_play_options_init(fmres_play_options* options);

/* Starts the loaded song as a DOS client does (result byte, reset, timer service, looping, the
 * file handed over with function 2) at the machine's current clock. `options` may be NULL.
 * FMRES_ERR_NO_SONG without a loaded song; FMRES_ERR_INVALID_ARGUMENT when one is running or
 * has run (a run is started once: fmres_reset and load again for another). */
FMRES_API fmres_status fmres_start(fmres_machine* machine, const fmres_play_options* options);

/* Looping on or off now (function 17); the run then ends as `options.looping` would have made it
 * end. */
FMRES_API fmres_status fmres_set_looping(fmres_machine* machine, int on);

/* Mute on or off (function 16 toggles; this keeps track). */
FMRES_API fmres_status fmres_set_mute(fmres_machine* machine, int on);

/* Stops the song (function 4); the run then ends with its tail at the next poll. */
FMRES_API fmres_status fmres_stop(fmres_machine* machine);

/* `*playing`: nonzero while the driver reports the song playing (function 3 at the last poll).
 * `*finished`: nonzero once the run is over (its tail included): the audio stream has ended.
 * Either pointer may be NULL. Without a started song both are 0. */
FMRES_API fmres_status fmres_is_playing(fmres_machine* machine, int* playing, int* finished);

/* Moves the audio stream to `frame` (counted from power-on) by running the machine with its
 * audio discarded. A frame before the current position replays from power-on: reset, the same
 * song loaded and started with the same options (mute, looping and stop given since are not
 * replayed). Seeking past the end of a run ends at the end. */
FMRES_API fmres_status fmres_seek(fmres_machine* machine, uint64_t frame);

/* ---------------------------------------------------------------------------------------------
 * Pulling audio
 * ------------------------------------------------------------------------------------------- */

/* Fills `frames` with up to `frame_count` frames (frame_count * channels interleaved samples),
 * running the machine as far as they need, and stores the count in
 * `*frames_written` (never NULL). With a started song, the stream ends where `fmres render`'s file
 * ends (after the tail, or at the cap): *frames_written < frame_count then, and 0 after. Without a
 * song, the machine runs idle (or as service calls left it) and the stream never ends. Audio
 * produced during fmres_wait comes first. With a song on woody or ken, whose samples depend on
 * where their rendering is cut, the emulator renders only where `fmres render` makes it render
 * (at each chip write and at the end of the run): a pull may then run the machine ahead to the
 * next register write after the frames asked for (through a long silence, all of it), keeping
 * the frames made past them for the next pull. */
FMRES_API fmres_status fmres_render_s16(fmres_machine* machine, int16_t* frames, size_t frame_count,
                                        size_t* frames_written);

/* The same samples as floats, 1.0 full scale (sample / 32768.0). */
FMRES_API fmres_status fmres_render_f32(fmres_machine* machine, float* frames, size_t frame_count,
                                        size_t* frames_written);

/* ---------------------------------------------------------------------------------------------
 * The service interrupt, for programs that drive the chip directly (as `fmres run` scripts)
 * ------------------------------------------------------------------------------------------- */

/* The registers of a service call. The driver gives every one of them back unchanged (a change is
 * FMRES_ERR_REGISTER_FAULT), so the block comes back as it went in; results come in memory (the
 * result byte of function 6). `flags` is not used: the call runs with the client's own FLAGS. */
typedef struct fmres_registers {
  uint16_t ax, bx, cx, dx;
  uint16_t si, di, bp;
  uint16_t ds, es;
  uint16_t flags;
} fmres_registers;

/* INT 65h with these registers (SS, SP, CS, IP and FLAGS stay the client's), at the machine's
 * current clock; the function is AH, as a script's `int65` line. FMRES_ERR_REGISTER_FAULT when the
 * driver changed a register it must preserve. Must not be mixed with a started song
 * (FMRES_ERR_INVALID_ARGUMENT while one runs): the song's client owns the driver then. */
FMRES_API fmres_status fmres_call(fmres_machine* machine, fmres_registers* registers);

/* Idles with interrupts enabled for `pit_clocks` PIT clocks (14318180 / 12 per second), as a
 * script's `wait`. The audio of that time is kept for the next fmres_render_* (up to the caller to
 * pull). Not with a started song (FMRES_ERR_INVALID_ARGUMENT). */
FMRES_API fmres_status fmres_wait(fmres_machine* machine, uint64_t pit_clocks);

/* Writes or reads `size` bytes of the machine's conventional memory, linearly from SEG:OFF, as a
 * script's `poke` and `load`. FMRES_ERR_INVALID_ARGUMENT past the first megabyte. */
FMRES_API fmres_status fmres_poke(fmres_machine* machine, uint16_t segment, uint16_t offset,
                                  const void* bytes, size_t size);
FMRES_API fmres_status fmres_peek(fmres_machine* machine, uint16_t segment, uint16_t offset,
                                  void* bytes, size_t size);

/* Where the client keeps its result byte (for function 6) and the first free paragraph for data
 * (a song for function 2), and how many bytes are free there. Any pointer may be NULL. */
FMRES_API fmres_status fmres_client_memory(fmres_machine* machine, uint16_t* result_segment,
                                           uint16_t* result_offset, uint16_t* free_segment,
                                           uint16_t* free_offset, uint32_t* free_bytes);

/* ---------------------------------------------------------------------------------------------
 * Observers
 * ------------------------------------------------------------------------------------------- */

/* Called for every register write the chip accepts, in order, with its time in whole PIT clocks
 * since power-on (the TIME of `fmres ... --log`), the register and the value. Runs on the thread
 * of the call that ran the machine, with the handle locked: it must not call into this handle. */
typedef void (*fmres_write_callback)(void* user, uint64_t pit_clock, uint8_t reg, uint8_t value);

/* Sets the callback (NULL removes it). It sees the writes from the next run of the machine on. */
FMRES_API fmres_status fmres_set_write_callback(fmres_machine* machine,
                                                fmres_write_callback callback, void* user);

/* Called for every reload of the system timer: each write of the count's high byte of PIT channel
 * 0, with its time in whole PIT clocks since power-on and the divisor it loads (0 stands for
 * 65536, as the text log writes it). With the write callback it gives every line of `fmres ...
 * --log` in order: `TIME REG VAL` for a write, `TIME pit DIVISOR` for this. Same rules as the
 * write callback. */
typedef void (*fmres_timer_callback)(void* user, uint64_t pit_clock, uint32_t divisor);

/* Sets the callback (NULL removes it). It sees the reloads from the next run of the machine on. */
FMRES_API fmres_status fmres_set_timer_callback(fmres_machine* machine,
                                                fmres_timer_callback callback, void* user);

#ifdef __cplusplus
}
#endif

#endif /* FMRES_H */
