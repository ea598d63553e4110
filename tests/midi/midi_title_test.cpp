// The song title read from a MIDI file's first track, for the tags of audio files.
#include "midi/midi_title.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace fmres::midi {
namespace {

// A format-1 file whose first track holds `events` (delta times included) and no end of track.
std::vector<uint8_t> song_with_track(const std::vector<uint8_t>& events) {
  // The track length is written into the lowest of its four bytes, so events must stay below 256
  // bytes. It matches the bytes really present, which means a name that claims more runs past both
  // the chunk and the file.
  std::vector<uint8_t> file = {
      'M', 'T', 'h', 'd', 0,   0,   0,   6, 0, 1, 0,
      1,   0,   96,  'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(events.size())};
  file.insert(file.end(), events.begin(), events.end());
  return file;
}

// The description also supplies the test's name, so descriptions must still differ once their
// punctuation and spaces are replaced.
struct TitleCase {
  const char* what;
  std::vector<uint8_t> events;
  std::optional<std::string> title;
};

class MidiTitleTest : public testing::TestWithParam<TitleCase> {};

TEST_P(MidiTitleTest, FindsTheFirstTrackName) {
  EXPECT_EQ(midi_song_title(song_with_track(GetParam().events)), GetParam().title);
}

// In the second case the title is reached only if each event is stepped over by its exact size:
// 10, 60, 0 reuses status 0x90, 0xC0 takes one data byte, and 0xF0 skips the 2 bytes it declares.
// The padding case loses both a space and a zero byte, and the cut name claims 9 bytes but yields
// the 2 that exist.
INSTANTIATE_TEST_SUITE_P(
    Files, MidiTitleTest,
    testing::Values(
        TitleCase{"a name first", {0, 0xFF, 0x03, 4, 'S', 'o', 'n', 'g'}, "Song"},
        TitleCase{"after a tempo, notes in running status and a sysex",
                  {0,    0xFF, 0x51, 3,    7, 0xA1, 0x20, 0, 0x90, 60,   100, 10,  60,  0,  0,
                   0xC0, 5,    0,    0xF0, 2, 0x7E, 0xF7, 0, 0xFF, 0x03, 3,   'T', 'w', 'o'},
                  "Two"},
        TitleCase{"padding trimmed", {0, 0xFF, 0x03, 4, 'A', 'b', ' ', 0}, "Ab"},
        TitleCase{"an empty name", {0, 0xFF, 0x03, 0}, std::nullopt},
        TitleCase{"none before the end of track",
                  {0, 0xFF, 0x2F, 0, 0, 0xFF, 0x03, 1, 'X'},
                  std::nullopt},
        TitleCase{"a name cut by the end of the file", {0, 0xFF, 0x03, 9, 'C', 'u'}, "Cu"}),
    [](const testing::TestParamInfo<TitleCase>& param) {
      std::string name = param.param.what;
      // Test names may hold only letters, digits and underscores, so "a name first" becomes
      // a_name_first. The cast matters because isalnum is undefined for negative char values.
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(MidiTitle, NotAMidiFileHasNone) {
  EXPECT_EQ(midi_song_title(std::vector<uint8_t>{'R', 'I', 'F', 'F'}), std::nullopt);
  // With no bytes at all, even the check of the file's opening letters has nothing to read.
  EXPECT_EQ(midi_song_title({}), std::nullopt);
}

}  // namespace
}  // namespace fmres::midi
