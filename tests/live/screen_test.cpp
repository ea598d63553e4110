// What the screen writes: only the rows that changed, cut to the terminal's width; one status
// line where the view does not fit or cannot be drawn; the mode chosen from what the descriptors
// are; and the keys that move through a list of songs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live/live_screen.h"
#include "live/terminal_view.h"

namespace fmres::live {
namespace {

// Drives the screen's pure functions with fixed inputs and compares exact text or choices, so no
// real terminal is needed. Redrawing is table-driven: each row gives the lines already shown, a
// new view and a width, then the bytes expected and the lines remembered afterwards. That
// remembered list is state the caller carries from one redraw to the next, and it must match what
// the terminal holds. The remaining tests cover the one-line status, the song list and its keys,
// and the choice between full view, status line and plain lines.
struct RedrawCase {
  const char* name;
  std::vector<std::string> shown;  // on the screen before
  const char* view;
  int width;
  const char* written;
  std::vector<std::string> shown_after;
};

class RedrawChanges : public testing::TestWithParam<RedrawCase> {};

// The output starts with "kept " to show that redraw_changes appends to the caller's buffer, while
// the list of shown rows is updated in place.
TEST_P(RedrawChanges, RewritesOnlyTheRowsThatDiffer) {
  const RedrawCase& c = GetParam();
  std::vector<std::string> shown = c.shown;
  std::string out = "kept ";
  redraw_changes(c.view, c.width, shown, out);
  EXPECT_EQ(out, std::string("kept ") + c.written);
  EXPECT_EQ(shown, c.shown_after);
}

// Rows are addressed from 1, so a change in the second row begins with ESC[2;1H, and ESC[K wipes
// what an older, longer row left behind. When the view shrinks from three rows to one, the cursor
// goes to row 2 and ESC[J clears from there down. Rows are compared after cutting: "abcdXY" at
// width 4 becomes "abcd", equals the remembered row and writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedrawChanges,
    testing::Values(
        RedrawCase{
            "FirstFrame", {}, "ab\ncd\n", 80, "\x1b[1;1Hab\x1b[K\x1b[2;1Hcd\x1b[K", {"ab", "cd"}},
        RedrawCase{"NothingChangedWritesNothing", {"ab", "cd"}, "ab\ncd\n", 80, "", {"ab", "cd"}},
        RedrawCase{"OneRowChanged",
                   {"ab", "cd", "ef"},
                   "ab\nxy\nef\n",
                   80,
                   "\x1b[2;1Hxy\x1b[K",
                   {"ab", "xy", "ef"}},
        RedrawCase{
            "FewerRowsEraseTheRest", {"ab", "cd", "ef"}, "ab\n", 80, "\x1b[2;1H\x1b[J", {"ab"}},
        RedrawCase{"CutToTheWidth", {}, "abcdef\n", 4, "\x1b[1;1Habcd\x1b[K", {"abcd"}},
        RedrawCase{"CutRowThatStillMatchesIsKept", {"abcd"}, "abcdXY\n", 4, "", {"abcd"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

LiveSnapshot playing() {
  LiveSnapshot s;
  s.playing = true;
  s.sample_rate = 1'000;
  s.song_frames = 75'300;  // 1:15.3
  return s;
}

// The same string is passed to both calls and the second result holds nothing of the first, so
// render_status_line replaces its contents. Without a song count there is no "[2/5]" prefix.
TEST(StatusLine, StateAndTimeComeBeforeTheTitle) {
  std::string line;
  render_status_line(playing(), {.title = "a.mid", .emulator = "nuked"}, line);
  EXPECT_EQ(line, "playing 1:15.3  a.mid");
  LiveSnapshot s = playing();
  s.looping = true;
  s.muted = true;
  s.play_throughs = 3;
  render_status_line(s, {.title = "b.mid", .song_number = 2, .song_count = 5}, line);
  EXPECT_EQ(line, "[2/5] playing 1:15.3  loop on  muted  played 3x  b.mid");
}

TEST(View, NamesTheSongOfAList) {
  const std::string one = render_view(playing(), {.title = "a.mid"});
  EXPECT_EQ(one.find("song 1 of 1"), std::string::npos) << "a single song needs no number";
  const std::string listed =
      render_view(playing(), {.title = "a.mid", .song_number = 2, .song_count = 3});
  EXPECT_NE(listed.find("song 2 of 3"), std::string::npos) << listed;
  EXPECT_NE(listed.find(kKeysHelp), std::string::npos) << "the keys are listed";
}

// Song steps and song commands are looked up separately, so a key that belongs to one lookup must
// give nullopt in the other, as 'q' and 'n' do here.
TEST(View, KeysMoveThroughTheSongs) {
  EXPECT_EQ(song_step_for_key('n'), SongStep::kNext);
  EXPECT_EQ(song_step_for_key('N'), SongStep::kNext);
  EXPECT_EQ(song_step_for_key('p'), SongStep::kPrevious);
  EXPECT_EQ(song_step_for_key('P'), SongStep::kPrevious);
  EXPECT_EQ(song_step_for_key('q'), std::nullopt);
  EXPECT_EQ(command_for_key('n'), std::nullopt) << "n and p are the session's, not the song's";
}

struct ModeCase {
  TerminalFacts facts;
  ScreenMode mode;
};

// The first three facts are input, output and error. The full view needs all three plus a usable
// TERM; one of output or error is enough for the status line, and with neither only plain lines
// remain.
TEST(ScreenMode, ChosenFromTheDescriptorsAndTerm) {
  const std::vector<ModeCase> cases = {
      {{true, true, true, "xterm"}, ScreenMode::kView},
      {{true, true, true, "dumb"}, ScreenMode::kStatusLine},
      {{true, true, true, ""}, ScreenMode::kStatusLine},
      {{false, true, true, "xterm"}, ScreenMode::kStatusLine},  // no keys: no full view
      {{true, false, true, "xterm"}, ScreenMode::kStatusLine},  // output to a file
      {{true, true, false, "xterm"}, ScreenMode::kStatusLine},  // errors to a file
      {{true, false, false, "xterm"}, ScreenMode::kLines},
      {{false, false, false, "xterm"}, ScreenMode::kLines},
  };
  for (const ModeCase& c : cases) {
    EXPECT_EQ(choose_screen_mode(c.facts), c.mode)
        << c.facts.input << c.facts.output << c.facts.error << " TERM=" << c.facts.term;
  }
}

// Arguments are the terminal's rows and columns, then the rows and columns needed. An exact fit
// counts, and one row or one column less fails.
TEST(ScreenMode, ViewFitsTheTerminal) {
  EXPECT_TRUE(view_fits(24, 80, 17, 64));
  EXPECT_TRUE(view_fits(17, 64, 17, 64));
  EXPECT_FALSE(view_fits(16, 80, 17, 64));
  EXPECT_FALSE(view_fits(24, 63, 17, 64));
  EXPECT_TRUE(view_fits(0, 0, 17, 64)) << "a terminal that gives no size";
}

}  // namespace
}  // namespace fmres::live
