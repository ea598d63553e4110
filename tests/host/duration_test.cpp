// Duration options as users write them: every accepted form gives the same nanoseconds as the
// plain count of seconds would, and near misses are refused rather than read as something else.
#include "host/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace fmres::host {
namespace {

// Holds two duration parsers to different rules. A table drives parse_option_duration_ns and
// compares optionals of nanoseconds, so a refusal stays distinct from a zero duration; a plain
// loop then shows that parse_duration_ns refuses forms the first one takes.
struct OptionDurationCase {
  const char* text;
  std::optional<uint64_t> ns;  // nothing: refused
};

class OptionDurations : public ::testing::TestWithParam<OptionDurationCase> {};

TEST_P(OptionDurations, AreReadAsUsersMeanThem) {
  EXPECT_EQ(parse_option_duration_ns(GetParam().text), GetParam().ns);
}

constexpr uint64_t kSecond = 1'000'000'000;

// The leading field of a clock reading may pass 59 (90:00 is 90 * 60 = 5400 seconds) but the
// fields after it may not, so 1:60 and 1:60:00 are refused.
INSTANTIATE_TEST_SUITE_P(
    Duration, OptionDurations,
    ::testing::Values(
        OptionDurationCase{"90", 90 * kSecond}, OptionDurationCase{"90s", 90 * kSecond},
        OptionDurationCase{"1500ms", 1'500'000'000}, OptionDurationCase{"20m", 1200 * kSecond},
        OptionDurationCase{"2h", 7200 * kSecond}, OptionDurationCase{"1:30", 90 * kSecond},
        OptionDurationCase{"1:02:03", 3723 * kSecond},
        OptionDurationCase{"0:00:01.25", 1'250'000'000},
        OptionDurationCase{"90:00", 5400 * kSecond}, OptionDurationCase{"1.5s", 1'500'000'000},
        OptionDurationCase{"1.5m", 90 * kSecond}, OptionDurationCase{"1.5", 1'500'000'000},
        OptionDurationCase{"40us", 40'000}, OptionDurationCase{"0", 0},
        OptionDurationCase{"", std::nullopt}, OptionDurationCase{"soon", std::nullopt},
        OptionDurationCase{"1:60", std::nullopt}, OptionDurationCase{"1:2:60", std::nullopt},
        OptionDurationCase{"1:60:00", std::nullopt}, OptionDurationCase{"1:30s", std::nullopt},
        OptionDurationCase{":30", std::nullopt}, OptionDurationCase{"1:", std::nullopt},
        OptionDurationCase{"1::30", std::nullopt}, OptionDurationCase{"1:2:3:4", std::nullopt},
        OptionDurationCase{"-1", std::nullopt}, OptionDurationCase{"20 m", std::nullopt},
        OptionDurationCase{"1min", std::nullopt}),
    [](const auto& test_case) {
      // GoogleTest wants letters, digits and underscores in a case name, and unique ones. "1:30"
      // at index 5 becomes case5_1_30; the index also keeps the empty text usable, as case14_.
      std::string name;
      for (const char c : std::string(test_case.param.text)) {
        // The cast matters because std::isalnum is undefined for negative values, which a plain
        // char can hold.
        name += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c)
                : c == ':'                                  ? std::string("_")
                : c == '.'                                  ? std::string("p")
                                                            : std::string("x");
      }
      return "case" + std::to_string(test_case.index) + "_" + name;
    });

// Scripts keep their fixed units: a minute there is a mistake, not sixty seconds.
TEST(Duration, ScriptDurationsTakeNoMinutesOrClockReadings) {
  for (const char* text : {"20m", "1h", "1:30"}) {
    // Puts the text into the failure message, which would otherwise show the same expression for
    // each of the three.
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_duration_ns(text).has_value());
  }
}

}  // namespace
}  // namespace fmres::host
