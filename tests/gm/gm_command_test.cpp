// The General MIDI side of the fmres command as a user meets it: `convert`, `--gm` on render, the
// summary line, the hint of `info`, and exit status 2 for every kind of bad input.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "gm_fixture.h"
#include "midi/midi_info.h"
#include "support/fmres_command.h"
#include "support/smf_builder.h"
#include "support/temp_dir_fixture.h"

namespace fmres::gm {
namespace {

using namespace fmres::testing;

namespace fs = std::filesystem;

using Result = testing::CommandResult;
using testing::read_text;

class GmCommand : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    binary_ = fs::path(FMRES_BINARY_DIR) / "fmres";
    if (!fs::exists(binary_)) GTEST_SKIP() << "the fmres binary is not built at " << binary_;
    // A bank of one timbre (every melodic program plays it; no drums) and a GM song with two
    // instruments, three-note chords and four drum hits.
    bank_ = dir_ / "one.tmb";
    Bytes words;
    for (const uint16_t w : named_timbre(7)) {
      words.push_back(static_cast<uint8_t>(w));
      words.push_back(static_cast<uint8_t>(w >> 8));
    }
    fmres::testing::write_file(bank_, words);
    GmSong song;
    song.program(0, 0, 19).program(0, 1, 33);
    for (uint8_t i = 0; i < 3; ++i) song.note(0, 96, 0, static_cast<uint8_t>(60 + 4 * i));
    song.note(0, 192, 1, 36);
    for (uint32_t t = 0; t < 4; ++t) song.note(48 * t, 10, 9, 42);
    song_ = dir_ / "gm.mid";
    fmres::testing::write_file(song_, song.build());
  }
  Result run(const std::string& arguments) { return testing::run_fmres(arguments, dir_); }

  fs::path binary_, bank_, song_;
};

// "-" is standard output: the file alone, its summary on standard error. A symlink as the output
// stays a link, and the file it leads to gets the conversion.
TEST_F(GmCommand, ConvertWritesToStandardOutputAndThroughASymlink) {
  const std::string convert = "convert " + song_.string() + " --bank " + bank_.string() + " -o ";
  const fs::path plain = dir_ / "plain.mid";
  ASSERT_EQ(run(convert + plain.string()).status, 0);
  const std::string expected = read_text(plain);

  const Result streamed = run(convert + "-");
  EXPECT_EQ(streamed.status, 0) << streamed.err;
  EXPECT_EQ(streamed.out, expected);
  EXPECT_NE(streamed.err.find("notes 8 in"), std::string::npos) << streamed.err;

  fs::create_directories(dir_ / "real");
  const fs::path link = dir_ / "link.mid";
  fs::create_symlink(fs::path("real") / "converted.mid", link);
  const Result linked = run(convert + link.string());
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_text(dir_ / "real" / "converted.mid"), expected);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), fs::directory_iterator{}), 1)
      << "no temporary file is left beside it";
}

