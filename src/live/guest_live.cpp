/*
 * Runs a DOS program on the engine's producer thread while the sound device empties the ring,
 * which paces the machine. The calling thread waits in the live session, then joins the producer
 * and turns its outcome into an exit status.
 */
#include "live/guest_live.h"

#include <memory>
#include <utility>

#include "live/engine.h"
#include "live/guest_runner.h"
#include "live/sdl_output.h"
#include "live/session.h"

namespace fmres::live {

int run_guest_live(host::GuestSessionOptions options) {
  // Before any thread starts (the audio device's, the producer's).
  QuitSignals signals;
  options.live = true;
  host::GuestSession session(std::move(options));
  LiveOptions live_options;
  live_options.emulator = session.options().outputs.emulator;
  live_options.sample_rate = session.options().outputs.sample_rate;
  auto runner = std::make_unique<GuestRunner>(session.pc(), session.driver(), session.core(),
                                              session.options().cap);
  // Taken before the move, because the engine then owns the runner and its result is read after
  // the run.
  GuestRunner& guest_runner = *runner;
  LiveEngine engine(std::move(runner), live_options);
  session.set_pace([&engine](platform::Ticks now) { return engine.keep_pace(now); });
  std::unique_ptr<SdlAudioOutput> device;
  try {
    // Opened before the producer starts, so a failure here leaves no running thread to stop.
    device = std::make_unique<SdlAudioOutput>(
        engine.ring(), engine.sample_rate(),
        [&engine](uint64_t frames) { engine.add_underrun(frames); });
  } catch (const AudioDeviceError&) {
    session.restore_terminal();
    throw;
  }
  engine.start();
  device->resume();
  // Keys are the program's: the session only turns the quit signals into a quit.
  const int signal = run_live_session(engine, signals, SessionOptions{}).signal;
  try {
    // Rethrows the producer's failure here, so a MachineFault still ends in an exit status.
    engine.join();
    device.reset();
    return session.end_live(guest_runner.result(), signal);
  } catch (const platform::MachineFault& e) {
    device.reset();
    return session.end_by_fault(e);
  }
}

}  // namespace fmres::live
