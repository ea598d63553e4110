#include "live/terminal_view.h"

#include <fmt/format.h>

#include <array>
#include <iterator>

#include "platform/clock.h"

namespace fmres::live {

namespace {

constexpr double kPitHz =
    static_cast<double>(platform::kMasterHz) / static_cast<double>(platform::kTicksPerPitClock);
constexpr int kBarWidth = 16;
constexpr int kFirstDrum = 6;
constexpr std::array<std::string_view, 5> kDrumNames = {"bass drum", "snare", "tom-tom", "cymbal",
                                                        "hi-hat"};
constexpr std::array<std::string_view, 12> kNoteNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                         "F#", "G",  "G#", "A",  "A#", "B"};
constexpr char kCtrlC = 0x03;

bool smpte(uint16_t division) {
  return (division & 0x8000) != 0;
}

// Seconds of one timer period of `divisor` PIT clocks (0 = 65536).
double period_seconds(uint16_t divisor) {
  return (divisor == 0 ? 65536.0 : divisor) / kPitHz;
}

void append_status(const LiveSnapshot& s, std::string& out) {
  auto it = std::back_inserter(out);
  const char* state = s.finished ? "finished" : (s.playing ? "playing" : "stopped");
  const uint64_t rate = s.sample_rate > 0 ? static_cast<uint64_t>(s.sample_rate) : 1;
  const uint64_t tenths = s.frames_played * 10 / rate;
  fmt::format_to(it, "{:<9} {:<9} {:<9} elapsed {}:{:02}.{}", state,
                 s.looping ? "loop on" : "loop off", s.muted ? "muted" : "sound on", tenths / 600,
                 tenths / 10 % 60, tenths % 10);
  if (s.play_throughs > 0) fmt::format_to(it, "  played {}x", s.play_throughs);
  if (s.underrun_frames > 0) {
    fmt::format_to(it, "  dropouts {} ms", s.underrun_frames * 1000 / rate);
  }
  out += '\n';
}

void append_timing(const LiveSnapshot& s, std::string& out) {
  auto it = std::back_inserter(out);
  fmt::format_to(it, "mode {}, {} voices   ", s.percussive ? "percussive" : "melodic",
                 s.voice_count);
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
  const int filled = (voice.volume * kBarWidth + 63) / 127;
  out.append(static_cast<size_t>(filled), '#');
  out.append(static_cast<size_t>(kBarWidth - filled), '.');
  const double semitones = (static_cast<int>(voice.bend) - 0x2000) * s.pitch_range / 8192.0;
  fmt::format_to(it, " {:>3}  {:+.2f}\n", voice.volume, semitones);
}

}  // namespace

std::string note_name(int driver_note) {
  const int midi = driver_note + 12;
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
  fmt::format_to(std::back_inserter(out), "fmres play  {}  ({}, {} Hz)\n", header.title,
                 header.emulator, s.sample_rate);
  append_status(s, out);
  append_timing(s, out);
  out += "\nvoice          note key  volume               bend\n";
  for (int v = 0; v < s.voice_count && v < LiveSnapshot::kMaxVoices; ++v) append_voice(s, v, out);
  out += "\nspace mute   l loop   s stop   r restart   q quit\n";
}

std::string render_view(const LiveSnapshot& s, const ViewHeader& header) {
  std::string out;
  render_view(s, header, out);
  return out;
}

void frame_for_terminal(std::string_view view, std::string& out) {
  out.clear();
  out += "\x1b[H";
  for (const char c : view) {
    if (c == '\n') out += "\x1b[K";
    out += c;
  }
  out += "\x1b[J";
}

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

}  // namespace fmres::live
