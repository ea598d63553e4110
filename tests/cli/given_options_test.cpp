// The options of one command handed on to another: what the user gave comes through as words the
// other command parses back to the same values, and what it does not take stays behind.
#include "cli/given_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fmres::cli {
namespace {

struct HandOnCase {
  const char* name;
  std::vector<std::string> given;  // the first command's arguments
  std::vector<std::string> skip;
  std::vector<std::string> words;  // what is handed on
};

class GivenOptions : public testing::TestWithParam<HandOnCase> {};

TEST_P(GivenOptions, KeepsWhatTheOtherCommandTakes) {
  const HandOnCase& c = GetParam();
  CLI::App app;
  CLI::App* from = app.add_subcommand("play");
  CLI::App* to = app.add_subcommand("render");
  std::vector<std::string> songs;
  std::string emulator, device, tail;
  bool strict = false, live = false;
  from->add_option("SONG", songs);
  from->add_option("--emulator", emulator);
  from->add_option("--tail", tail);
  from->add_option("--device", device);
  from->add_flag("--strict-opl", strict);
  from->add_flag("--live", live);
  to->add_option("--emulator", emulator);
  to->add_option("--tail", tail);
  to->add_flag("--strict-opl", strict);
  to->add_flag("--live", live);
  std::vector<std::string> argv = {"play"};
  argv.insert(argv.end(), c.given.begin(), c.given.end());
  std::reverse(argv.begin(), argv.end());  // CLI11 takes a vector in reverse order
  app.parse(argv);
  EXPECT_EQ(given_options(*from, *to, c.skip), c.words);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GivenOptions,
    testing::Values(
        HandOnCase{"NothingGiven", {"a.mid"}, {}, {}},
        HandOnCase{"ValuesAndFlags",
                   {"a.mid", "--strict-opl", "--emulator", "mame"},
                   {},
                   {"--emulator", "mame", "--strict-opl"}},
        HandOnCase{"OnlyWhatTheOtherTakes", {"--device", "Speakers", "a.mid"}, {}, {}},
        HandOnCase{
            "SkippedByName", {"--live", "--tail", "2", "a.mid"}, {"--live"}, {"--tail", "2"}},
        HandOnCase{"ValueLikeAnOptionIsAttached", {"a.mid", "--tail=-1"}, {}, {"--tail=-1"}},
        HandOnCase{"ValueWithSpaces", {"--emulator", "a b", "x.mid"}, {}, {"--emulator", "a b"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace fmres::cli
