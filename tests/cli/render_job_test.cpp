// The per-song render shared by the command, the benchmarks and these tests: what it writes, what
// it reports, and that a cancelled or failed job leaves nothing behind.
#include "host/render_job.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/child_render.h"
#include "support/smf_builder.h"
#include "support/temp_dir_fixture.h"
#include "synth/observer.h"

namespace fmres {
namespace {

namespace fs = std::filesystem;

class RenderJob : public testing::TempDirTest {
 protected:
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  host::RenderJobOptions all_outputs() const {
    host::RenderJobOptions options;
    options.outputs.audio = dir_ / "song.wav";
    options.outputs.log = dir_ / "song.log";
    options.outputs.vgm = dir_ / "song.vgm";
    options.outputs.dro = dir_ / "song.dro";
    options.outputs.title = "song";
    options.outputs.emulator = "mame";
    return options;
  }
};

TEST_F(RenderJob, WritesEveryOutputAndSummarizesTheRun) {
  host::RenderProgress progress{0};
  const host::RenderSummary s =
      host::render_song(testing::small_song(), all_outputs(), nullptr, &progress);
  EXPECT_FALSE(s.cancelled);
  EXPECT_EQ(files(), (std::vector<std::string>{"song.dro", "song.log", "song.vgm", "song.wav"}));
  // The log holds one line per register write besides its timer lines.
  std::ifstream log(dir_ / "song.log");
  uint64_t writes = 0;
  for (std::string line; std::getline(log, line);) {
    if (!line.empty() && line[0] != '#' && line.find("pit") == std::string::npos) ++writes;
  }
  EXPECT_EQ(s.register_writes, writes);
  EXPECT_TRUE(s.has_audio);
  EXPECT_GT(s.peak, 0);
  EXPECT_LT(s.peak_dbfs, 0.0);
  EXPECT_EQ(s.play_throughs, 1u);
  EXPECT_FALSE(s.hit_cap);
  // Half a second of song and 1.5 s of tail.
  EXPECT_NEAR(s.seconds, 2.0, 0.05);
  EXPECT_EQ(progress.load(), s.end);
}

TEST_F(RenderJob, LoopingRunsReportPlayThroughsAndTheCap) {
  host::RenderJobOptions options;
  options.outputs.emulator = "silent";
  options.play.looping = true;
  options.play.plays = 3;
  EXPECT_EQ(host::render_song(testing::small_song(), options).play_throughs, 3u);

  options.play.plays = 0;  // until the cap
  options.play.cap = platform::pit_clocks(platform::pit_clocks_from_microseconds(2'000'000));
  const host::RenderSummary capped = host::render_song(testing::small_song(), options);
  EXPECT_TRUE(capped.hit_cap);
  EXPECT_EQ(capped.end, options.play.cap);
}

uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes.at(at) | bytes.at(at + 1) << 8 | bytes.at(at + 2) << 16 |
                               bytes.at(at + 3) << 24);
}

