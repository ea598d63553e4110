// A render in a process of its own. Some emulators ("mame", "woody", "ken") keep state for the
// whole process, so two renders in one process are not independent: one would hear the other, and
// two at once on different threads can even crash. Such a render runs in a child process forked
// for it alone, before this process ever made an emulator of that kind, so it starts from exactly
// the state a fresh `fmres render` starts from; several children still run at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "host/render_job.h"

namespace fmres::host {

// True when `options` render audio with a backend that keeps process-wide state.
bool needs_own_process(const RenderJobOptions& options);

// render_song() in a forked child: the same outputs, summary, cancelling and progress. The child
// writes its files itself and sends its summary, or its error message, back over a pipe; an error
// is thrown here as std::runtime_error (formats::BrokenPipe when an output's reader had gone), and
// a child that dies names its signal.
RenderSummary render_song_in_child(std::span<const uint8_t> song, const RenderJobOptions& options,
                                   const std::atomic<bool>* cancel = nullptr,
                                   RenderProgress* progress = nullptr);

// render_song_in_child() where needs_own_process(), render_song() otherwise.
RenderSummary render_song_isolated(std::span<const uint8_t> song, const RenderJobOptions& options,
                                   const std::atomic<bool>* cancel = nullptr,
                                   RenderProgress* progress = nullptr);

}  // namespace fmres::host
