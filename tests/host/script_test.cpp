// The script runner of `fmres run`: what it accepts, how it reports a bad line, and the shipped
// example scripts making real music on the emulated PC.
#include "host/script.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "formats/audio_sink.h"
#include "formats/text_log.h"
#include "host/duration.h"
#include "host/machine.h"
#include "support/temp_dir.h"
#include "synth/observer.h"

namespace fmres::host {
namespace {

// Checks scripts all the way from text to machine state. parse_duration_ns and
// pit_clocks_from_nanoseconds turn written durations into PIT clocks, parse_script turns text into
// numbered commands, and run_script carries them out through a Machine's client. Trouble with a
// script surfaces as a ScriptError holding a line number counted from 1. The last suite plays
// shipped scripts with a synth and a log writer attached as observers, then judges the sound by
// its loudness and the register writes by their key-on count.
struct DurationCase {
  const char* text;
  uint64_t pit_clocks;
};

// The PIT runs at 14318180 / 12 Hz and the fraction is dropped once, at the end: 1.5 s is
// 1789772.5 clocks and gives 1789772, 40us is 47.7 and gives 47. An hour comes to exactly
// 4295454000; multiplying the truncated 1193181 by 3600 would fall 2400 short.
TEST(Duration, UserDurationsBecomePitClocksByTruncation) {
  const DurationCase cases[] = {
      {"1ms", 1193}, {"1.5s", 1'789'772}, {"250ms", 298'295},       {"1s", 1'193'181},
      {"40us", 47},  {"0s", 0},           {"3600s", 4'295'454'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto ns = parse_duration_ns(c.text);
    ASSERT_TRUE(ns.has_value());
    EXPECT_EQ(pit_clocks_from_nanoseconds(*ns), c.pit_clocks);
  }
  // A duration needs a number and a known unit with nothing between them; signs, a second point
  // and hex are refused as well.
  for (const char* bad : {"", "ms", "1", "1 ms", "1min", "-1s", "1.2.3s", "0x10ms"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_duration_ns(bad).has_value());
  }
  // With a second argument a bare number takes that unit; without one, "1" is refused above.
  EXPECT_EQ(parse_duration_ns("2", "s"), 2'000'000'000u);
}

struct BadLine {
  const char* script;
  size_t line;
  const char* says;
};

TEST(ScriptParser, BadLinesAreReportedWithTheirNumber) {
  const BadLine cases[] = {
      {"int65 ah=1\nplay song.mid\n", 2, "unknown command 'play'"},
      {"int65 ah=0x100\n", 1, "out of range for ah"},
      {"# comment\n\nint65 bx=12z\n", 3, "bad number '12z'"},
      {"int65 sp=4\n", 1, "unknown register 'sp'"},
      {"int65 ah\n", 1, "want REG=VALUE"},
      {"wait 250\n", 1, "bad duration '250'"},
      {"wait\n", 1, "wait takes one duration"},
      {"poke 0x2000:0\n", 1, "at least one byte"},
      {"poke 0x2000:0 256\n", 1, "out of range for a byte"},
      {"expect 0x2000 1\n", 1, "want SEG:OFF"},
      {"load 0x3000:0\n", 1, "load takes an address and a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    try {
      parse_script(c.script, ".");
      // ADD_FAILURE, unlike FAIL, does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const ScriptError& e) {
      EXPECT_EQ(e.line(), c.line);
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("line " + std::to_string(c.line)), std::string::npos);
    }
  }
}

TEST(ScriptParser, ReadsRegistersNumbersAndComments) {
  const Script s = parse_script(
      "int65 ah=0x0e bx=1 dx=60   # note on\n"
      "int65 ax=0x1234 al=0x56 si=7 di=8 bp=9 ds=0x10 es=0x20 cx=0XFFFF\n"
      "  wait 1.5s\n",
      "/songs");
  ASSERT_EQ(s.lines.size(), 3u);
  const auto& first = std::get<script::Int65>(s.lines[0].command).regs;
  EXPECT_EQ(first.ax, 0x0E00);
  EXPECT_EQ(first.bx, 1);
  EXPECT_EQ(first.dx, 60);
  // A register the line does not name is 0.
  EXPECT_EQ(first.cx, 0);
  const auto& second = std::get<script::Int65>(s.lines[1].command).regs;
  // Assignments apply from left to right: ax=0x1234 sets the word, then al=0x56 replaces its low
  // byte, giving 0x1256.
  EXPECT_EQ(second.ax, 0x1256);
  EXPECT_EQ(second.cx, 0xFFFF);
  EXPECT_EQ(second.ds, 0x10);
  EXPECT_EQ(second.es, 0x20);
  EXPECT_EQ(std::get<script::Wait>(s.lines[2].command).pit_clocks, 1'789'772u);
  EXPECT_EQ(s.lines[2].number, 3u);
}

TEST(ScriptRunner, FailedExpectationNamesTheLineAndTheBytes) {
  Machine machine;
  const Script s = parse_script(
      "int65 ah=6 bx=0x2000 dx=0\n"
      "int65 ah=0\n"
      "expect 0x2000:0 0x01\n"
      "poke 0x2000:1 0xAA 0xBB\n"
      "expect 0x2000:1 0xAA 0xBC\n",
      ".");
  try {
    run_script(s, machine.client());
    FAIL() << "the last expectation should fail";
  } catch (const ScriptError& e) {
    EXPECT_EQ(e.line(), 5u);
    EXPECT_NE(std::string(e.what()).find("expected BC"), std::string::npos) << e.what();
  }
}

// `end` is what run_script must return. The poke is checked by reading the byte back: a fresh
// machine must read 0 there when the cap cut the poke off.
struct CappedScript {
  const char* name;
  const char* text;
  ScriptEnd end;
  bool poked;  // whether the poke at 0x2000:0, after the waits, happened
};

// The cap ends a wait where it falls and starts no command at or after it; a script that ends
// before it runs whole.
TEST(ScriptRunner, CapStopsTheScriptAtTheCap) {
  // 1 s as a script's wait counts it: whole PIT clocks.
  const platform::Ticks kCap = platform::pit_clocks(pit_clocks_from_nanoseconds(1'000'000'000));
  for (const CappedScript& c :
       {CappedScript{"ends before the cap", "wait 500ms\npoke 0x2000:0 1\n", ScriptEnd::kFinished,
                     true},
        CappedScript{"wait across the cap", "wait 5s\npoke 0x2000:0 1\n", ScriptEnd::kCapReached,
                     false},
        CappedScript{"last wait across the cap", "poke 0x2000:0 1\nwait 5s\n",
                     ScriptEnd::kCapReached, true},
        CappedScript{"waits that reach the cap exactly", "wait 1s\npoke 0x2000:0 1\n",
                     ScriptEnd::kCapReached, false}}) {
    SCOPED_TRACE(c.name);
    Machine machine;
    ScriptRunOptions options;
    options.cap = kCap;
    EXPECT_EQ(run_script(parse_script(c.text, "."), machine.client(), options), c.end);
    EXPECT_LE(machine.pc().now(), kCap);
    EXPECT_EQ(machine.pc().peek(platform::FarPtr{0x2000, 0}), c.poked ? 1 : 0);
  }
}

TEST(ScriptRunner, LoadReadsFilesRelativeToTheScriptAndMissingOnesFail) {
  const testing::TempDir temp("fmres-script");
  const std::filesystem::path& dir = temp.path();
  // The temporary stream closes at the end of this statement, so both bytes are on disk before the
  // script loads them.
  std::ofstream(dir / "bytes.bin", std::ios::binary) << "\x12\x34";
  Machine machine;
  run_script(parse_script("load 0x3000:0 bytes.bin\nexpect 0x3000:0 0x12 0x34\n", dir),
             machine.client());
  try {
    run_script(parse_script("\nload 0x3000:0 missing.bin\n", dir), machine.client());
    FAIL() << "a missing file should fail";
  } catch (const ScriptError& e) {
    EXPECT_EQ(e.line(), 2u);
    EXPECT_NE(std::string(e.what()).find("missing.bin"), std::string::npos);
  }
}

// Collects audio in memory and measures its loudness.
class LoudnessSink final : public formats::AudioSink {
 public:
  void write(const int16_t* samples, size_t frames) override {
    // A frame is two interleaved samples. Squares are summed as double, since a 32-bit sum of
    // int16 squares (up to 2^30 each) would soon overflow.
    for (size_t i = 0; i < frames * 2; ++i) sum_squares_ += double(samples[i]) * samples[i];
    samples_ += frames * 2;
  }
  // Root mean square over both channels; with no samples it gives 0 instead of dividing by zero.
  double rms() const { return samples_ ? std::sqrt(sum_squares_ / double(samples_)) : 0.0; }

 private:
  double sum_squares_ = 0;
  uint64_t samples_ = 0;
};

class ExampleScripts : public ::testing::TestWithParam<const char*> {};

TEST_P(ExampleScripts, MakeAudibleMusicAndARegisterLog) {
  const std::filesystem::path path =
      std::filesystem::path(FMRES_SOURCE_DIR) / "examples" / GetParam();
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();

  Machine machine;
  LoudnessSink sink;
  synth::SynthObserver synth(synth::make_synth_backend("nuked", 44'100), sink);
  std::stringstream log;
  formats::TextLogWriter log_writer(log);
  machine.pc().add_observer(&synth);
  machine.pc().add_observer(&log_writer);
  run_script(parse_script(text.str(), path.parent_path()), machine.client());
  machine.pc().finish();

  EXPECT_GT(sink.rms(), 100.0) << "the script should be clearly audible";
  const auto entries = formats::read_text_log(log);
  size_t key_ons = 0;
  for (const auto& e : entries) {
    // Key-on is bit 0x20 of registers 0xB0 to 0xB8, and the low five bits of 0xBD strike the
    // drums. Writes are counted, not rising edges, so writing 0xBD again with a drum bit still set
    // counts once more.
    if (e.kind == formats::LogEntry::Kind::kOplWrite &&
        ((e.reg >= 0xB0 && e.reg <= 0xB8 && (e.value & 0x20)) ||
         (e.reg == 0xBD && (e.value & 0x1F)))) {
      ++key_ons;
    }
  }
  EXPECT_GT(key_ons, 8u) << "notes or drums should be struck";
  EXPECT_EQ(machine.pc().counters().opl_settling_violations, 0u);
}

INSTANTIATE_TEST_SUITE_P(Shipped, ExampleScripts, ::testing::Values("melody.fms", "drums.fms"));

}  // namespace
}  // namespace fmres::host