TEST_F(GmCommand, ConvertWritesAFileTheDriverReadsAndPrintsItsSummary) {
  const fs::path out = dir_ / "out.mid";
  const Result r =
      run("convert " + song_.string() + " -o " + out.string() + " --bank " + bank_.string());
  ASSERT_EQ(r.status, 0) << r.err;
  // Four melodic notes play; the bank has no drums, so the four hits are dropped.
  // The summary is a message, on standard error as render --gm prints it.
  EXPECT_NE(r.err.find("notes 8 in, 4 out, 0 stolen, 4 dropped, peak polyphony 5"),
            std::string::npos)
      << r.err;
  std::ifstream in(out, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const midi::MidiInfo info = midi::inspect_midi(file);
  EXPECT_TRUE(info.errors.empty());
  EXPECT_TRUE(info.warnings.empty());
  EXPECT_EQ(info.format, 0);
  EXPECT_EQ(info.card.pitch_range, 1u);
  EXPECT_EQ(info.card.timbre, 4u);  // one timbre per voice: every program plays the same one
}

TEST_F(GmCommand, RenderWithGmConvertsFirstAndSaysSo) {
  const Result r = run("render --gm --emulator silent --bank " + bank_.string() + " " +
                       song_.string() + " --log " + (dir_ / "song.log").string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(song_.string() + ": notes 8 in, 4 out"), std::string::npos) << r.err;
  // The driver received the converted song: its voices 0-3 started notes (key-on writes to
  // 0xB0-0xB3), where the source would have played channel 0 on voice 0 only.
  std::istringstream log(read_text(dir_ / "song.log"));
  std::set<unsigned> keyed;
  std::string time, reg, value;
  while (log >> time >> reg >> value) {
    if (reg == "pit") continue;
    const unsigned long address = std::stoul(reg, nullptr, 16);
    const unsigned long data = std::stoul(value, nullptr, 16);
    if (address >= 0xB0 && address <= 0xB8 && (data & 0x20) != 0) {
      keyed.insert(static_cast<unsigned>(address - 0xB0));
    }
  }
  EXPECT_EQ(keyed, (std::set<unsigned>{0, 1, 2, 3}));
}

// The conversion measures its instruments on DOSBox's emulator, which keeps state for the whole
// process, as do MAME's and Ken Silverman's: a render with one of them that follows the conversion
// in the same command must still sound exactly as the converted file rendered alone.
TEST_F(GmCommand, RenderWithGmEqualsTheConvertedFileRenderedAlone) {
  const fs::path converted = dir_ / "converted.mid";
  ASSERT_EQ(
      run("convert " + song_.string() + " -o " + converted.string() + " --bank " + bank_.string())
          .status,
      0);
  for (const std::string emulator : {"woody", "mame", "ken"}) {
    SCOPED_TRACE(emulator);
    const fs::path together = dir_ / (emulator + "_gm.wav"), alone = dir_ / (emulator + ".wav");
    const Result a = run("render --gm --bank " + bank_.string() + " --emulator " + emulator + " " +
                         song_.string() + " -o " + together.string());
    ASSERT_EQ(a.status, 0) << a.err;
    const Result b =
        run("render --emulator " + emulator + " " + converted.string() + " -o " + alone.string());
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(read_text(together), read_text(alone));
  }
}

TEST_F(GmCommand, InfoSuggestsGmForGeneralMidiOnly) {
  const Result gm = run("info " + song_.string());
  ASSERT_EQ(gm.status, 0) << gm.err;
  EXPECT_NE(gm.out.find("looks like General MIDI (drums on channel 9, program changes on 2 "
                        "channels)"),
            std::string::npos)
      << gm.out;
  EXPECT_NE(gm.out.find("--gm"), std::string::npos);
  // A song made for the driver (it loads its timbres) gets no such note, and neither does the
  // converted song.
  const fs::path converted = dir_ / "converted.mid";
  ASSERT_EQ(
      run("convert " + song_.string() + " -o " + converted.string() + " --bank " + bank_.string())
          .status,
      0);
  const Result own = run("info " + converted.string());
  EXPECT_EQ(own.out.find("General MIDI"), std::string::npos) << own.out;
}

// Files the conversion must not take: one already made for the driver (it loads timbres with the
// card's events) and one whose conversion outgrows the song limit. convert, render --gm and
// play --gm refuse both with one message and exit status 2, and write nothing.
TEST_F(GmCommand, FilesForTheDriverAndConversionsOverTheSongLimitAreRefused) {
  const fs::path own = dir_ / "own.mid";
  TrackBuilder timbre_track;
  timbre_track.card(0, 1, {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                           15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28});
  timbre_track.event(0, {0x90, 60, 100}).event(96, {0x80, 0, 0}).end();
  fmres::testing::write_file(own, smf(0, 96, {timbre_track}));
  // Every note on a program of its own among 128, nine voices: each note loads a timbre (about
  // 45 bytes out for 11 in).
  const fs::path big = dir_ / "big.mid";
  TrackBuilder notes;
  for (uint32_t i = 0; i < 16'000; ++i) {
    notes.event(0, {0xC0, static_cast<uint8_t>(i % 128)});
    notes.event(0, {0x90, static_cast<uint8_t>(40 + i % 40), 100});
    notes.event(4, {0x80, static_cast<uint8_t>(40 + i % 40), 0});
  }
  fmres::testing::write_file(big, smf(0, 96, {notes.end()}));
  ASSERT_LT(fs::file_size(big), midi::kMidiMaxSongBytes);
  const std::string out = (dir_ / "out.mid").string(), wav = (dir_ / "out.wav").string();
  const std::string bank = " --bank " + bank_.string();
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"convert " + own.string() + " -o " + out + bank, "already a file for the driver"},
      {"render --gm --emulator silent " + own.string() + " -o " + wav + bank,
       "already a file for the driver"},
      {"play --gm " + own.string() + bank, "already a file for the driver"},
      {"convert " + big.string() + " -o " + out + bank,
       "more than the driver's song limit of 636816"},
      {"render --gm --emulator silent " + big.string() + " -o " + wav + bank,
       "more than the driver's song limit"},
      {"play --gm " + big.string() + bank, "more than the driver's song limit"},
  };
  for (const auto& c : cases) {
    const Result r = run(c.arguments);
    EXPECT_EQ(r.status, 2) << c.arguments << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << "\n" << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.arguments << "\n" << r.err;
    EXPECT_FALSE(fs::exists(out)) << c.arguments;
    EXPECT_FALSE(fs::exists(wav)) << c.arguments;
  }
  const Result too_big = run("convert " + big.string() + " -o " + out + bank);
  EXPECT_NE(too_big.err.find("the conversion is "), std::string::npos) << too_big.err;
}

