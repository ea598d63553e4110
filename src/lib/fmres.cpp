// The C interface of libfmres (include/fmres.h): handles, statuses and messages, argument checks
// and the lock that makes each handle safe to use from several threads. The work is done by
// lib::Session; nothing here knows the machine.
#include "fmres.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/gm_conversion.h"
#include "lib/session.h"
#include "lib/song_report.h"

// What the opaque C handle points to. The session, the scratch buffer and the message are used
// under the mutex; owner is atomic because a thread has to read it before it may try the lock.
struct fmres_machine {
  std::mutex mutex;
  // The thread inside a call on this handle, so that a callback calling back in is refused
  // instead of deadlocking.
  std::atomic<std::thread::id> owner{};
  std::unique_ptr<fmres::lib::Session> session;
  // The last failure's message, emptied by a call that succeeds; fmres_error hands out a pointer
  // into it.
  std::string error;
  std::vector<int16_t> scratch;  // for the float variant
};

namespace {

using fmres::lib::LibError;

// Two steps are needed because # does not expand its argument: the outer macro expands
// FMRES_VERSION_MAJOR to its number first, and the inner one then quotes that number instead of
// the name.
#define FMRES_STR2(x) #x
#define FMRES_STR(x) FMRES_STR2(x)

// Whether a caller's struct of `struct_size` bytes holds `field` (a later version may add fields
// at the end; an older caller's struct simply lacks them).
#define FMRES_HAS_FIELD(options, type, field) \
  ((options)->struct_size >= offsetof(type, field) + sizeof((options)->field))

// Runs `work` under the handle's lock, turning every failure into a status and a message.
template <typename Work>
fmres_status guarded(fmres_machine* machine, const char* what, Work&& work) {
  // There is no handle to keep a message in, so the status is all the caller gets.
  if (machine == nullptr) return FMRES_ERR_INVALID_ARGUMENT;
  // Must come before the lock, since std::mutex cannot be locked twice by one thread. Only this
  // thread ever stores its own id, so a match proves it is inside an outer call. That outer call
  // already holds the mutex, which is why the message may be written here without locking.
  if (machine->owner.load() == std::this_thread::get_id()) {
    machine->error = std::string(what) + ": called from a callback of the same machine";
    return FMRES_ERR_REENTERED;
  }
  const std::lock_guard lock(machine->mutex);
  machine->owner.store(std::this_thread::get_id());
  machine->error.clear();
  fmres_status status = FMRES_OK;
  try {
    work(*machine->session);
  } catch (const LibError& e) {
    // No exception may cross into C code, so each kind becomes a status. LibError comes first
    // because it carries its own status; the catch of std::exception has to follow the more
    // specific ones or it would take their place.
    status = e.status();
    machine->error = std::string(what) + ": " + e.what();
  } catch (const std::bad_alloc&) {
    status = FMRES_ERR_NO_MEMORY;
    machine->error = std::string(what) + ": out of memory";
  } catch (const std::invalid_argument& e) {
    status = FMRES_ERR_INVALID_ARGUMENT;
    machine->error = std::string(what) + ": " + e.what();
  } catch (const std::exception& e) {
    status = FMRES_ERR_INTERNAL;
    machine->error = std::string(what) + ": " + e.what();
  } catch (...) {
    status = FMRES_ERR_INTERNAL;
    machine->error = std::string(what) + ": unknown failure";
  }
  // A callback's refused call left its message while this call went on to succeed.
  if (status == FMRES_OK) machine->error.clear();
  // Cleared while the lock is still held: the guard unlocks only on return. If the id stayed
  // behind, this thread's next call would be refused as reentrant.
  machine->owner.store(std::thread::id{});
  return status;
}

// Reports an argument error found before guarded is reached, without touching the session. It
// takes the lock because another thread may be using the message. Inside a callback the lock is
// already held by this thread, so it skips locking and the reentrancy status wins over the
// argument one.
fmres_status invalid(fmres_machine* machine, const std::string& message) {
  if (machine != nullptr && machine->owner.load() == std::this_thread::get_id()) {
    machine->error = message + " (and called from a callback of the same machine)";
    return FMRES_ERR_REENTERED;
  }
  if (machine != nullptr) {
    const std::lock_guard lock(machine->mutex);
    machine->error = message;
  }
  return FMRES_ERR_INVALID_ARGUMENT;
}

// Cuts the message to fit and always ends it with a zero: a buffer of 8 gets at most 7 characters.
// An empty message clears the buffer, and a null or zero-sized buffer means the caller wants no
// text.
void copy_message(const std::string& message, char* error, size_t error_size) {
  if (error == nullptr || error_size == 0) return;
  const size_t n = std::min(message.size(), error_size - 1);
  std::memcpy(error, message.data(), n);
  error[n] = '\0';
}

// The most emulated time one call may wait: the master clock is 64 bits wide.
constexpr uint64_t kMaxWaitPitClocks = uint64_t{1} << 56;
// The longest tail or cap: its nanoseconds (us * 1000) must fit in 64 bits. Its PIT clocks
// (about 2.2e16) stay below kMaxWaitPitClocks.
constexpr uint64_t kMaxPlayMicroseconds = UINT64_MAX / 1000;

// A copy of `size` bytes the caller frees with fmres_free.
void* copy_out(const void* data, size_t size) {
  // malloc(0) may return null, which the next line would take for a lack of memory, so at least
  // one byte is asked for.
  void* copy = std::malloc(std::max<size_t>(size, 1));
  if (copy == nullptr) throw std::bad_alloc();
  // An empty vector's data may be null, and memcpy must not be given a null pointer even for zero
  // bytes.
  if (size != 0) std::memcpy(copy, data, size);
  return copy;
}

// Runs `work` for a call without a handle, turning every failure into a status and a message in
// the caller's buffer (as fmres_create's).
template <typename Work>
fmres_status without_handle(const char* what, char* error, size_t error_size, Work&& work) {
  // No lock is needed, as there is no handle to share. The buffer is written only on failure, so
  // callers clear it beforehand.
  try {
    work();
    return FMRES_OK;
  } catch (const LibError& e) {
    copy_message(std::string(what) + ": " + e.what(), error, error_size);
    return e.status();
  } catch (const std::bad_alloc&) {
    copy_message(std::string(what) + ": out of memory", error, error_size);
    return FMRES_ERR_NO_MEMORY;
  } catch (const std::exception& e) {
    copy_message(std::string(what) + ": " + e.what(), error, error_size);
    return FMRES_ERR_INTERNAL;
  } catch (...) {
    copy_message(std::string(what) + ": unknown failure", error, error_size);
    return FMRES_ERR_INTERNAL;
  }
}

}  // namespace

