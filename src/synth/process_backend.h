// A synthesis backend whose emulator runs in a child process of its own. The emulators that keep
// state for the whole process ("mame", "woody", "ken") are not independent when two of them live
// in one process, nor is one made after another was used; forked from a process that never made
// one, the child starts from exactly the state a fresh process starts from, and a new
// ProcessBackend is a clean chip however many came before it. Live playback makes one on every
// restart.
//
// Register writes are collected here and sent with the next render; each render is one round
// trip over a socket pair. Nothing is allocated once the backend is made.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "synth/backend.h"
#include "synth/child_process.h"

namespace fmres::synth {

class ProcessBackend final : public SynthBackend {
 public:
  // Forks the child, which makes the backend `name` at `rate` (std::invalid_argument as
  // make_synth_backend for a bad name or rate, checked before the fork; std::runtime_error when
  // the child cannot be started).
  ProcessBackend(std::string_view name, int rate);
  // Ends the child and waits for it.
  ~ProcessBackend() override;
  ProcessBackend(const ProcessBackend&) = delete;
  ProcessBackend& operator=(const ProcessBackend&) = delete;

  int sample_rate() const override { return rate_; }
  int channels() const override { return channels_; }
  void write(uint8_t reg, uint8_t value) override;
  // Throws std::runtime_error when the child has gone.
  void render(int16_t* out, size_t frames) override;
  const char* name() const override { return name_.c_str(); }

  // Writes held back until the next render; more are sent at once.
  static constexpr size_t kMaxPendingWrites = 1024;

 private:
  void send_pending(uint32_t frames);

  std::string name_;
  int rate_;
  int channels_ = 1;
  std::optional<ChildProcess> child_;
  int socket_ = -1;  // child_'s channel
  std::array<uint8_t, 2 * kMaxPendingWrites> pending_{};
  size_t pending_writes_ = 0;
};

// A backend that is independent of every other in this process: make_synth_backend() for the
// backends without process-wide state, a ProcessBackend for the others.
std::unique_ptr<SynthBackend> make_isolated_synth_backend(std::string_view name, int rate);

}  // namespace fmres::synth