// convert warns about the file it converts, as the conversion reads it, not as the driver would
// misread it: tracks without an end-of-track event are read to their end without a word, and a
// format 2 file is said to be played as one song.
TEST_F(GmCommand, WarningsDescribeTheFileBeingConverted) {
  const fs::path unended = dir_ / "unended.mid";
  TrackBuilder a, b;
  a.event(0, {0xC0, 5}).event(0, {0x90, 60, 100}).event(96, {0x80, 60, 0});
  b.event(0, {0x91, 64, 100}).event(96, {0x81, 64, 0});
  fmres::testing::write_file(unended, smf(2, 96, {a, b}));
  const Result r = run("convert " + unended.string() + " -o " + (dir_ / "out.mid").string() +
                       " --bank " + bank_.string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("end-of-track"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("warning: format 2: its 2 independent sequences are played together"),
            std::string::npos)
      << r.err;
}

TEST_F(GmCommand, BadInputExitsWithStatus2AndSaysWhatIsWrong) {
  const fs::path not_bank = dir_ / "notes.txt";
  fmres::testing::write_file(not_bank, Bytes{'h', 'e', 'l', 'l', 'o'});
  const fs::path short_op2 = dir_ / "short.op2";
  fmres::testing::write_file(short_op2, Bytes{'#', 'O', 'P', 'L', '_', 'I', 'I', '#', 1, 2, 3});
  const fs::path not_midi = dir_ / "not.mid";
  fmres::testing::write_file(not_midi, Bytes{'R', 'I', 'F', 'F'});
  const std::string out = " -o " + (dir_ / "out.mid").string();
  struct Case {
    std::string arguments;
    std::string message;
  };
  const Case cases[] = {
      {"convert " + song_.string() + out + " --bank " + not_bank.string(),
       "not an instrument bank"},
      {"convert " + song_.string() + out + " --bank " + short_op2.string(), "short.op2"},
      {"convert " + song_.string() + out + " --bank " + (dir_ / "none.op2").string(), "none.op2"},
      {"convert " + (dir_ / "none.mid").string() + out, "cannot open"},
      {"convert " + not_midi.string() + out, "MThd"},
      {"convert " + song_.string() + " -o " + song_.string(), "would overwrite the input"},
      {"convert " + song_.string(), "output"},
      {"convert " + song_.string() + " -o " + (dir_ / "no" / "such" / "dir.mid").string(),
       "cannot write"},
      {"render " + song_.string() + " --bank " + bank_.string(), "--gm"},
      {"render " + song_.string() + " --percussive", "--gm"},
      {"render --gm " + song_.string() + " --bank " + not_bank.string(), "not an instrument bank"},
  };
  for (const Case& c : cases) {
    const Result r = run(c.arguments);
    EXPECT_EQ(r.status, 2) << c.arguments << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << "\n" << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.mid")) << c.arguments;
  }
  // The input survived the attempt to overwrite it.
  std::ifstream in(song_, std::ios::binary);
  const Bytes kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(midi::inspect_midi(kept).errors.empty());
}

}  // namespace
}  // namespace fmres::gm
