// One libfmres machine behind the C interface: the emulated PC with the driver resident, the chip
// emulator that turns its writes into samples, the song's player and the frames made but not yet
// pulled. Only standard types cross this header, so the C layer (fmres.cpp) never sees the
// machine's own classes: every use of them is in session.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "fmres.h"

namespace fmres::lib {

// A failure with the status the C interface returns for it.
class LibError : public std::runtime_error {
 public:
  LibError(fmres_status status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  fmres_status status() const { return status_; }

 private:
  fmres_status status_;
};

struct SessionOptions {
  std::string emulator;
  int sample_rate = 0;
  uint64_t io_time = 0;
  bool strict_opl = false;
};

struct PlaySettings {
  bool looping = false;
  uint32_t plays = 1;
  uint64_t tail_us = 1'500'000;
  uint64_t cap_us = 3'600'000'000;
};

struct GmSettings {
  std::string bank_path;  // empty: the default bank
  bool percussive = false;
};

struct ServiceRegisters {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0, es = 0;
};

// Called for each register write the chip accepts: PIT clocks since power-on, register, value.
struct WriteCallback {
  fmres_write_callback function = nullptr;
  void* user = nullptr;
};

// Called for each reload of the system timer: PIT clocks since power-on, the divisor (0: 65536).
struct TimerCallback {
  fmres_timer_callback function = nullptr;
  void* user = nullptr;
};

class Session {
 public:
  // Throws LibError: an unknown emulator or rate, an emulator with process-wide state in use.
  explicit Session(const SessionOptions& options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void reset();
  int sample_rate() const;
  int channels() const;
  uint64_t pit_clock() const;
  uint64_t frames_out() const;

  void load_song(std::span<const uint8_t> bytes);
  void load_gm_song(std::span<const uint8_t> bytes, const GmSettings& gm);
  void start(const PlaySettings& play);
  void set_looping(bool on);
  void set_mute(bool on);
  void stop();
  bool playing() const;
  bool finished() const;
  void seek(uint64_t frame);

  // Up to `frame_count` frames into `out` (frame_count * channels() samples; null discards them).
  // Returns the frames given, fewer only where a song's run has ended.
  size_t render(int16_t* out, size_t frame_count);

  void call(const ServiceRegisters& registers);
  void wait(uint64_t pit_clocks);
  void poke(uint16_t segment, uint16_t offset, std::span<const uint8_t> bytes);
  void peek(uint16_t segment, uint16_t offset, std::span<uint8_t> bytes);
  struct ClientMemory {
    uint16_t result_segment, result_offset, free_segment, free_offset;
    uint32_t free_bytes;
  };
  ClientMemory client_memory() const;

  void set_write_callback(const WriteCallback& callback);
  void set_timer_callback(const TimerCallback& callback);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace fmres::lib
