// The DOS examples run by `fmres dos` as a user runs them: the player's register log for freedoom
// songs against `fmres render`'s, the keyboard instrument driven by scheduled keys, and the program
// that hooks INT 1Ch and INT 65h beside the driver.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "formats/wad.h"
#include "guest_fixture.h"
#include "platform/devices/clock.h"
#include "platform/x86/core.h"
#include "support/fmres_command.h"

namespace fmres::dos {
namespace {

using namespace fmres::testing;

using ::testing::HasSubstr;

struct LogEntry {
  uint64_t time;  // PIT clocks
  bool pit;
  uint32_t a, b;  // register and value, or divisor
  bool same_write(const LogEntry& o) const { return pit == o.pit && a == o.a && b == o.b; }
};

std::vector<LogEntry> read_log(const fs::path& path) {
  std::vector<LogEntry> entries;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    LogEntry e{};
    std::string second, third;
    fields >> e.time >> second >> third;
    e.pit = second == "pit";
    e.a = e.pit ? 0 : static_cast<uint32_t>(std::stoul(second, nullptr, 16));
    e.b = static_cast<uint32_t>(std::stoul(third, nullptr, e.pit ? 10 : 16));
    entries.push_back(e);
  }
  return entries;
}

using testing::CommandResult;

class ExamplesTest : public GuestDosTest {
 protected:
  void SetUp() override {
    GuestDosTest::SetUp();
    binary_ = fs::path(FMRES_BINARY_DIR) / "fmres";
    examples_ = fs::path(FMRES_BINARY_DIR) / "examples" / "dos";
    if (!fs::exists(binary_)) GTEST_SKIP() << "the fmres binary is not built at " << binary_;
    if (!FMRES_DOS_EXAMPLES) GTEST_SKIP() << "built without the DOS examples (FMRES_EXAMPLES=OFF)";
  }

  CommandResult run(const std::string& arguments) { return testing::run_fmres(arguments, dir_); }

  fs::path binary_;
  fs::path examples_;
};

// The player's log against render's: the same writes in order and value; from the song's first
// tempo setting (the second timer reload: the first is the timer service's standard rate) until
// the song has ended, the same times shifted by one constant, within one instruction's time.
// After that come the client's own stop (functions 4 and 5) after its tail, which the player
// times in BIOS ticks rather than render's milliseconds: their writes match in order and value,
// and their times within a tenth of a second.
TEST_F(ExamplesTest, PlayerRegisterLogForFreedoomSongsEqualsRenders) {
  const std::vector<formats::CorpusSong> songs = formats::freedoom_songs();
  if (songs.empty()) GTEST_SKIP() << "freedoom is not installed (Debian package 'freedoom')";
  // A handful spread over the corpus keeps the test's time reasonable.
  const std::size_t step = std::max<std::size_t>(1, songs.size() / 5);
  const double instruction_pit_clocks =
      static_cast<double>(platform::kDefaultInstructionTime) / platform::kTicksPerPitClock;
  for (std::size_t s = 0; s < songs.size(); s += step) {
    const formats::CorpusSong& song = songs[s];
    SCOPED_TRACE(song.name);
    write_file(drive_ / "SONG.MID", std::string(song.data.begin(), song.data.end()));
    const fs::path render_log = dir_ / "render.log", dos_log = dir_ / "dos.log";
    const CommandResult render = run(fmt::format("render {} --emulator silent --log {} -o {}",
                                                 (drive_ / "SONG.MID").string(),
                                                 render_log.string(), (dir_ / "r.wav").string()));
    ASSERT_EQ(render.status, 0) << render.err;
    const CommandResult dos = run(fmt::format(
        "dos --drive {} --emulator silent --log {} -o {} {} SONG.MID", drive_.string(),
        dos_log.string(), (dir_ / "d.wav").string(), (examples_ / "PLAY.COM").string()));
    ASSERT_EQ(dos.status, 0) << dos.err;
    EXPECT_THAT(dos.out, HasSubstr("Playing SONG.MID"));
    EXPECT_THAT(dos.out, HasSubstr("Song ended"));

    const std::vector<LogEntry> expected = read_log(render_log);
    const std::vector<LogEntry> actual = read_log(dos_log);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_TRUE(actual[i].same_write(expected[i])) << "entry " << i;
    }
    std::size_t first_tempo = 0, pits = 0;
    for (std::size_t i = 0; i < expected.size() && pits < 2; ++i) {
      if (expected[i].pit && ++pits == 2) first_tempo = i;
    }
    ASSERT_EQ(pits, 2u);
    std::size_t song_end = expected.size();  // the sequencer's return to the standard rate
    for (std::size_t i = first_tempo + 1; i < expected.size(); ++i) {
      if (expected[i].pit && expected[i].b == 0) {
        song_end = i;
        break;
      }
    }
    ASSERT_LT(song_end, expected.size());
    const auto shift = static_cast<int64_t>(actual[first_tempo].time) -
                       static_cast<int64_t>(expected[first_tempo].time);
    int64_t worst = 0;
    for (std::size_t i = first_tempo; i <= song_end; ++i) {
      const int64_t off =
          static_cast<int64_t>(actual[i].time) - static_cast<int64_t>(expected[i].time) - shift;
      worst = std::max(worst, std::abs(off));
    }
    EXPECT_LE(static_cast<double>(worst), std::ceil(instruction_pit_clocks))
        << "writes drift from render's by up to " << worst << " PIT clocks";
    for (std::size_t i = song_end + 1; i < expected.size(); ++i) {
      const int64_t off =
          static_cast<int64_t>(actual[i].time) - static_cast<int64_t>(expected[i].time) - shift;
      EXPECT_LE(std::abs(off), 119318) << "closing write " << i << " is off by " << off;
    }
  }
}

