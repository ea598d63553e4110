// `fmres dos --live`: the DOS program's run heard on the sound device as it runs, emulated time
// locked to the audio. The session (host/guest_session.h) is made here, after the quit signals, so
// that every thread leaves those to the live session.
#pragma once

#include "host/guest_session.h"

namespace fmres::live {

// Runs the program to its end and returns the exit status. Throws host::GuestSetupError when the
// program cannot be loaded, and AudioDeviceError when there is no sound device (the terminal put
// back first).
int run_guest_live(host::GuestSessionOptions options);

}  // namespace fmres::live
