// The per-song render shared by the command, the benchmarks and these tests: what it writes, what
// it reports, and that a cancelled or failed job leaves nothing behind.
#include "host/render_job.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/smf_builder.h"

namespace fmres {
namespace {

namespace fs = std::filesystem;

class RenderJob : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("fmres_render_job_" + std::to_string(::getpid()) + "_" +
            testing::safe_name(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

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

  fs::path dir_;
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