std::vector<uint8_t> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The cap is a hard limit on emulated time: however slow the bus, so that the set-up or one pass
// of the timer handler runs far past it, no output holds anything after it.
TEST_F(RenderJob, NoOutputGoesPastTheCapEvenWhenAServiceCallRunsPastIt) {
  struct Case {
    uint64_t io_time;  // master ticks per port access
    uint64_t cap_ms;   // the cap
  };
  // The set-up alone runs for many minutes; a pass of the handler runs past the cap; the usual bus.
  for (const Case& c : {Case{1'000'000, 5'000}, Case{100'000, 1'500}, Case{12, 300}}) {
    SCOPED_TRACE(::testing::Message() << "io_time " << c.io_time << ", cap " << c.cap_ms << " ms");
    host::RenderJobOptions options = all_outputs();
    options.outputs.emulator = "nuked";
    options.machine.io_time = c.io_time;
    options.play.cap =
        platform::pit_clocks(platform::pit_clocks_from_microseconds(c.cap_ms * 1000));
    options.play.looping = true;  // plays until the cap
    options.play.plays = 0;
    const host::RenderSummary s = host::render_song(testing::small_song(), options);
    EXPECT_TRUE(s.hit_cap);
    EXPECT_LE(s.end, options.play.cap);
    EXPECT_LE(s.seconds, static_cast<double>(c.cap_ms) / 1000.0);

    // Text log: no line after the cap (times in PIT clocks).
    const uint64_t cap_pit = platform::to_pit_clocks(options.play.cap);
    std::ifstream log(dir_ / "song.log");
    uint64_t last = 0, lines = 0;
    for (std::string line; std::getline(log, line);) {
      if (line.empty() || line[0] == '#') continue;
      last = std::max<uint64_t>(last, std::stoull(line));
      ++lines;
    }
    EXPECT_LE(last, cap_pit);
    // Audio: at most the cap's frames (WAV data chunk: 16-bit stereo from nuked).
    const std::vector<uint8_t> wav = read_bytes(dir_ / "song.wav");
    const uint64_t cap_frames = synth::frames_due(options.play.cap, 44'100);
    ASSERT_GE(wav.size(), 44u);
    EXPECT_LE((wav.size() - 44) / 4, cap_frames);
    // VGM total samples (44100 Hz) and DRO length in milliseconds.
    EXPECT_LE(u32_at(read_bytes(dir_ / "song.vgm"), 0x18), cap_frames);
    EXPECT_LE(u32_at(read_bytes(dir_ / "song.dro"), 0x10), c.cap_ms);
  }
}

// A render in a child process of its own (the emulators that keep process-wide state render
// there): the same files and summary as in this process, errors and cancelling as here.
TEST_F(RenderJob, InAChildProcessWritesWhatTheSameRenderWritesHere) {
  host::RenderJobOptions options = all_outputs();
  options.outputs.emulator = "nuked";  // one that may also render in this process
  EXPECT_FALSE(host::needs_own_process(options));
  options.outputs.emulator = "mame";
  EXPECT_TRUE(host::needs_own_process(options));
  options.outputs.audio.reset();
  EXPECT_FALSE(host::needs_own_process(options)) << "without audio no emulator is made";

  options = all_outputs();
  options.outputs.emulator = "nuked";
  const host::RenderSummary here = host::render_song(testing::small_song(), options);
  std::vector<std::vector<uint8_t>> expected;
  for (const char* name : {"song.wav", "song.log", "song.vgm", "song.dro"}) {
    expected.push_back(read_bytes(dir_ / name));
  }
  for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
  host::RenderProgress progress{0};
  const host::RenderSummary child =
      host::render_song_in_child(testing::small_song(), options, nullptr, &progress);
  EXPECT_EQ(child.end, here.end);
  EXPECT_EQ(child.register_writes, here.register_writes);
  EXPECT_EQ(child.peak, here.peak);
  EXPECT_EQ(child.play_throughs, here.play_throughs);
  EXPECT_EQ(progress.load(), here.end) << "progress comes back from the child";
  size_t i = 0;
  for (const char* name : {"song.wav", "song.log", "song.vgm", "song.dro"}) {
    EXPECT_TRUE(read_bytes(dir_ / name) == expected[i++]) << name << " differs";
  }
}

TEST_F(RenderJob, InAChildProcessFailuresAndCancelsLeaveNoFile) {
  host::RenderJobOptions options = all_outputs();
  options.outputs.audio = dir_ / "song.aiff";
  try {
    host::render_song_in_child(testing::small_song(), options);
    ADD_FAILURE() << "expected the child's error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("song.aiff"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(files().empty()) << files().front();

  const std::atomic<bool> cancel{true};
  EXPECT_TRUE(host::render_song_in_child(testing::small_song(), all_outputs(), &cancel).cancelled);
  EXPECT_TRUE(files().empty()) << files().front();
}

TEST_F(RenderJob, CancelledJobLeavesNoFile) {
  const std::atomic<bool> cancel{true};
  const host::RenderSummary s = host::render_song(testing::small_song(), all_outputs(), &cancel);
  EXPECT_TRUE(s.cancelled);
  EXPECT_TRUE(files().empty()) << files().front();
}

TEST_F(RenderJob, FailedJobLeavesNoFile) {
  host::RenderJobOptions options = all_outputs();
  options.outputs.audio = dir_ / "song.aiff";  // no writer for it: fails after the log is open
  EXPECT_THROW(host::render_song(testing::small_song(), options), std::exception);
  EXPECT_TRUE(files().empty()) << files().front();
}

}  // namespace
}  // namespace fmres
