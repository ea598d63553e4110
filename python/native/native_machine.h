// One libfmres machine as a Python object: the C calls one for one, with the GIL released while
// the machine runs and every failure raised with the handle's message.
#pragma once

#include <fmres.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "write_observer.h"

namespace fmres::python {

struct MachineOptions {
  std::string emulator = "nuked";
  int sample_rate = 44100;
  uint64_t io_time = 0;
  bool strict_opl = false;
};

struct PlayOptions {
  std::optional<uint32_t> loop;  // as `--loop N`; none: the song plays once
  uint64_t tail_us = 1500000;
  uint64_t cap_us = 0;  // 0: the library's default (one hour)
};

class NativeMachine {
 public:
  explicit NativeMachine(const MachineOptions& options);
  ~NativeMachine();
  NativeMachine(const NativeMachine&) = delete;
  NativeMachine& operator=(const NativeMachine&) = delete;

  void close();
  bool closed() const { return machine_ == nullptr; }
  const std::string& emulator() const { return emulator_; }
  int sample_rate() const { return sample_rate_; }
  int channels() const { return channels_; }

  void reset();
  pybind11::tuple position();

  void load_song(pybind11::bytes song);
  void load_gm_song(pybind11::bytes song, std::optional<std::string> bank, bool percussive);
  void start(const PlayOptions& options);
  void set_looping(bool on);
  void set_mute(bool on);
  void stop();
  pybind11::tuple is_playing();
  void seek(uint64_t frame);

  // Fills `out` (C-contiguous int16 or float32, shape (frames, channels)); returns the frames
  // written, fewer than asked at the end of a run.
  size_t render_into(pybind11::array out);
  // Everything up to the end of the run (a started song), or `frames` frames: shape
  // (frames, channels).
  pybind11::array render(std::optional<size_t> frames, bool as_float);

  pybind11::dict call(const pybind11::dict& registers);
  void wait(uint64_t pit_clocks);
  void poke(uint16_t segment, uint16_t offset, pybind11::bytes bytes);
  pybind11::bytes peek(uint16_t segment, uint16_t offset, size_t size);
  pybind11::dict client_memory();

  void set_write_callback(pybind11::object callback);
  pybind11::object write_callback() const { return observer_.callback(); }
  void set_recording(bool on, bool timer);
  bool recording() const { return observer_.recording(); }
  // The writes kept since the last take: a structured array of (clock u8, reg u1, value u1).
  pybind11::array take_writes();

 private:
  fmres_machine* handle();
  void check_call(fmres_status status);
  void update_write_callback();
  size_t pull(void* frames, size_t frame_count, bool as_float);

  fmres_machine* machine_ = nullptr;
  std::string emulator_;
  int sample_rate_ = 0;
  int channels_ = 0;
  bool started_ = false;  // a song was started since power-on: its stream has an end
  // Serializes this object's calls (the handle does too, but the observer must not change under
  // a running machine); recursive so that a callback calling back in gets the library's
  // FMRES_ERR_REENTERED rather than a deadlock.
  std::recursive_mutex mutex_;
  WriteObserver observer_;
};

}  // namespace fmres::python
