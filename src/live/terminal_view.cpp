/*
 * Turns a LiveSnapshot into terminal text, either the full multi-line view or a single status
 * line, and maps key bytes to commands and song steps. The text functions read only the snapshot
 * and the header passed in, and keep no state between calls. The full view is built as status,
 * timing and one row per voice, all appended to one string. redraw_changes() then compares that
 * string with the rows the caller remembers in `shown` and emits escape sequences for the
 * differences, so `shown` must keep matching the real screen.
 */
#include "live/terminal_view.h"

#include <fmt/format.h>

#include <array>
#include <iterator>

#include "platform/devices/clock.h"
#include "service_api/driver_limits.h"

namespace fmres::live {

namespace {

constexpr double kPitHz =
    static_cast<double>(platform::kMasterHz) / static_cast<double>(platform::kTicksPerPitClock);
constexpr int kBarWidth = 16;
constexpr int kFirstDrum = limits::kFirstDrumVoice;
constexpr std::array<std::string_view, 5> kDrumNames = {"bass drum", "snare", "tom-tom", "cymbal",
                                                        "hi-hat"};
constexpr std::array<std::string_view, 12> kNoteNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                         "F#", "G",  "G#", "A",  "A#", "B"};
// With the terminal in raw mode Ctrl-C arrives as this byte instead of raising SIGINT.
constexpr char kCtrlC = 0x03;

bool smpte(uint16_t division) {
  return (division & 0x8000) != 0;
}

// Seconds of one timer period of `divisor` PIT clocks (0 = 65536).
double period_seconds(uint16_t divisor) {
  // A 16-bit divisor cannot hold 65536, so 0 stands for it; taken literally, 0 would give a zero
  // period and a division by zero in the tempo.
  return (divisor == 0 ? 65536.0 : divisor) / kPitHz;
}

const char* state_name(const LiveSnapshot& s) {
  return s.finished ? "finished" : (s.playing ? "playing" : "stopped");
}

void append_elapsed(const LiveSnapshot& s, std::string& out) {
  // A rate of 0 or less becomes 1, so the division below is always defined. At 44100 Hz, 3307500
  // frames are 750 tenths, printed as "1:15.0"; fractions of a tenth are dropped.
  const uint64_t rate = s.sample_rate > 0 ? static_cast<uint64_t>(s.sample_rate) : 1;
  const uint64_t tenths = s.song_frames * 10 / rate;
  fmt::format_to(std::back_inserter(out), "{}:{:02}.{}", tenths / 600, tenths / 10 % 60,
                 tenths % 10);
}

void append_status(const LiveSnapshot& s, std::string& out) {
  // `it` refers to the string itself, not to a position in it, so it stays usable and in order
  // when other code appends to `out` in between.
  auto it = std::back_inserter(out);
  const uint64_t rate = s.sample_rate > 0 ? static_cast<uint64_t>(s.sample_rate) : 1;
  fmt::format_to(it, "{:<9} {:<9} {:<9} elapsed ", state_name(s),
                 s.looping ? "loop on" : "loop off", s.muted ? "muted" : "sound on");
  append_elapsed(s, out);
  if (s.play_throughs > 0) fmt::format_to(it, "  played {}x", s.play_throughs);
  // Whole milliseconds, rounded down: at 44100 Hz, 1 to 44 lost frames show as "0 ms".
  if (s.underrun_frames > 0) {
    fmt::format_to(it, "  dropouts {} ms", s.underrun_frames * 1000 / rate);
  }
  out += '\n';
}

void append_timing(const LiveSnapshot& s, std::string& out) {
  auto it = std::back_inserter(out);
  fmt::format_to(it, "mode {}, {} voices   ", s.percussive ? "percussive" : "melodic",
                 s.voice_count);
  // tempo_bpm() gives nothing for a stopped song, a zero division or SMPTE time; of these, only
  // SMPTE time while playing still has a rate to show.
  if (const auto bpm = tempo_bpm(s)) {
    fmt::format_to(it, "tempo {:.1f} bpm   ", *bpm);
  } else if (s.playing && smpte(s.ticks_per_quarter)) {
    fmt::format_to(it, "tempo {:.0f} ticks/s   ",
                   1.0 / (period_seconds(s.timer_divisor) * s.interrupts_per_tick));
  } else {
    out += "tempo -   ";
  }
  if (s.ticks_per_quarter != 0 && !smpte(s.ticks_per_quarter)) {
    fmt::format_to(it, "position {:.2f} quarters (tick {})",
                   static_cast<double>(s.tick) / s.ticks_per_quarter, s.tick);
  } else {
    fmt::format_to(it, "position tick {}", s.tick);
  }
  out += '\n';
}

void append_voice(const LiveSnapshot& s, int v, std::string& out) {
  const VoiceSnapshot& voice = s.voices[static_cast<size_t>(v)];
  auto it = std::back_inserter(out);
  const bool drum = s.percussive && v >= kFirstDrum;
  fmt::format_to(it, "{:>3} {:<10}", v + 1,
                 drum ? kDrumNames[static_cast<size_t>(v - kFirstDrum)] : std::string_view{});
  fmt::format_to(it, "{:<5}{:<5}", note_name(voice.note), voice.key_on ? "on" : "-");
  // Adding half the maximum rounds to the nearest cell: with a maximum of 127, volume 3 fills none
  // and volume 4 fills one. The volume must not exceed the maximum, or the count of dots below
  // would go negative before its cast.
  const int filled = (voice.volume * kBarWidth + limits::kMaxVolume / 2) / limits::kMaxVolume;
  out.append(static_cast<size_t>(filled), '#');
  out.append(static_cast<size_t>(kBarWidth - filled), '.');
  // The distance from the centre is scaled by the range: 4096 above it with a range of 2 semitones
  // gives +1.00.
  const double semitones =
      (static_cast<int>(voice.bend) - limits::kNoPitchBend) * s.pitch_range / 8192.0;
  fmt::format_to(it, " {:>3}  {:+.2f}\n", voice.volume, semitones);
}

}  // namespace

