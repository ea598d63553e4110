// Work on an emulator that keeps process-wide state ("mame", "woody", "ken"), done in a child
// process forked for it alone. Forked from a process that never made such an emulator, the child
// starts from the state a fresh process starts from, whatever ran before, and this process stays
// untouched: renders forked from it later still start clean.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <span>
#include <type_traits>

namespace fmres::synth {

// Writes all of `data` to `fd`, going on after signals; false once the reader has gone. For the
// replies that child processes send their parent over a pipe.
bool write_all(int fd, const void* data, size_t size);

// Called first in a forked child that talks to its parent over `fd`. Closes every other descriptor
// past standard error: a channel end inherited from a sibling child would keep that sibling's
// parent from ever seeing its end. Blocks `signals`, which are the parent's to handle (it ends the
// child by closing the channel or through a flag the child polls).
void keep_only_channel(int fd, std::initializer_list<int> blocked_signals = {});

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
