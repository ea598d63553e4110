// The live view as text: a pure function from a snapshot of the machine to the lines a terminal
// shows, so that what the user sees can be checked without a terminal. Plain text with '\n'
// between lines; redraw_changes() turns it into the cursor movements that redraw a screen.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "live/engine.h"
#include "live/snapshot.h"

namespace fmres::live {

struct ViewHeader {
  std::string_view title = {};     // the song, as the user named it
  std::string_view emulator = {};  // the synthesis backend's name
  int song_number = 1;             // which song of a list (from 1) ...
  int song_count = 1;              // ... of how many
};

// Appends the view of `s` to `out` (cleared first). Reusing one string between frames keeps the
// refresh free of allocations once it has grown to size.
void render_view(const LiveSnapshot& s, const ViewHeader& header, std::string& out);
std::string render_view(const LiveSnapshot& s, const ViewHeader& header);

// The view in one line, for a terminal too small for the whole view or one that cannot move
// the cursor: the song, its state and the elapsed time.
void render_status_line(const LiveSnapshot& s, const ViewHeader& header, std::string& out);

// Appends to `out` what turns the lines on the screen (`shown`, one per row from the top) into
// `view`, each line cut to `width` columns: only the rows that differ are rewritten, and rows
// the new view no longer uses are erased. `shown` becomes the new view's lines.
void redraw_changes(std::string_view view, int width, std::vector<std::string>& shown,
                    std::string& out);

// "C4", "F#2", ... for a driver note number (MIDI note - 12; MIDI 60 is C4).
std::string note_name(int driver_note);

// Quarter notes per minute for the tempo in `s`, or nothing while no song sets the pace (stopped,
// SMPTE time, no division).
std::optional<double> tempo_bpm(const LiveSnapshot& s);

// The command a key asks for: space mute, l loop, s stop, r restart, q or Ctrl-C quit.
std::optional<LiveCommand> command_for_key(char key);

// Moving through a list of songs: n the next, p the previous.
enum class SongStep : uint8_t { kNext, kPrevious };
std::optional<SongStep> song_step_for_key(char key);

// The keys, as the view's last line and `play --help` list them.
inline constexpr std::string_view kKeysHelp =
    "space mute  l loop  s stop  r restart  n next  p previous  q quit";

}  // namespace fmres::live
