// The live view as a pure function of a snapshot, the tempo it derives, note names and keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "live/terminal_view.h"

namespace fmres::live {
namespace {

using testing::HasSubstr;
using testing::Not;

// A song at 120 bpm: 96 ticks a quarter, each tick one period of 6214 PIT clocks (~5.2 ms).
LiveSnapshot playing_snapshot() {
  // The base state that the cases start from. frames_played is 80 s while song_frames is 75.3 s,
  // so the expected "elapsed 1:15.3" shows that the elapsed time comes from song_frames. Tick 240
  // at 96 ticks a quarter is the expected 2.50 quarters.
  LiveSnapshot s;
  s.playing = true;
  s.ticks_per_quarter = 96;
  s.timer_divisor = 6214;
  s.interrupts_per_tick = 1;
  s.tick = 240;
  s.pitch_range = 2;
  s.sample_rate = 44'100;
  s.frames_played = 44'100 * 80;
  s.song_frames = 44'100 * 75 + 4'410 * 3;  // 1:15.3
  // A bend of 0x2000 is centred. 0x3000 lies 0x1000 above it, half of the upward span, so with a
  // pitch_range of 2 it reads +1.00. Voice 2 keeps its note while its key is off, so the view must
  // still name it C#3.
  s.voices[0] = {.note = 48, .key_on = true, .volume = 127, .bend = 0x3000};
  s.voices[1] = {.note = 37, .key_on = false, .volume = 0, .bend = 0x2000};
  return s;
}

// Splits at newlines without keeping them. Text after the last newline is dropped, so an
// unterminated last line would go uncounted.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

// One change to the playing snapshot, with the text the view must and must not contain afterwards.
// adjust is a plain function pointer, so the lambdas given for it cannot capture anything.
struct ViewCase {
  const char* name;
  void (*adjust)(LiveSnapshot&);
  std::vector<std::string> shown;
  std::vector<std::string> not_shown;
};

class ViewOfSnapshot : public testing::TestWithParam<ViewCase> {};

TEST_P(ViewOfSnapshot, ShowsTheMachineState) {
  LiveSnapshot s = playing_snapshot();
  // Each case adjusts its own fresh snapshot, so whatever it leaves alone keeps the playing values
  // and no case affects another.
  GetParam().adjust(s);
  const std::string view = render_view(s, {.title = "song.mid", .emulator = "nuked"});
  for (const auto& text : GetParam().shown) EXPECT_THAT(view, HasSubstr(text)) << view;
  for (const auto& text : GetParam().not_shown) EXPECT_THAT(view, Not(HasSubstr(text))) << view;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ViewOfSnapshot,
    testing::Values(
        ViewCase{
            "Playing",
            [](LiveSnapshot&) {},
            {"song.mid", "nuked, 44100 Hz", "playing", "loop off", "sound on", "elapsed 1:15.3",
             "mode melodic, 9 voices", "tempo 120.0 bpm", "position 2.50 quarters (tick 240)",
             // voice 1: C4 held at full volume, bent half way up a 2-semitone range
             "  1           C4   on   ################ 127  +1.00",
             "  2           C#3  -    ................   0  +0.00"},
            {"muted", "bass drum", "dropouts", "played"}},
        ViewCase{"MutedAndLooping",
                 [](LiveSnapshot& s) {
                   s.muted = true;
                   s.looping = true;
                   // The count has to be set for "played 2x" to appear. The Playing case leaves it
                   // alone and requires that "played" is absent.
                   s.play_throughs = 2;
                 },
                 {"muted", "loop on", "played 2x"},
                 {"sound on", "loop off"}},
        ViewCase{"StoppedHasNoTempo",
                 [](LiveSnapshot& s) { s.playing = false; },
                 {"stopped", "tempo -"},
                 {"bpm", "playing"}},
        ViewCase{"FinishedWins",
                 [](LiveSnapshot& s) {
                   // With playing off, this state would also qualify as stopped. Setting finished
                   // as well checks which of the two words takes precedence.
                   s.playing = false;
                   s.finished = true;
                 },
                 {"finished"},
                 {"stopped"}},
        ViewCase{"PercussiveNamesTheDrums",
                 [](LiveSnapshot& s) {
                   s.percussive = true;
                   // The mode flag and the voice count are set together, since the snapshot holds
                   // them as separate fields and the mode line shows both.
                   s.voice_count = 11;
                   // Index 8 is the row numbered 9. Note 24 is C2, volume 64 of 127 fills 8 of the
                   // 16 bar cells, and a bend of 0 is the bottom of the range, a full 2 semitones
                   // down.
                   s.voices[8] = {.note = 24, .key_on = true, .volume = 64, .bend = 0};
                 },
                 {"mode percussive, 11 voices", "  7 bass drum", " 10 cymbal", " 11 hi-hat",
                  "  9 tom-tom   C2   on   ########........  64  -2.00"},
                 {}},
        ViewCase{"SmpteCountsTicksPerSecond",
                 [](LiveSnapshot& s) {
                   s.ticks_per_quarter = 0xE728;  // -25 frames/s, 40 ticks a frame
                   // Agrees with the division above: 25 * 40 is 1000 ticks a second, and 14318180
                   // / 12 / 1193 is about 1000.15, shown as 1000.
                   s.timer_divisor = 1193;        // 1 ms
                   s.tick = 17;
                 },
                 {"tempo 1000 ticks/s", "position tick 17"},
                 {"bpm", "quarters"}},
        ViewCase{"Dropouts",
                 [](LiveSnapshot& s) { s.underrun_frames = 4'410; },
                 {"dropouts 100 ms"},
                 {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(View, OneLinePerVoiceOfTheMode) {
  LiveSnapshot s = playing_snapshot();
  const auto melodic = lines_of(render_view(s, {}));
  s.percussive = true;
  s.voice_count = 11;
  const auto percussive = lines_of(render_view(s, {}));
  // Going from 9 to 11 voices may add just two lines, so the rest of the view must take the same
  // number of lines in both modes.
  EXPECT_EQ(percussive.size(), melodic.size() + 2);
  for (const auto& line : percussive) EXPECT_LE(line.size(), 80u) << line;
}

TEST(View, TempoFollowsDivisorTicksAndDivision) {
  struct Case {
    uint16_t divisor, interrupts_per_tick, ticks_per_quarter;
    double bpm;
  };
  // Worked out by hand with the PIT at 14318180 / 12 Hz: a quarter lasts
  // divisor * interrupts_per_tick * ticks_per_quarter PIT clocks, so 6214 * 96 clocks is
  // 0.49996 s (120.009 bpm), one period of 65536 is 54.93 ms (1092.39 bpm), and 50000 * 3 * 480
  // clocks is 60.34 s (0.994 bpm).
  for (const Case& c :
       {Case{6214, 1, 96, 120.00942093123055}, Case{0, 1, 1, 1092.3904418945312},  // 0 is 65536
        Case{50000, 3, 480, 0.9943180555555555}}) {
    LiveSnapshot s;
    s.playing = true;
    s.timer_divisor = c.divisor;
    s.interrupts_per_tick = c.interrupts_per_tick;
    s.ticks_per_quarter = c.ticks_per_quarter;
    const auto bpm = tempo_bpm(s);
    ASSERT_TRUE(bpm.has_value()) << c.divisor;
    // The tolerance is relative, so the slow tempo near 1 bpm is held to the same precision as the
    // one above 1000.
    EXPECT_NEAR(*bpm, c.bpm, 1e-9 * c.bpm) << c.divisor;
  }
  LiveSnapshot none;
  // Playing is switched on so that a stopped song cannot be the reason for the missing tempo.
  none.playing = true;
  EXPECT_FALSE(tempo_bpm(none).has_value()) << "no division yet";
}

TEST(View, NoteNames) {
  // The octave is the note divided by 12, rounded down, so 48 is C4 and 127 = 10 * 12 + 7 is G10.
  // The negative notes guard the rounding: division that truncates toward zero would put -1 in
  // octave 0 instead of giving B-1.
  const std::vector<std::pair<int, std::string>> cases = {
      {48, "C4"}, {57, "A4"}, {0, "C0"}, {1, "C#0"}, {-1, "B-1"}, {-12, "C-1"}, {127, "G10"}};
  for (const auto& [note, name] : cases) EXPECT_EQ(note_name(note), name) << note;
}

TEST(View, KeysMapToCommands) {
  // Byte 0x03 is what Ctrl-C sends when the terminal passes it through as input, so it has to quit
  // like q. Escape, 0x1b, also begins the sequences sent by arrow keys, and it maps to no command.
  const std::vector<std::pair<char, std::optional<LiveCommand>>> cases = {
      {' ', LiveCommand::kToggleMute},
      {'l', LiveCommand::kToggleLooping},
      {'s', LiveCommand::kStop},
      {'r', LiveCommand::kRestart},
      {'q', LiveCommand::kQuit},
      {'\x03', LiveCommand::kQuit},
      {'Q', LiveCommand::kQuit},
      {'x', std::nullopt},
      {'\n', std::nullopt},
      {'\x1b', std::nullopt}};
  // The key is printed as a number because several of these characters are invisible in a failure
  // message.
  for (const auto& [key, command] : cases) EXPECT_EQ(command_for_key(key), command) << int{key};
}

}  // namespace
}  // namespace fmres::live