extern "C" {

// The pieces are string literals joined at compile time, so the result lives as long as the
// library and must not be freed.
const char* fmres_version(void) {
  return FMRES_STR(FMRES_VERSION_MAJOR) "." FMRES_STR(FMRES_VERSION_MINOR) "." FMRES_STR(
      FMRES_VERSION_PATCH);
}

const char* fmres_status_name(fmres_status status) {
  // There is no default case, so a compiler that checks switches over enums can point out a status
  // added without a name. The return after the switch answers integers outside the enum, which C
  // callers can pass.
  switch (status) {
    case FMRES_OK:
      return "FMRES_OK";
    case FMRES_ERR_INVALID_ARGUMENT:
      return "FMRES_ERR_INVALID_ARGUMENT";
    case FMRES_ERR_UNKNOWN_EMULATOR:
      return "FMRES_ERR_UNKNOWN_EMULATOR";
    case FMRES_ERR_EMULATOR_BUSY:
      return "FMRES_ERR_EMULATOR_BUSY";
    case FMRES_ERR_BAD_SONG:
      return "FMRES_ERR_BAD_SONG";
    case FMRES_ERR_BAD_BANK:
      return "FMRES_ERR_BAD_BANK";
    case FMRES_ERR_NO_SONG:
      return "FMRES_ERR_NO_SONG";
    case FMRES_ERR_REGISTER_FAULT:
      return "FMRES_ERR_REGISTER_FAULT";
    case FMRES_ERR_MACHINE_FAULT:
      return "FMRES_ERR_MACHINE_FAULT";
    case FMRES_ERR_REENTERED:
      return "FMRES_ERR_REENTERED";
    case FMRES_ERR_NO_MEMORY:
      return "FMRES_ERR_NO_MEMORY";
    case FMRES_ERR_INTERNAL:
      return "FMRES_ERR_INTERNAL";
  }
  return "unknown status";
}

// A fixed list kept by hand, so a change in the emulators has to be repeated here.
const char* fmres_emulator_names(void) {
  return "nuked, mame, woody, ken, silent";
}

// Zeros are meaningful here: the session later turns a sample_rate of 0 into 44100 and an io_time
// of 0 into 12.
void fmres_machine_options_init(fmres_machine_options* options) {
  if (options == nullptr) return;
  *options = fmres_machine_options{};
  options->struct_size = sizeof(fmres_machine_options);
}

// Failures are told through the caller's buffer, because no handle exists yet to hold a message.
// The output pointer is nulled before the options are read, so after a later failure it can still
// be passed to fmres_destroy.
fmres_status fmres_create(const fmres_machine_options* options, fmres_machine** machine,
                          char* error, size_t error_size) {
  copy_message("", error, error_size);
  if (machine == nullptr) {
    copy_message("fmres_create: machine must not be NULL", error, error_size);
    return FMRES_ERR_INVALID_ARGUMENT;
  }
  *machine = nullptr;
  fmres::lib::SessionOptions settings;
  if (options != nullptr) {
    // One check stands for all the fields read below, which relies on strict_opl coming after the
    // others in the struct.
    if (!FMRES_HAS_FIELD(options, fmres_machine_options, strict_opl)) {
      copy_message(
          "fmres_create: options->struct_size is too small (use fmres_machine_options_init)", error,
          error_size);
      return FMRES_ERR_INVALID_ARGUMENT;
    }
    if (options->emulator != nullptr) settings.emulator = options->emulator;
    // Zero passes, as it selects the default rate; a negative rate has no meaning.
    if (options->sample_rate < 0) {
      copy_message("fmres_create: sample_rate must not be negative", error, error_size);
      return FMRES_ERR_INVALID_ARGUMENT;
    }
    settings.sample_rate = options->sample_rate;
    settings.io_time = options->io_time;
    settings.strict_opl = options->strict_opl != 0;
  }
  try {
    // The handle stays owned by the smart pointer until its session is made, so a throwing Session
    // constructor leaks nothing. Ownership goes to the caller only at release.
    auto handle = std::make_unique<fmres_machine>();
    handle->session = std::make_unique<fmres::lib::Session>(settings);
    *machine = handle.release();
    return FMRES_OK;
  } catch (const LibError& e) {
    copy_message(std::string("fmres_create: ") + e.what(), error, error_size);
    return e.status();
  } catch (const std::bad_alloc&) {
    copy_message("fmres_create: out of memory", error, error_size);
    return FMRES_ERR_NO_MEMORY;
  } catch (const std::exception& e) {
    copy_message(std::string("fmres_create: ") + e.what(), error, error_size);
    return FMRES_ERR_INTERNAL;
  } catch (...) {
    copy_message("fmres_create: unknown failure", error, error_size);
    return FMRES_ERR_INTERNAL;
  }
}

// Null does nothing. The mutex is not taken, so the caller must see to it that no call on this
// handle is still running, and must not destroy it from one of its callbacks.
void fmres_destroy(fmres_machine* machine) {
  delete machine;
}

// The pointer is into the handle's own string: copy the text before the next call on the handle,
// which may change it, and before fmres_destroy.
const char* fmres_error(const fmres_machine* machine) {
  return machine == nullptr ? "no machine" : machine->error.c_str();
}

// Works after a machine fault too, and is the way out of one. The loaded song is dropped and the
// frame count returns to 0, but the callbacks stay set, since the session keeps their forwarder
// and attaches it to the new machine.
fmres_status fmres_reset(fmres_machine* machine) {
  return guarded(machine, "fmres_reset", [](fmres::lib::Session& s) { s.reset(); });
}

fmres_status fmres_audio_format(fmres_machine* machine, int* sample_rate, int* channels) {
  return guarded(machine, "fmres_audio_format", [&](fmres::lib::Session& s) {
    if (sample_rate != nullptr) *sample_rate = s.sample_rate();
    if (channels != nullptr) *channels = s.channels();
  });
}

// The two counts need not match: pit_clocks is how far the machine has run, while frames counts
// what was pulled or skipped by a seek. Audio already made but still queued is in the first and
// not in the second.
fmres_status fmres_position(fmres_machine* machine, uint64_t* pit_clocks, uint64_t* frames) {
  return guarded(machine, "fmres_position", [&](fmres::lib::Session& s) {
    if (pit_clocks != nullptr) *pit_clocks = s.pit_clock();
    if (frames != nullptr) *frames = s.frames_out();
  });
}

// The session keeps its own copy, so the caller's bytes may go after the call. A file that is
// refused leaves the song loaded before in place.
fmres_status fmres_load_song(fmres_machine* machine, const void* bytes, size_t size) {
  if (bytes == nullptr && size != 0) {
    return invalid(machine, "fmres_load_song: bytes must not be NULL");
  }
  return guarded(machine, "fmres_load_song", [&](fmres::lib::Session& s) {
    s.load_song({static_cast<const uint8_t*>(bytes), size});
  });
}

void fmres_gm_options_init(fmres_gm_options* options) {
  if (options == nullptr) return;
  *options = fmres_gm_options{};
  options->struct_size = sizeof(fmres_gm_options);
}

// Converts first and then loads the result like any other song, so a failed conversion also leaves
// the earlier song in place.
fmres_status fmres_load_gm_song(fmres_machine* machine, const void* bytes, size_t size,
                                const fmres_gm_options* options) {
  if (bytes == nullptr && size != 0) {
    return invalid(machine, "fmres_load_gm_song: bytes must not be NULL");
  }
  fmres::lib::GmSettings gm;
  if (options != nullptr) {
    if (!FMRES_HAS_FIELD(options, fmres_gm_options, percussive)) {
      return invalid(machine, "fmres_load_gm_song: options->struct_size is too small");
    }
    if (options->bank_path != nullptr) gm.bank_path = options->bank_path;
    gm.percussive = options->percussive != 0;
  }
  return guarded(machine, "fmres_load_gm_song", [&](fmres::lib::Session& s) {
    s.load_gm_song({static_cast<const uint8_t*>(bytes), size}, gm);
  });
}

// Needs no machine. The outputs are nulled before the options are checked, so every later failure
// leaves them null and 0. On success the caller owns the bytes and frees them with fmres_free.
fmres_status fmres_convert_gm(const void* bytes, size_t size, const fmres_gm_options* options,
                              void** out, size_t* out_size, char* error, size_t error_size) {
  copy_message("", error, error_size);
  if (out == nullptr || out_size == nullptr || (bytes == nullptr && size != 0)) {
    copy_message("fmres_convert_gm: bytes, out and out_size must not be NULL", error, error_size);
    return FMRES_ERR_INVALID_ARGUMENT;
  }
  *out = nullptr;
  *out_size = 0;
  fmres::lib::GmSettings gm;
  if (options != nullptr) {
    if (!FMRES_HAS_FIELD(options, fmres_gm_options, percussive)) {
      copy_message("fmres_convert_gm: options->struct_size is too small", error, error_size);
      return FMRES_ERR_INVALID_ARGUMENT;
    }
    if (options->bank_path != nullptr) gm.bank_path = options->bank_path;
    gm.percussive = options->percussive != 0;
  }
  return without_handle("fmres_convert_gm", error, error_size, [&] {
    // The vector dies with this lambda, hence the copy. The size is set after the copy, which may
    // throw, so it never describes bytes that were not handed out.
    const std::vector<uint8_t> file =
        fmres::lib::convert_gm({static_cast<const uint8_t*>(bytes), size}, gm);
    *out = copy_out(file.data(), file.size());
    *out_size = file.size();
  });
}

fmres_status fmres_song_info_json(const void* bytes, size_t size, const char* file_name,
                                  char** json, char* error, size_t error_size) {
  copy_message("", error, error_size);
  if (json == nullptr || (bytes == nullptr && size != 0)) {
    copy_message("fmres_song_info_json: bytes and json must not be NULL", error, error_size);
    return FMRES_ERR_INVALID_ARGUMENT;
  }
  *json = nullptr;
  return without_handle("fmres_song_info_json", error, error_size, [&] {
    // The file name is only a label for the report; nothing is opened here.
    const std::string report =
        fmres::lib::song_info_json({static_cast<const uint8_t*>(bytes), size},
                                   file_name != nullptr ? file_name : "standard input");
    // With its terminating zero.
    *json = static_cast<char*>(copy_out(report.c_str(), report.size() + 1));
  });
}

// Memory from this library has to come back through here, because a program linked to another C
// runtime may have a different heap. Null is allowed.
void fmres_free(void* memory) {
  std::free(memory);
}

void fmres_play_options_init(fmres_play_options* options) {
  if (options == nullptr) return;
  *options = fmres_play_options{};
  options->struct_size = sizeof(fmres_play_options);
  // Taken from PlaySettings itself, so that initialised options and the NULL options of
  // fmres_start give the same plays, tail and cap.
  const fmres::lib::PlaySettings defaults;
  options->plays = defaults.plays;
  options->tail_us = defaults.tail_us;
  options->cap_us = defaults.cap_us;
}

// Good for one run per power-on: a second start is refused while the song plays and also after its
// run is over, until a reset and a new load. A cap_us of 0 leaves the player's own default cap in
// force.
fmres_status fmres_start(fmres_machine* machine, const fmres_play_options* options) {
  fmres::lib::PlaySettings play;
  if (options != nullptr) {
    if (!FMRES_HAS_FIELD(options, fmres_play_options, cap_us)) {
      return invalid(machine, "fmres_start: options->struct_size is too small");
    }
    play.looping = options->looping != 0;
    play.plays = options->plays;
    play.tail_us = options->tail_us;
    play.cap_us = options->cap_us;
    // The limit is 18446744073709551 microseconds; times 1000 that still fits in 64 bits, and one
    // microsecond more would not. The check has to come before the session multiplies.
    if (play.tail_us > kMaxPlayMicroseconds || play.cap_us > kMaxPlayMicroseconds) {
      return invalid(machine, "fmres_start: tail_us or cap_us is out of range");
    }
  }
  return guarded(machine, "fmres_start", [&](fmres::lib::Session& s) { s.start(play); });
}

fmres_status fmres_set_looping(fmres_machine* machine, int on) {
  return guarded(machine, "fmres_set_looping",
                 [&](fmres::lib::Session& s) { s.set_looping(on != 0); });
}

// The driver side only offers a toggle, so the session remembers the state and toggles on a change
// alone; setting the same value twice does nothing the second time.
fmres_status fmres_set_mute(fmres_machine* machine, int on) {
  return guarded(machine, "fmres_set_mute", [&](fmres::lib::Session& s) { s.set_mute(on != 0); });
}

fmres_status fmres_stop(fmres_machine* machine) {
  return guarded(machine, "fmres_stop", [](fmres::lib::Session& s) { s.stop(); });
}

// Both answers can be 0 at once: the driver may have gone quiet while the tail is still being made
// or pulled. Finished becomes 1 only when the run is over and its queue is empty, so it is the one
// to end a pull loop on.
fmres_status fmres_is_playing(fmres_machine* machine, int* playing, int* finished) {
  return guarded(machine, "fmres_is_playing", [&](fmres::lib::Session& s) {
    if (playing != nullptr) *playing = s.playing() ? 1 : 0;
    if (finished != nullptr) *finished = s.finished() ? 1 : 0;
  });
}

// Going back means a new machine, the song started again with its original settings and the audio
// up to the frame thrown away. From frame 100000 to 90000 that is 90000 frames made again, in
// steps of 65536 and 24464, and the callbacks see those writes again. Going forward only discards.
fmres_status fmres_seek(fmres_machine* machine, uint64_t frame) {
  return guarded(machine, "fmres_seek", [&](fmres::lib::Session& s) { s.seek(frame); });
}

fmres_status fmres_render_s16(fmres_machine* machine, int16_t* frames, size_t frame_count,
                              size_t* frames_written) {
  if (frames_written == nullptr) {
    return invalid(machine, "fmres_render_s16: frames_written must not be NULL");
  }
  *frames_written = 0;
  // The session takes a null buffer as an order to drop the audio, so a null with a nonzero count
  // must be stopped here. With a count of 0 it is harmless.
  if (frames == nullptr && frame_count != 0) {
    return invalid(machine, "fmres_render_s16: frames must not be NULL");
  }
  // Fewer frames than asked for come back only when a song's run has ended. Without a song the
  // machine just lets time pass and the count is met.
  return guarded(machine, "fmres_render_s16",
                 [&](fmres::lib::Session& s) { *frames_written = s.render(frames, frame_count); });
}

fmres_status fmres_render_f32(fmres_machine* machine, float* frames, size_t frame_count,
                              size_t* frames_written) {
  if (frames_written == nullptr) {
    return invalid(machine, "fmres_render_f32: frames_written must not be NULL");
  }
  *frames_written = 0;
  if (frames == nullptr && frame_count != 0) {
    return invalid(machine, "fmres_render_f32: frames must not be NULL");
  }
  return guarded(machine, "fmres_render_f32", [&](fmres::lib::Session& s) {
    // Rendering in pieces bounds the scratch buffer whatever the caller asks for: 10000 frames go
    // as 4096, 4096 and 1808. The buffer stays with the handle, so later calls need not allocate
    // it again.
    constexpr size_t kChunk = 4096;
    const auto channels = static_cast<size_t>(s.channels());
    machine->scratch.resize(kChunk * channels);
    size_t done = 0;
    while (done < frame_count) {
      const size_t want = std::min(kChunk, frame_count - done);
      const size_t got = s.render(machine->scratch.data(), want);
      float* out = frames + done * channels;
      for (size_t i = 0; i < got * channels; ++i) {
        // Maps -32768 to exactly -1.0 and 32767 to just under 1.0. Both the conversion and the
        // division by a power of two are exact in a float.
        out[i] = static_cast<float>(machine->scratch[i]) / 32768.0f;
      }
      // The caller's count is brought up to date after each piece, so if a later piece fails it
      // still tells how many frames of the buffer are filled.
      done += got;
      *frames_written = done;
      // A short piece means the run is over, so another pull would bring nothing.
      if (got < want) break;
    }
  });
}

// The registers are input only; nothing is written back to the struct. Refused while a song's run
// is on, because the player then owns the driver.
fmres_status fmres_call(fmres_machine* machine, fmres_registers* registers) {
  if (registers == nullptr) return invalid(machine, "fmres_call: registers must not be NULL");
  return guarded(machine, "fmres_call", [&](fmres::lib::Session& s) {
    // The braces fill the session's struct by position, so this order must follow its declaration.
    s.call({registers->ax, registers->bx, registers->cx, registers->dx, registers->si,
            registers->di, registers->bp, registers->ds, registers->es});
  });
}

fmres_status fmres_wait(fmres_machine* machine, uint64_t pit_clocks) {
  // The session converts the count to master ticks and adds it to the current time, so a huge
  // value has to be refused before that sum can wrap.
  if (pit_clocks > kMaxWaitPitClocks) {
    return invalid(machine, "fmres_wait: pit_clocks is out of range");
  }
  return guarded(machine, "fmres_wait", [&](fmres::lib::Session& s) { s.wait(pit_clocks); });
}

// The session refuses a range that passes the first megabyte before it writes anything. FFFF:000F
// is the last byte that can be reached; FFFF:0010 is already outside.
fmres_status fmres_poke(fmres_machine* machine, uint16_t segment, uint16_t offset,
                        const void* bytes, size_t size) {
  if (bytes == nullptr && size != 0) return invalid(machine, "fmres_poke: bytes must not be NULL");
  return guarded(machine, "fmres_poke", [&](fmres::lib::Session& s) {
    s.poke(segment, offset, {static_cast<const uint8_t*>(bytes), size});
  });
}

fmres_status fmres_peek(fmres_machine* machine, uint16_t segment, uint16_t offset, void* bytes,
                        size_t size) {
  if (bytes == nullptr && size != 0) return invalid(machine, "fmres_peek: bytes must not be NULL");
  // Bytes are read along linear addresses, not wrapped within the segment: two bytes from
  // 1000:FFFF come from 1FFFF and 20000 hex.
  return guarded(machine, "fmres_peek", [&](fmres::lib::Session& s) {
    s.peek(segment, offset, {static_cast<uint8_t*>(bytes), size});
  });
}

fmres_status fmres_client_memory(fmres_machine* machine, uint16_t* result_segment,
                                 uint16_t* result_offset, uint16_t* free_segment,
                                 uint16_t* free_offset, uint32_t* free_bytes) {
  // Answers even after a fault in the guest code, as long as the machine was powered on.
  return guarded(machine, "fmres_client_memory", [&](fmres::lib::Session& s) {
    const auto memory = s.client_memory();
    if (result_segment != nullptr) *result_segment = memory.result_segment;
    if (result_offset != nullptr) *result_offset = memory.result_offset;
    if (free_segment != nullptr) *free_segment = memory.free_segment;
    if (free_offset != nullptr) *free_offset = memory.free_offset;
    if (free_bytes != nullptr) *free_bytes = memory.free_bytes;
  });
}

// The callback runs on the thread whose call drives the machine, with the handle locked, so any
// guarded call it makes on the same handle gets FMRES_ERR_REENTERED. The user pointer must stay
// valid while the callback is set. A null callback switches the reports off.
fmres_status fmres_set_write_callback(fmres_machine* machine, fmres_write_callback callback,
                                      void* user) {
  return guarded(machine, "fmres_set_write_callback", [&](fmres::lib::Session& s) {
    s.set_write_callback({callback, user});
  });
}

// Set apart from the write callback, but under the same rules. Its times are in PIT clocks too, so
// both can be compared with fmres_position.
fmres_status fmres_set_timer_callback(fmres_machine* machine, fmres_timer_callback callback,
                                      void* user) {
  return guarded(machine, "fmres_set_timer_callback", [&](fmres::lib::Session& s) {
    s.set_timer_callback({callback, user});
  });
}

}  // extern "C"