TEST_F(ExamplesTest, KeyboardInstrumentPlaysNotesAndDrumsFromScheduledKeys) {
  const fs::path log = dir_ / "keys.log";
  const CommandResult r = run(fmt::format(
      "dos --keys \"0.5s:a 1s:d 1.5s:. 2s:2 2.2s:g 2.5s:z 3s:b 3.5s:q\" --emulator silent "
      "--log {} -o {} {}",
      log.string(), (dir_ / "k.wav").string(), (examples_ / "KEYS.COM").string()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Note 60 on voice 1\nNote 64 on voice 2\nPitch bend 12288\n"
                               "Octave 5\nNote 79 on voice 3\nDrum on voice 7\nDrum on voice 11\n"
                               "All notes off, bye\n"));
  const std::vector<LogEntry> entries = read_log(log);
  // Percussive mode on (0xBD bit 5), and the bass drum and hi-hat keyed in it.
  int rhythm = 0, bass = 0, hihat = 0, key_ons = 0;
  for (const LogEntry& e : entries) {
    if (e.pit || e.a != 0xBD) {
      if (!e.pit && e.a >= 0xB0 && e.a <= 0xB5 && (e.b & 0x20) != 0) ++key_ons;
      continue;
    }
    rhythm += (e.b & 0x20) != 0;
    bass += (e.b & 0x10) != 0;
    hihat += (e.b & 0x01) != 0;
  }
  EXPECT_GT(rhythm, 0);
  EXPECT_GT(bass, 0);
  EXPECT_GT(hihat, 0);
  EXPECT_GE(key_ons, 3);
  ASSERT_FALSE(entries.empty());
  EXPECT_GE(entries.back().time, platform::pit_clocks_from_microseconds(3'500'000) - 1)
      << "the last writes come with the q at 3.5 s";
}

TEST_F(ExamplesTest, GuestHooksChainToTheDriverAndTheBios) {
  const CommandResult r =
      run(fmt::format("dos --emulator silent -o {} {}", (dir_ / "h.wav").string(),
                      (examples_ / "HOOKS.COM").string()));
  ASSERT_EQ(r.status, 0) << r.err;
  // 6, 0, 1, 12, six notes on and off, 5: 17 calls through the hook; 36 ticks of notes.
  EXPECT_THAT(r.out, HasSubstr("INT 65h calls through our hook: 17, INT 1Ch ticks seen: 36, "
                               "BIOS ticks counted: 36\n"));
}

}  // namespace
}  // namespace fmres::dos
