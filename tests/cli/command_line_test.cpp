// The command line itself: the version, the form of the parser's own errors, and -q and -v on the
// commands that summarize what they did.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/fmres_command.h"
#include "support/smf_builder.h"
#include "support/temp_dir_fixture.h"

namespace fmres {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;

// Gives each test a temporary directory holding one small song, and a way to run the built command
// and collect its status and output.
class CommandLine : public testing::TempDirTest {
 protected:
  // The base class goes first because song_ is built from dir_. Without the binary the skip
  // returns from here, so no song is written and the test body does not run.
  void SetUp() override {
    TempDirTest::SetUp();
    if (!fs::exists(testing::fmres_binary())) GTEST_SKIP() << "fmres is not built";
    song_ = dir_ / "a.mid";
    testing::write_file(song_, testing::small_song());
  }
  CommandResult run(const std::string& arguments) { return testing::run_fmres(arguments, dir_); }
  fs::path song_;
};

TEST_F(CommandLine, ShortVersionFlagPrintsTheVersion) {
  for (const char* flag : {"-V", "--version"}) {
    const CommandResult r = run(flag);
    EXPECT_EQ(r.status, 0) << flag << ": " << r.err;
    EXPECT_TRUE(r.out.starts_with("fmres ")) << flag << ": " << r.out;
  }
}

struct ParserMistake {
  const char* arguments;
  const char* prefix;  // how the one message starts
};

// A mistake made before a command is recognized is reported under "fmres: ", a later one under the
// command's own name. The cases include an empty command line, a missing argument, a value out of
// range and two options that exclude each other.
TEST_F(CommandLine, ParserErrorsNameTheCommandAndPointAtHelp) {
  for (const ParserMistake& m :
       {ParserMistake{"--no-such-option", "fmres: "}, ParserMistake{"", "fmres: "},
        ParserMistake{"render --no-such-option a.mid", "fmres render: "},
        ParserMistake{"render", "fmres render: "},
        ParserMistake{"run --io-time 0 script.txt", "fmres run: "},
        ParserMistake{"render -q -v a.mid", "fmres render: "}}) {
    SCOPED_TRACE(m.arguments);
    const CommandResult r = run(m.arguments);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(r.err.starts_with(m.prefix)) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    // Exactly one newline means one message line, without the whole usage text after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// The plain run comes first as the baseline: the empty error stream under -q proves something only
// if the same command otherwise prints a summary there.
TEST_F(CommandLine, QuietSilencesTheSummaryAndVerboseAddsTheSettings) {
  const std::string render = "render --emulator silent --tail 0 " + song_.string();
  const CommandResult plain = run(render);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.err.find("register writes"), std::string::npos) << plain.err;

  const CommandResult quiet = run(render + " -q");
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");

  const CommandResult verbose = run(render + " --verbose");
  EXPECT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_NE(verbose.err.find("machine: 12 master clock ticks per port access"), std::string::npos)
      << verbose.err;
  EXPECT_NE(verbose.err.find("tail 0.000 s"), std::string::npos) << verbose.err;
}

// The song named here is not created, so the render has to fail, and -q must still let the message
// with the file's name through.
TEST_F(CommandLine, QuietKeepsErrors) {
  const CommandResult r = run("render -q " + (dir_ / "missing.mid").string());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("missing.mid"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace fmres
