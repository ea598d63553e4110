// Work on an emulator that keeps process-wide state ("mame", "woody", "ken"), done in a child
// process forked for it alone (a ChildProcess, synth/child_process.h). Forked from a process that
// never made such an emulator, the child starts from the state a fresh process starts from,
// whatever ran before, and this process stays untouched: renders forked from it later still start
// clean.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <span>
#include <type_traits>

namespace fmres::synth {

// Runs `work` in a forked child, which fills `result` (copied back here). A child that throws has
// its message thrown here as std::runtime_error; so has one that dies, naming its signal.
void run_in_fresh_process(const std::function<void(std::span<std::byte> result)>& work,
                          std::span<std::byte> result);

// The same for a work whose result is a plain value.
template <class T>
requires std::is_trivially_copyable_v<T> T in_fresh_process(const std::function<T()>& work) {
  T value{};
  run_in_fresh_process(
      [&](std::span<std::byte> out) {
        const T got = work();
        std::memcpy(out.data(), &got, sizeof got);
      },
      std::as_writable_bytes(std::span(&value, 1)));
  return value;
}

}  // namespace fmres::synth