std::string note_name(int driver_note) {
  const int midi = driver_note + 12;
  // Division in C++ rounds toward zero, so negative notes are shifted by 11 to round down: MIDI -1
  // gives octave -2, and the pitch below wraps to 11, hence "B-2".
  const int octave = (midi >= 0 ? midi / 12 : (midi - 11) / 12) - 1;
  const int pitch = ((midi % 12) + 12) % 12;
  return fmt::format("{}{}", kNoteNames[static_cast<size_t>(pitch)], octave);
}

std::optional<double> tempo_bpm(const LiveSnapshot& s) {
  if (!s.playing || s.ticks_per_quarter == 0 || smpte(s.ticks_per_quarter)) return std::nullopt;
  const double quarter = period_seconds(s.timer_divisor) * s.interrupts_per_tick *
                         static_cast<double>(s.ticks_per_quarter);
  return 60.0 / quarter;
}

void render_view(const LiveSnapshot& s, const ViewHeader& header, std::string& out) {
  out.clear();
  fmt::format_to(std::back_inserter(out), "fmres play  {}  ({}, {} Hz)", header.title,
                 header.emulator, s.sample_rate);
  if (header.song_count > 1) {
    fmt::format_to(std::back_inserter(out), "  song {} of {}", header.song_number,
                   header.song_count);
  }
  out += '\n';
  append_status(s, out);
  append_timing(s, out);
  out += "\nvoice          note key  volume               bend\n";
  // The second bound keeps the index inside `voices` whatever count the snapshot carries.
  for (int v = 0; v < s.voice_count && v < LiveSnapshot::kMaxVoices; ++v) append_voice(s, v, out);
  out += '\n';
  out += kKeysHelp;
  out += '\n';
}

void render_status_line(const LiveSnapshot& s, const ViewHeader& header, std::string& out) {
  out.clear();
  auto it = std::back_inserter(out);
  // The state and the time first: on a narrow terminal the title is what gets cut.
  if (header.song_count > 1) fmt::format_to(it, "[{}/{}] ", header.song_number, header.song_count);
  fmt::format_to(it, "{} ", state_name(s));
  append_elapsed(s, out);
  if (s.looping) out += "  loop on";
  if (s.muted) out += "  muted";
  // Shown from the second play-through on, while the full view shows the count from the first.
  if (s.play_throughs > 1) fmt::format_to(it, "  played {}x", s.play_throughs);
  fmt::format_to(it, "  {}", header.title);
}

// `out` is appended to, not cleared. An empty `shown` makes every row be written, so the caller
// must empty it whenever the screen is cleared or overwritten by other means. Rows are not limited
// to the terminal's height.
void redraw_changes(std::string_view view, int width, std::vector<std::string>& shown,
                    std::string& out) {
  const auto columns = static_cast<size_t>(width > 0 ? width : 0);
  size_t row = 0;
  while (!view.empty()) {
    const size_t end = view.find('\n');
    std::string_view line = view.substr(0, end);
    view = end == std::string_view::npos ? std::string_view{} : view.substr(end + 1);
    // Cut, never wrapped: a wrapped line would push every row below it down.
    if (line.size() > columns) line = line.substr(0, columns);
    if (row >= shown.size() || shown[row] != line) {
      // Terminal rows count from 1, `row` from 0.
      fmt::format_to(std::back_inserter(out), "\x1b[{};1H", row + 1);
      out += line;
      // Erases what is left of a longer old line to the right of the new one.
      out += "\x1b[K";
      if (row < shown.size()) {
        shown[row] = line;
      } else {
        // Rows are visited in order, so `row` equals shown.size() here and the new line lands at
        // its own index.
        shown.emplace_back(line);
      }
    }
    ++row;
  }
  // Going from 11 voices to 9 shrinks the view from 18 rows to 16: the cursor moves to row 17 and
  // everything from there down is erased.
  if (row < shown.size()) {
    fmt::format_to(std::back_inserter(out), "\x1b[{};1H\x1b[J", row + 1);
    shown.resize(row);
  }
}

std::string render_view(const LiveSnapshot& s, const ViewHeader& header) {
  std::string out;
  render_view(s, header, out);
  return out;
}

// Keys for moving between songs yield nothing here; song_step_for_key() handles them, and no key
// belongs to both.
std::optional<LiveCommand> command_for_key(char key) {
  switch (key) {
    case ' ':
      return LiveCommand::kToggleMute;
    case 'l':
    case 'L':
      return LiveCommand::kToggleLooping;
    case 's':
    case 'S':
      return LiveCommand::kStop;
    case 'r':
    case 'R':
      return LiveCommand::kRestart;
    case 'q':
    case 'Q':
    case kCtrlC:
      return LiveCommand::kQuit;
    default:
      return std::nullopt;
  }
}

std::optional<SongStep> song_step_for_key(char key) {
  switch (key) {
    case 'n':
    case 'N':
      return SongStep::kNext;
    case 'p':
    case 'P':
      return SongStep::kPrevious;
    default:
      return std::nullopt;
  }
}

}  // namespace fmres::live
