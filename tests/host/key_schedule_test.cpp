/*
 * Parses written key schedules and drains the resulting queues, checking the time and the 16-bit
 * key word of each entry. Draining follows one pattern: peek at a time, which shows the front key
 * only once it is due, then take to uncover the next. Malformed schedules must throw a
 * KeyScheduleError whose text names the problem.
 */
#include "host/key_schedule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/pc.h"

namespace fmres::host {
namespace {

using ::testing::HasSubstr;

constexpr platform::Ticks kSecond = platform::kMasterHz;

// Entries are written out of order and must come out by time, while equal times keep their written
// order: space before L at 2s. A key word has the scan code in the high byte and the character in
// the low one, so Enter is 0x1C0D.
TEST(KeyScheduleTest, EntriesParseInTimeOrderAndBadOnesAreNamed) {
  dos::ScheduledKeys keys = parse_key_schedule(" 5.5s:q 2s:space  2s:L 100ms:ctrl-c 1us:Enter ");
  const std::vector<std::pair<platform::Ticks, uint16_t>> expected = {{14, 0x1C0D},
                                                                      {kSecond / 10, 0x2E03},
                                                                      {2 * kSecond, 0x3920},
                                                                      {2 * kSecond, 0x264C},
                                                                      {11 * kSecond / 2, 0x1071}};
  for (const auto& [at, key] : expected) {
    EXPECT_EQ(keys.next_key_time(), at);
    EXPECT_FALSE(keys.peek(at - 1).has_value());
    EXPECT_EQ(keys.peek(at), key);
    keys.take();
  }
  EXPECT_EQ(keys.next_key_time(), platform::Pc::kNever);

  // The comma separates entries and is a key: literally after the colon, or by its name.
  struct Typed {
    const char* schedule;
    std::vector<uint16_t> keys;
  };
  for (const Typed& typed : {Typed{"1s:,", {0x332C}}, Typed{"1s:,,2s:a", {0x332C, 0x1E61}},
                             Typed{"1s:comma 2s:,", {0x332C, 0x332C}},
                             Typed{"1s:x,2s:: 3s:/", {0x2D78, 0x273A, 0x352F}}}) {
    dos::ScheduledKeys parsed = parse_key_schedule(typed.schedule);
    std::vector<uint16_t> got;
    // The latest time short of kNever makes each queued entry due, so the loop ends only when the
    // queue is empty.
    while (const std::optional<uint16_t> key = parsed.peek(platform::Pc::kNever - 1)) {
      got.push_back(*key);
      parsed.take();
    }
    EXPECT_EQ(got, typed.keys) << typed.schedule;
  }

  struct Bad {
    const char* schedule;
    const char* message;
  };
  for (const Bad& bad :
       {Bad{"2s", "TIME:KEY"}, Bad{"2:q", "not a time"}, Bad{"2s:nokey", "unknown key 'nokey'"},
        Bad{"-1s:q", "not a time"}, Bad{"2s:", "unknown key"}}) {
    try {
      parse_key_schedule(bad.schedule);
      ADD_FAILURE() << bad.schedule;
    } catch (const KeyScheduleError& e) {
      EXPECT_THAT(e.what(), HasSubstr(bad.message)) << bad.schedule;
    }
  }
}

}  // namespace
}  // namespace fmres::host
