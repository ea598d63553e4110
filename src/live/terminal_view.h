// The live view as text: a pure function from a snapshot of the machine to the lines a terminal
// shows, so that what the user sees can be checked without a terminal. Plain text with '\n'
// between lines; frame_for_terminal() adds the cursor movements that redraw it in place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "live/engine.h"
#include "live/snapshot.h"

namespace fmres::live {

struct ViewHeader {
  std::string_view title;     // the song, as the user named it
  std::string_view emulator;  // the synthesis backend's name
};

// Appends the view of `s` to `out` (cleared first). Reusing one string between frames keeps the
// refresh free of allocations once it has grown to size.
void render_view(const LiveSnapshot& s, const ViewHeader& header, std::string& out);
std::string render_view(const LiveSnapshot& s, const ViewHeader& header);

// `view` redrawn over the previous frame: from the top left, each line cleared to its end, and
// whatever the previous frame left below erased.
void frame_for_terminal(std::string_view view, std::string& out);

// "C4", "F#2", ... for a driver note number (MIDI note - 12; MIDI 60 is C4).
std::string note_name(int driver_note);

// Quarter notes per minute for the tempo in `s`, or nothing while no song sets the pace (stopped,
// SMPTE time, no division).
std::optional<double> tempo_bpm(const LiveSnapshot& s);

// The command a key asks for: space mute, l loop, s stop, r restart, q or Ctrl-C quit.
std::optional<LiveCommand> command_for_key(char key);

}  // namespace fmres::live
