// `fmres run` as a user meets it: the whole script is checked before anything runs (a mistake on
// its last line is bad input and leaves no file), and --cap ends a long script at the cap.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/fmres_command.h"
#include "support/temp_dir_fixture.h"

namespace fmres {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;

class RunCommand : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!fs::exists(testing::fmres_binary())) GTEST_SKIP() << "fmres is not built";
  }
  fs::path script(const std::string& text) {
    const fs::path path = dir_ / "script.txt";
    std::ofstream(path) << text;
    return path;
  }
  CommandResult run(const std::string& arguments) {
    return testing::run_fmres("run " + arguments, dir_);
  }
  // The clock of the last line of a text log (0 for an empty log).
  static uint64_t last_time(const fs::path& log) {
    std::istringstream lines(testing::read_text(log));
    uint64_t last = 0;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line[0] != '#') last = std::stoull(line.substr(0, line.find(' ')));
    }
    return last;
  }
};

struct ScriptMistake {
  const char* name;
  const char* script;
  const char* message;
};

class RunScriptMistakes : public RunCommand, public ::testing::WithParamInterface<ScriptMistake> {};

// A script's own mistake keeps the status every script error has (1, with its line); it is found
// before the first command runs, so no output is made.
TEST_P(RunScriptMistakes, AreFoundBeforeAnythingRuns) {
  const fs::path path = script(GetParam().script);
  const CommandResult r = run(path.string() + " -o " + (dir_ / "out.wav").string() + " --log " +
                              (dir_ / "out.log").string());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "out.wav"));
  EXPECT_FALSE(fs::exists(dir_ / "out.log"));
}

INSTANTIATE_TEST_SUITE_P(
    Command, RunScriptMistakes,
    ::testing::Values(ScriptMistake{"unknown_command_last", "int65 ah=0\nwait 120s\nbogus 1\n",
                                    "line 3: unknown command"},
                      ScriptMistake{"bad_number_last", "wait 120s\npoke 0x2000:0 0x100",
                                    "line 2: "},
                      ScriptMistake{"missing_loaded_file", "wait 120s\nload 0x3000:0 missing.mid\n",
                                    "line 2: cannot read"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(RunCommand, CapEndsALongScriptAtTheCap) {
  // The second call comes at 5 s: past a 2 s cap it never happens.
  const fs::path path = script("int65 ah=0\nwait 5s\nint65 ah=0\n");
  constexpr uint64_t kTwoSeconds = 2'386'363;  // PIT clocks
  const CommandResult whole = run(path.string() + " --log " + (dir_ / "whole.log").string());
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_GT(last_time(dir_ / "whole.log"), kTwoSeconds);

  const CommandResult capped =
      run(path.string() + " --cap 2s --log " + (dir_ / "capped.log").string());
  EXPECT_EQ(capped.status, 0) << capped.err;
  EXPECT_NE(capped.err.find("stopped at the time cap"), std::string::npos) << capped.err;
  EXPECT_GT(last_time(dir_ / "capped.log"), 0u);
  EXPECT_LE(last_time(dir_ / "capped.log"), kTwoSeconds);
}

TEST_F(RunCommand, QuietSaysNothingWhenAllIsWell) {
  const fs::path path = script("int65 ah=0\nwait 5s\n");
  const CommandResult r = run("-q --cap 1s " + path.string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace fmres
