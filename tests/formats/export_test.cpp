// VGM and DRO export. The files are read back two ways: by small parsers written here from the
// format layouts (to check every header field and the time of every write against the machine's
// clock), and by libadplug's own VGM and DRO v2 players, readers nobody here wrote, whose
// register writes must be exactly the render's register log.
#include <adplug/adplug.h>
#include <adplug/fprovide.h>
#include <adplug/opl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/dro_writer.h"
#include "formats/vgm_writer.h"
#include "formats/wad.h"
#include "host/machine.h"
#include "host/outputs.h"
#include "host/player.h"
#include "platform/devices/clock.h"
#include "support/recording_observer.h"
#include "support/temp_dir_fixture.h"

namespace fmres::formats {
namespace {

namespace fs = std::filesystem;
using platform::kMasterHz;
using platform::Ticks;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

struct RegWrite {
  uint8_t reg = 0;
  uint8_t value = 0;
  bool operator==(const RegWrite&) const = default;
};

void PrintTo(const RegWrite& w, std::ostream* out) {
  *out << std::hex << std::uppercase << unsigned{w.reg} << "=" << unsigned{w.value};
}

using testing::OplWrite;
using testing::RecordingObserver;

// Drops the clocks and keeps the order, so a log can be compared whole with the writes parsed from
// a file.
std::vector<RegWrite> registers_of(const std::vector<OplWrite>& writes) {
  std::vector<RegWrite> result;
  for (const OplWrite& w : writes) result.push_back({w.reg, w.value});
  return result;
}

// Throws when the file cannot be opened, so a missing export is reported by name and is not parsed
// as empty bytes.
std::vector<uint8_t> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian, as both formats store their numbers. at() throws on a truncated file. Each byte
// is widened before the shift, so the bytes 51 01 read as 0x151.
uint32_t u16_at(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b.at(at)} | uint32_t{b.at(at + 1)} << 8;
}
// The shift by 16 is done on an unsigned value, so a high byte of 0x80 or more does not run into a
// sign bit.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  return u16_at(b, at) | u16_at(b, at + 2) << 16;
}

// ---------------------------------------------------------------------------------------------
// Independent readers, from the layouts alone.

struct ParsedVgm {
  // Offsets are kept as the file stores them, each counted from its own header field: loop_offset
  // from 0x1C, gd3_offset from 0x14, data_offset from 0x34.
  uint32_t eof_offset = 0, version = 0, gd3_offset = 0, total_samples = 0, loop_offset = 0,
           loop_samples = 0, data_offset = 0, ym3812_clock = 0;
  std::vector<RegWrite> writes;
  std::vector<uint64_t> write_samples;  // waits added up before each write
  std::vector<size_t> write_offsets;    // file offset of each write's 0x5A
  uint64_t samples = 0;                 // all waits added up
  std::vector<std::u16string> gd3;      // the tag's strings
};

// Reads the header, then walks the commands up to the end command 0x66, adding up waits and noting
// the running total at each write. A command the parser does not list throws, so an unexpected
// byte cannot be skipped unnoticed.
ParsedVgm parse_vgm(const std::vector<uint8_t>& b) {
  ParsedVgm v;
  // The size check covers the header fields read below, the last of which ends at 0x54.
  if (b.size() < 0x80 || std::string(b.begin(), b.begin() + 4) != "Vgm ") {
    throw std::runtime_error("not a VGM file");
  }
  v.eof_offset = u32_at(b, 0x04);
  v.version = u32_at(b, 0x08);
  v.gd3_offset = u32_at(b, 0x14);
  v.total_samples = u32_at(b, 0x18);
  v.loop_offset = u32_at(b, 0x1C);
  v.loop_samples = u32_at(b, 0x20);
  v.data_offset = u32_at(b, 0x34);
  v.ym3812_clock = u32_at(b, 0x50);
  // With the writer's data offset of 0x4C this gives 0x34 + 0x4C = 0x80, right behind the header.
  size_t pos = 0x34 + v.data_offset;
  for (;;) {
    // at() throws when the end command is missing, which stops the otherwise endless loop.
    const uint8_t cmd = b.at(pos);
    if (cmd == 0x66) break;
    if (cmd == 0x5A) {
      // The three vectors grow together, so one index names a write, its time and its place in the
      // file.
      v.write_offsets.push_back(pos);
      v.write_samples.push_back(v.samples);
      v.writes.push_back({b.at(pos + 1), b.at(pos + 2)});
      pos += 3;
    } else if (cmd == 0x61) {
      v.samples += u16_at(b, pos + 1);
      pos += 3;
    } else if (cmd == 0x62) {
      // 735 samples are one sixtieth of a second at 44,100 Hz; the next command's 882 are one
      // fiftieth.
      v.samples += 735, ++pos;
    } else if (cmd == 0x63) {
      v.samples += 882, ++pos;
    } else if ((cmd & 0xF0) == 0x70) {
      // The low four bits hold the wait minus one, so 0x70 waits 1 sample and 0x7F waits 16.
      v.samples += (cmd & 0x0Fu) + 1u, ++pos;
    } else {
      throw std::runtime_error("unexpected VGM command " + std::to_string(cmd) + " at " +
                               std::to_string(pos));
    }
  }
  // An offset of 0 means that the file has no tag.
  if (v.gd3_offset != 0) {
    size_t at = 0x14 + v.gd3_offset;
    if (std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4) !=
        "Gd3 ") {
      throw std::runtime_error("no GD3 tag where the header says");
    }
    // The length at offset 8 counts the bytes after the tag's 12-byte head, and the tag must be
    // the last thing in the file.
    const size_t end = at + 12 + u32_at(b, at + 8);
    EXPECT_EQ(u32_at(b, at + 4), 0x100u);
    EXPECT_EQ(end, b.size());
    at += 12;
    std::u16string field;
    while (at < end) {
      const auto unit = static_cast<char16_t>(u16_at(b, at));
      at += 2;
      if (unit == 0) {
        // An empty string is pushed as well, so a field keeps its fixed position in the list.
        v.gd3.push_back(field);
        field.clear();
      } else {
        field.push_back(unit);
      }
    }
  }
  return v;
}

struct ParsedDro {
  // pairs counts two-byte entries, delays included, so it is at least the number of writes.
  uint32_t pairs = 0, length_ms = 0;
  uint8_t hardware = 0, short_delay = 0, long_delay = 0;
  // Turns a code in the data into a register number: code n stands for the register at index n.
  std::vector<uint8_t> code_map;
  std::vector<RegWrite> writes;
  std::vector<uint64_t> write_ms;  // delays added up before each write
  uint64_t ms = 0;                 // all delays added up
};

// Checks the fixed header fields while reading, then walks the data two bytes at a time, sorting
// each pair into a short delay, a long delay or a write through the code map.
ParsedDro parse_dro(const std::vector<uint8_t>& b) {
  ParsedDro d;
  if (b.size() < 0x1A || std::string(b.begin(), b.begin() + 8) != "DBRAWOPL") {
    throw std::runtime_error("not a DRO file");
  }
  EXPECT_EQ(u16_at(b, 0x08), 2u);
  EXPECT_EQ(u16_at(b, 0x0A), 0u);
  d.pairs = u32_at(b, 0x0C);
  d.length_ms = u32_at(b, 0x10);
  d.hardware = b.at(0x14);
  // Zeros at 0x15 and 0x16 stand for interleaved code and value pairs without compression, the
  // layout the loop below reads.
  EXPECT_EQ(b.at(0x15), 0);
  EXPECT_EQ(b.at(0x16), 0);
  d.short_delay = b.at(0x17);
  d.long_delay = b.at(0x18);
  d.code_map.assign(b.begin() + 0x1A, b.begin() + 0x1A + b.at(0x19));
  const size_t data = 0x1Au + b.at(0x19);
  // The data must be exactly the announced number of pairs, with no bytes left over.
  EXPECT_EQ(b.size(), data + 2 * size_t{d.pairs});
  for (size_t pos = data; pos + 1 < b.size(); pos += 2) {
    const uint8_t code = b[pos], value = b[pos + 1];
    // Delay codes must be tested before the second-chip check, because with a large map they are
    // 0x80 and 0x81, where bit 7 would otherwise select the second chip.
    if (code == d.short_delay) {
      // The value is stored minus one, so 0 waits 1 ms and 255 waits 256 ms.
      d.ms += value + 1u;
    } else if (code == d.long_delay) {
      // Long delays count in steps of 256 ms: value 0 is 256 ms and value 255 is 65,536 ms.
      d.ms += (value + 1u) * 256u;
    } else {
      if (code >= 0x80) throw std::runtime_error("a second chip's register in an OPL2 capture");
      d.write_ms.push_back(d.ms);
      // at() throws for a code beyond the end of the map.
      d.writes.push_back({d.code_map.at(code), value});
    }
  }
  return d;
}

// ---------------------------------------------------------------------------------------------
// libadplug's players as the reader: a chip that records what it is told.

class RecordingOpl final : public Copl {
 public:
  std::vector<RegWrite> writes;
  int second_chip_writes = 0;
  // A write to the second chip is counted and also kept in the list, so it upsets the comparison
  // of writes as well as the count.
  void write(int reg, int val) override {
    if (currChip != 0) ++second_chip_writes;
    writes.push_back({static_cast<uint8_t>(reg), static_cast<uint8_t>(val)});
  }
  // Leaves the record alone, so a player's init() neither adds nor removes writes.
  void init() override {}
  void update(short*, int) override {}
};

struct AdplugReadBack {
  std::string type;
  std::string title;
  std::vector<RegWrite> writes;
  int second_chip_writes = 0;
  double seconds = 0;  // the player's own clock; coarse for VGM, see libadplug.md
};

// Lets libadplug choose the player from the file, then steps it to its end. The caller gets what
// the player wrote to the chip, along with the type and title it read.
AdplugReadBack adplug_read(const fs::path& file) {
  // Declared before the player, which holds a pointer to it, so that it is destroyed after the
  // player.
  RecordingOpl opl;
  std::unique_ptr<CPlayer> player(
      CAdPlug::factory(file.string(), &opl, CAdPlug::players, CProvider_Filesystem()));
  if (!player) throw std::runtime_error("libadplug does not recognise " + file.string());
  AdplugReadBack result;
  result.type = player->gettype();
  result.title = player->gettitle();
  // A song of an hour at the players' slowest refresh is far below this many steps.
  constexpr long kMaxSteps = 10'000'000;
  long steps = 0;
  while (player->update()) {
    // The refresh rate is asked for at each step, since a player may change it with the delay it
    // has just read.
    result.seconds += 1.0 / player->getrefresh();
    // Turns a player that loops forever into a test failure.
    if (++steps == kMaxSteps) throw std::runtime_error("libadplug's player never ended");
  }
  result.writes = std::move(opl.writes);
  result.second_chip_writes = opl.second_chip_writes;
  return result;
}

// Within one unit (a 44,100 Hz sample or a millisecond) of the master clock's true time.
::testing::AssertionResult within_one_unit(uint64_t units, Ticks at, uint64_t units_per_second) {
  // |units / rate - at / master| < 1 / rate, in whole numbers: |units * master - at * rate| <
  // master.
  const auto lhs = static_cast<long double>(units) * kMasterHz;
  const auto rhs = static_cast<long double>(at) * static_cast<long double>(units_per_second);
  // Strict on both sides: an index rounded down is less than one unit early and passes, while one
  // that is a whole unit off fails.
  if (lhs - rhs < kMasterHz && rhs - lhs < kMasterHz) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << units << " units at " << units_per_second
                                       << "/s is not within one unit of clock " << at;
}

class ExportTest : public fmres::testing::TempDirTest {};

// ---------------------------------------------------------------------------------------------
// VGM writer on hand-made write sequences

Ticks ticks_for_samples(uint64_t samples) {
  // The first clock whose sample index is `samples`: ceil(samples * master / 44100).
  return (samples * kMasterHz + VgmWriter::kSampleRate - 1) / VgmWriter::kSampleRate;
}

struct WaitCase {
  uint64_t samples;
  std::vector<uint8_t> encoding;  // the wait's commands between two writes
};

void PrintTo(const WaitCase& c, std::ostream* out) {
  *out << c.samples << " samples";
}

class VgmWaitTest : public ExportTest, public ::testing::WithParamInterface<WaitCase> {};

// Puts one wait between two writes and compares the data bytes exactly, then has the parser add
// the wait up again, so both the choice of commands and their sum are checked.
TEST_P(VgmWaitTest, WaitsUseTheShortestCommandsAndAddUpExactly) {
  const WaitCase& c = GetParam();
  VgmWriter writer(dir_ / "w.vgm", std::nullopt);
  writer.on_opl_write(0, 0x20, 0x01);
  // Uses the first clock of the wanted sample, so that rounding down in the writer gives exactly
  // c.samples.
  writer.on_opl_write(ticks_for_samples(c.samples), 0x40, 0x02);
  const std::vector<uint8_t> file = writer.build();
  std::vector<uint8_t> expected{0x5A, 0x20, 0x01};
  expected.insert(expected.end(), c.encoding.begin(), c.encoding.end());
  expected.insert(expected.end(), {0x5A, 0x40, 0x02, 0x66});
  // Without a title there is no tag, so everything from 0x80 on is the command data and its last
  // byte is 0x66.
  EXPECT_THAT(std::vector<uint8_t>(file.begin() + 0x80, file.end()), ElementsAreArray(expected));
  const ParsedVgm v = parse_vgm(file);
  EXPECT_EQ(v.samples, c.samples);
  EXPECT_EQ(v.total_samples, c.samples);
}

// The lengths sit on the edges between commands: 16 still fits one byte and 17 needs three; 735
// and 882 have commands of their own, but 736 is spelled out as 0x02E0, low byte first. 65,535 is
// the most one command can hold, so 65,536 takes a second one for the last sample.
INSTANTIATE_TEST_SUITE_P(Encodings, VgmWaitTest,
                         ::testing::Values(WaitCase{0, {}}, WaitCase{1, {0x70}},
                                           WaitCase{16, {0x7F}}, WaitCase{17, {0x61, 17, 0}},
                                           WaitCase{735, {0x62}}, WaitCase{882, {0x63}},
                                           WaitCase{736, {0x61, 0xE0, 0x02}},
                                           WaitCase{65535, {0x61, 0xFF, 0xFF}},
                                           WaitCase{65536, {0x61, 0xFF, 0xFF, 0x70}},
                                           WaitCase{65535 + 735, {0x61, 0xFF, 0xFF, 0x62}},
                                           WaitCase{3 * 65535 + 100,
                                                    {0x61, 0xFF, 0xFF, 0x61, 0xFF, 0xFF, 0x61, 0xFF,
                                                     0xFF, 0x61, 100, 0}}));

// Compares both writers with the same division done in 128 bits. The largest clocks matter most,
// because there the plain product of clock and rate no longer fits in Ticks.
TEST(VgmTiming, SampleIndexIsExactForEveryClock) {
  // The keyword keeps pedantic builds from complaining about the 128-bit type, which is a compiler
  // extension.
  __extension__ using u128 = unsigned __int128;
  const Ticks clocks[] = {
      0, 1, 324, 325, kMasterHz - 1, kMasterHz, 1'350'157'656, ~Ticks{0} / 2, ~Ticks{0}};
  for (Ticks t : clocks) {
    const auto exact = static_cast<uint64_t>(u128{t} * 44'100 / kMasterHz);
    EXPECT_EQ(VgmWriter::sample_index(t), exact) << t;
    EXPECT_EQ(DroWriter::millisecond_index(t), static_cast<uint64_t>(u128{t} * 1000 / kMasterHz))
        << t;
  }
}

TEST_F(ExportTest, RoundingNeverAccumulatesOverAnHourOfOddlySpacedWrites) {
  // 0.7 ms apart is no whole number of samples or milliseconds; rounding each gap would drift.
  constexpr Ticks kGap = kMasterHz * 7 / 10'000;
  VgmWriter vgm(dir_ / "a.vgm", std::nullopt);
  DroWriter dro(dir_ / "a.dro");
  std::vector<Ticks> clocks;
  for (Ticks t = 5; t < 3600 * kMasterHz; t += kGap * 1000) {  // every 0.7 s for an hour
    // Keeps the true clocks, against which both files are checked below.
    clocks.push_back(t);
    vgm.on_opl_write(t, 0xA0, 0x10);
    dro.on_opl_write(t, 0xA0, 0x10);
  }
  const ParsedVgm v = parse_vgm(vgm.build());
  const ParsedDro d = parse_dro(dro.build());
  // Equal counts come first, since the loop below uses one index for all the vectors.
  ASSERT_EQ(v.write_samples.size(), clocks.size());
  ASSERT_EQ(d.write_ms.size(), clocks.size());
  for (size_t i = 0; i < clocks.size(); ++i) {
    // Compares the total of the waits before a write with that write's own clock, so errors that
    // add up from write to write would show.
    ASSERT_TRUE(within_one_unit(v.write_samples[i], clocks[i], 44'100)) << "write " << i;
    ASSERT_TRUE(within_one_unit(d.write_ms[i], clocks[i], 1000)) << "write " << i;
  }
}

TEST_F(ExportTest, VgmHeaderAndTagForAnEmptyRunAndATitledOne) {
  VgmWriter empty(dir_ / "e.vgm", std::nullopt);
  const std::vector<uint8_t> bytes = empty.build();
  const ParsedVgm e = parse_vgm(bytes);
  // The 0x80 header bytes and the single end command.
  EXPECT_EQ(bytes.size(), 0x81u);
  // Counted from the field's own position at 0x04, hence 4 less than the file size.
  EXPECT_EQ(e.eof_offset, 0x81u - 4);
  EXPECT_EQ(e.version, 0x151u);
  EXPECT_EQ(e.data_offset, 0x4Cu);
  EXPECT_EQ(e.ym3812_clock, 3'579'545u);
  EXPECT_EQ(e.gd3_offset, 0u);
  EXPECT_EQ(e.loop_offset, 0u);
  EXPECT_TRUE(e.gd3.empty());

  // UTF-8 with a two-byte, a three-byte and a four-byte character and a stray byte.
  VgmWriter titled(dir_ / "t.vgm", "Caf\xC3\xA9 \xE2\x99\xAA \xF0\x9D\x84\x9E \xFF!");
  titled.on_opl_write(100, 0xB0, 0x20);
  // Finishing at one second, long after the last write, must add a closing wait, so that the waits
  // come to 44,100 samples.
  titled.on_finish(kMasterHz);
  const std::vector<uint8_t> tb = titled.build();
  const ParsedVgm t = parse_vgm(tb);
  EXPECT_EQ(t.eof_offset, tb.size() - 4);
  EXPECT_EQ(t.total_samples, 44'100u);
  EXPECT_EQ(t.samples, 44'100u);
  // Empty fields are listed because the tag is read by position. The four-byte character becomes a
  // surrogate pair in UTF-16, and the stray byte becomes U+FFFD without disturbing the text after
  // it.
  const std::vector<std::u16string> expected_tag{u"Caf\u00E9 \u266A \U0001D11E \uFFFD!",
                                                 u"",
                                                 u"",
                                                 u"",
                                                 u"IBM PC",
                                                 u"",
                                                 u"",
                                                 u"",
                                                 u"",
                                                 u"fmres",
                                                 u""};
  EXPECT_EQ(t.gd3, expected_tag);
}

struct LoopCase {
  const char* name;
  // The loop starts at the first write strictly later than this clock.
  Ticks loop_after;
  // The loop clock may be given before the writes or after the finish; both orders are tried.
  bool set_before_writes;
  bool loops;
  size_t loop_write;  // index of the write the loop starts at
};

void PrintTo(const LoopCase& c, std::ostream* out) {
  *out << c.name;
}

class VgmLoopTest : public ExportTest, public ::testing::WithParamInterface<LoopCase> {};

// Checks that the loop offset points at the expected write's command byte and that the loop length
// runs from that write's sample to the end of the song.
TEST_P(VgmLoopTest, LoopStartsAtTheFirstWriteAfterTheClock) {
  const LoopCase& c = GetParam();
  // Writes at samples 0, 10, 10, 20; the song ends at sample 30.
  const Ticks clocks[] = {0, ticks_for_samples(10), ticks_for_samples(10) + 5,
                          ticks_for_samples(20)};
  VgmWriter writer(dir_ / "l.vgm", std::nullopt);
  if (c.set_before_writes) writer.set_loop_start(c.loop_after);
  for (Ticks t : clocks) writer.on_opl_write(t, 0xB0, 0x00);
  writer.on_finish(ticks_for_samples(30));
  if (!c.set_before_writes) writer.set_loop_start(c.loop_after);
  const ParsedVgm v = parse_vgm(writer.build());
  if (!c.loops) {
    // Without a later write both loop fields stay 0, which marks a file without a loop.
    EXPECT_EQ(v.loop_offset, 0u);
    EXPECT_EQ(v.loop_samples, 0u);
    return;
  }
  // The stored offset is counted from its own field at 0x1C.
  EXPECT_EQ(0x1C + v.loop_offset, v.write_offsets.at(c.loop_write));
  // For the loop at write 1, at sample 10, this is 30 - 10 = 20 samples.
  EXPECT_EQ(v.loop_samples, 30 - v.write_samples.at(c.loop_write));
}

// A loop clock equal to a write's clock skips that write: 0 picks write 1, not write 0. In the
// third case the clock falls between two writes that share sample 10, so the choice must be made
// on clocks and not on sample numbers.
INSTANTIATE_TEST_SUITE_P(
    Cases, VgmLoopTest,
    ::testing::Values(LoopCase{"BeforeTheFirstWrite", 0, false, true, 1},
                      LoopCase{"AtAWriteTakesTheNextOne", ticks_for_samples(10), false, true, 2},
                      LoopCase{"SecondWriteOfOneSample", ticks_for_samples(10) + 1, true, true, 2},
                      LoopCase{"SetBeforeTheRun", ticks_for_samples(15), true, true, 3},
                      LoopCase{"NoWriteAfterIt", ticks_for_samples(25), false, false, 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ExportTest, ALoopOfNoLengthIsLeftOut) {
  VgmWriter writer(dir_ / "z.vgm", std::nullopt);
  writer.on_opl_write(ticks_for_samples(5), 0xB0, 0x00);
  writer.on_opl_write(ticks_for_samples(9), 0xB0, 0x01);
  writer.set_loop_start(ticks_for_samples(5));  // the write at the very end of the song
  // One clock later is still sample 9, where the loop would start, so its length would be 9 - 9 =
  // 0 samples and the loop is omitted.
  writer.on_finish(ticks_for_samples(9) + 1);
  EXPECT_EQ(parse_vgm(writer.build()).loop_offset, 0u);
}

// A refused call must leave the writer as it was: after the two errors the finish at 2000 is still
// accepted. Once finished, the writer refuses even a write with a later clock.
TEST_F(ExportTest, WritesOutOfClockOrderAreRefused) {
  VgmWriter vgm(dir_ / "o.vgm", std::nullopt);
  DroWriter dro(dir_ / "o.dro");
  // The casts give the list one element type, so both writers go through the same checks by way of
  // the observer interface.
  for (platform::MachineObserver* writer : {static_cast<platform::MachineObserver*>(&vgm),
                                            static_cast<platform::MachineObserver*>(&dro)}) {
    writer->on_opl_write(1000, 0x20, 0x01);
    EXPECT_THROW(writer->on_opl_write(999, 0x20, 0x01), std::logic_error);
    // A finish earlier than the last write is an error too, since it would need a negative wait.
    EXPECT_THROW(writer->on_finish(999), std::logic_error);
    writer->on_finish(2000);
    EXPECT_THROW(writer->on_opl_write(2001, 0x20, 0x01), std::logic_error);
  }
}

// ---------------------------------------------------------------------------------------------
// DRO writer on hand-made write sequences

struct DelayCase {
  uint64_t ms;
  std::vector<uint8_t> encoding;  // with the map of one register: short code 1, long code 2
};

void PrintTo(const DelayCase& c, std::ostream* out) {
  *out << c.ms << " ms";
}

class DroDelayTest : public ExportTest, public ::testing::WithParamInterface<DelayCase> {};

// Writes one register twice with the delay in between, so the map has a single entry and the delay
// codes are 1 and 2.
TEST_P(DroDelayTest, DelaysSplitIntoLongAndShortCodesAndAddUpExactly) {
  const DelayCase& c = GetParam();
  DroWriter writer(dir_ / "d.dro");
  writer.on_opl_write(0, 0xB0, 0x01);
  // The first clock of that millisecond.
  writer.on_opl_write((c.ms * kMasterHz + 999) / 1000, 0xB0, 0x02);
  const std::vector<uint8_t> file = writer.build();
  // Data bytes hold map codes, not register numbers: 0xB0 is the first entry of the map and so
  // appears as 0x00.
  std::vector<uint8_t> expected{0x00, 0x01};
  expected.insert(expected.end(), c.encoding.begin(), c.encoding.end());
  expected.insert(expected.end(), {0x00, 0x02});
  // The data starts at 0x1B, after 0x1A header bytes and the one map entry.
  EXPECT_THAT(std::vector<uint8_t>(file.begin() + 0x1B, file.end()), ElementsAreArray(expected));
  const ParsedDro d = parse_dro(file);
  EXPECT_EQ(d.short_delay, 1);
  EXPECT_EQ(d.long_delay, 2);
  EXPECT_EQ(d.ms, c.ms);
  EXPECT_EQ(d.length_ms, c.ms);
}

// A delay is split into 256 ms steps and a rest, each stored minus one. 65,535 ms is 255 long
// steps and 255 ms, giving {2, 254, 1, 254}. One more makes 256 long steps, which still fit one
// pair and leave no short delay.
INSTANTIATE_TEST_SUITE_P(Encodings, DroDelayTest,
                         ::testing::Values(DelayCase{0, {}}, DelayCase{1, {1, 0}},
                                           DelayCase{255, {1, 254}}, DelayCase{256, {2, 0}},
                                           DelayCase{257, {2, 0, 1, 0}},
                                           DelayCase{65535, {2, 254, 1, 254}},
                                           DelayCase{65536, {2, 255}},
                                           DelayCase{65536 + 512 + 3, {2, 255, 2, 1, 1, 2}}));

// Every register the YM3812 has: test, timers, control, CSM, the operator banks (18 slots each,
// skipping the gaps at offsets 6, 7, 0xE, 0xF), the channel banks and the rhythm register.
std::set<uint8_t> ym3812_registers() {
  // Six single registers, five operator banks of 18 and three channel banks of 9 make 6 + 90 + 27
  // = 123.
  std::set<uint8_t> regs{0x01, 0x02, 0x03, 0x04, 0x08, 0xBD};
  for (unsigned bank : {0x20u, 0x40u, 0x60u, 0x80u, 0xE0u}) {
    for (unsigned slot :
         {0u, 1u, 2u, 3u, 4u, 5u, 8u, 9u, 10u, 11u, 12u, 13u, 16u, 17u, 18u, 19u, 20u, 21u}) {
      regs.insert(static_cast<uint8_t>(bank + slot));
    }
  }
  for (unsigned bank : {0xA0u, 0xB0u, 0xC0u}) {
    for (unsigned ch = 0; ch < 9; ++ch) regs.insert(static_cast<uint8_t>(bank + ch));
  }
  return regs;
}

// Compares the writer's own test with the list above for all 256 byte values, so both a missing
// and an extra register would be found.
TEST(DroRegisters, TheYm3812HasExactlyItsRegisters) {
  const std::set<uint8_t> regs = ym3812_registers();
  ASSERT_EQ(regs.size(), 123u);
  for (unsigned reg = 0; reg < 256; ++reg) {
    EXPECT_EQ(ym3812_has_register(static_cast<uint8_t>(reg)),
              regs.count(static_cast<uint8_t>(reg)) == 1)
        << std::hex << reg;
  }
}

// How many distinct registers a run writes decides the map and the delay codes.
struct MapCase {
  const char* name;
  unsigned registers;  // the first N register numbers 0x00, 0x01, ... are written
  // The number of entries expected in the file's code map.
  size_t map_length;
  uint8_t short_delay;
  uint8_t long_delay;
};

void PrintTo(const MapCase& c, std::ostream* out) {
  *out << c.name;
}

class DroMapTest : public ExportTest, public ::testing::WithParamInterface<MapCase> {};

// Writes a run of registers twice, commits the file, and checks the map, the delay codes and the
// surviving writes, first with the parser here and then with libadplug.
TEST_P(DroMapTest, MapAndDelayCodesAreReadBackByLibadplug) {
  const MapCase& c = GetParam();
  DroWriter writer(dir_ / "m.dro");
  std::vector<RegWrite> written;
  Ticks t = 0;
  // The second round reuses the same registers with other values, so the map must not grow for it
  // and the order of the rounds can be told apart.
  for (unsigned round = 0; round < 2; ++round) {
    for (unsigned reg = 0; reg < c.registers; ++reg) {
      t += kMasterHz / 100;  // 10 ms apart, so that delays sit between the writes
      const RegWrite w{static_cast<uint8_t>(reg), static_cast<uint8_t>(reg + round)};
      writer.on_opl_write(t, w.reg, w.value);
      written.push_back(w);
    }
  }
  // libadplug reads from disk, so the file has to be committed under its final name first.
  writer.commit();
  const ParsedDro d = parse_dro(read_file(dir_ / "m.dro"));
  EXPECT_EQ(d.code_map.size(), c.map_length);
  EXPECT_EQ(d.short_delay, c.short_delay);
  EXPECT_EQ(d.long_delay, c.long_delay);
  // Hardware type 0 stands for a single OPL2.
  EXPECT_EQ(d.hardware, 0);

  // Writes to registers the YM3812 lacks are left out only when the map cannot hold them all.
  std::vector<RegWrite> kept;
  for (const RegWrite& w : written) {
    if (c.registers <= DroWriter::kMaxCodes || ym3812_has_register(w.reg)) kept.push_back(w);
  }
  // With 256 registers, 512 writes are made and 2 * 123 = 246 kept, so 266 are counted as dropped.
  EXPECT_EQ(writer.dropped_writes(), written.size() - kept.size());
  EXPECT_EQ(d.writes, kept);

  const AdplugReadBack back = adplug_read(dir_ / "m.dro");
  EXPECT_EQ(back.type, "DOSBox Raw OPL v2.0");
  EXPECT_EQ(back.second_chip_writes, 0);
  EXPECT_EQ(back.writes, kept);
}

// The delay codes follow the map as long as both fit below 0x80: 126 entries leave 126 and 127
// free. With 127 entries only one code is left, so the delays move to 0x80 and 0x81, which also
// leaves room for a full map of 128.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DroMapTest,
    ::testing::Values(MapCase{"One", 1, 1, 1, 2},
                      MapCase{"DelaysJustBelowTheHalf", 126, 126, 126, 127},
                      MapCase{"OneMore", 127, 127, 0x80, 0x81},
                      MapCase{"FullMap", 128, 128, 0x80, 0x81},
                      // 0x00-0xFF: only the YM3812's own 123 registers keep their writes.
                      MapCase{"EveryRegister", 256, 123, 123, 124}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------------------------
// Files appear only on commit, whole

TEST_F(ExportTest, FilesTakeTheirNamesOnlyOnCommit) {
  {
    // This block ends without a commit, so leaving it destroys both writers and must remove their
    // temporary files.
    VgmWriter vgm(dir_ / "a.vgm", "A");
    DroWriter dro(dir_ / "a.dro");
    vgm.on_opl_write(10, 0x20, 0x01);
    dro.on_opl_write(10, 0x20, 0x01);
    EXPECT_EQ(entries().size(), 2u);  // the temporaries
    EXPECT_FALSE(fs::exists(dir_ / "a.vgm"));
    EXPECT_FALSE(fs::exists(dir_ / "a.dro"));
  }
  EXPECT_TRUE(entries().empty()) << "abandoned exports leave nothing behind";

  VgmWriter vgm(dir_ / "b.vgm", std::nullopt);
  DroWriter dro(dir_ / "b.dro");
  vgm.commit();
  dro.commit();
  // The exact list of names shows that the temporaries are gone after the commit.
  EXPECT_THAT(entries(), ::testing::UnorderedElementsAre("b.vgm", "b.dro"));
  // build() still works after the commit and gives the same bytes as the file.
  EXPECT_EQ(read_file(dir_ / "b.vgm"), vgm.build());
  EXPECT_EQ(read_file(dir_ / "b.dro"), dro.build());
  // A writer can be committed once; a second commit is an error.
  EXPECT_THROW(vgm.commit(), std::logic_error);
  EXPECT_THROW(dro.commit(), std::logic_error);
}

// The constructor itself must fail, so a bad path shows up before a run is spent on it. The
// message has to name both the path and the format.
TEST_F(ExportTest, AnUnwritablePlaceIsReportedAtOnceByName) {
  const fs::path missing = dir_ / "no-such-dir" / "x.vgm";
  try {
    VgmWriter writer(missing, std::nullopt);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr(missing.string()));
    EXPECT_THAT(e.what(), HasSubstr("VGM"));
  }
  EXPECT_THROW(DroWriter(dir_ / "no-such-dir" / "x.dro"), std::runtime_error);
}

// ---------------------------------------------------------------------------------------------
// Real songs: render, export, read back

const std::vector<CorpusSong>& corpus() {
  // Loaded on first use and then shared. Returning a reference to one vector also matters to
  // callers that take begin() and end() from separate calls.
  static const auto songs = freedoom_songs();
  return songs;
}

struct SongCase {
  // The corpus name, made of the WAD file, a colon and the lump.
  const char* name;
  bool looped;
};

void PrintTo(const SongCase& c, std::ostream* out) {
  *out << c.name << (c.looped ? ", looped" : "");
}

struct Rendered {
  std::vector<OplWrite> log;
  host::PlayReport report;
  size_t loop_write = 0;  // looped runs: index of the restart's first write
};

class ExportedSong : public ExportTest, public ::testing::WithParamInterface<SongCase> {
 protected:
  // Renders the song through the player protocol with the silent backend, exporting both files.
  Rendered render(const CorpusSong& song, bool looped) {
    host::Machine machine;
    Rendered result;
    RecordingObserver recorder;
    // This log is the reference for both files, so it has to be attached before the song runs.
    machine.pc().add_observer(&recorder);
    host::OutputOptions options;
    options.vgm = dir_ / "song.vgm";
    options.dro = dir_ / "song.dro";
    options.title = song.name;
    options.emulator = "silent";
    // Created before the run, so that both exports see the same writes as the recorder.
    host::RunOutputs outputs(machine.pc(), options);
    host::PlayOptions play;
    // Two plays give exactly one restart, whose clock becomes the loop point.
    if (looped) play = host::PlayOptions{.looping = true, .plays = 2};
    host::Player player(machine, song.data, play);
    result.report = player.run();
    if (looped) {
      EXPECT_EQ(result.report.restarts_after.size(), 1u);
      const Ticks after = result.report.restarts_after.at(0);
      // The restart's clock is known only from the report after the run, and it must be set before
      // commit() writes the file.
      outputs.set_loop_start(after);
      // Uses the same strictly-later rule as the writer, so the index found here names the write
      // where the file's loop should start.
      const auto first = std::find_if(recorder.opl_writes.begin(), recorder.opl_writes.end(),
                                      [after](const OplWrite& w) { return w.at > after; });
      result.loop_write = static_cast<size_t>(first - recorder.opl_writes.begin());
    }
    outputs.commit();
    result.log = std::move(recorder.opl_writes);
    return result;
  }
};

// Renders one song and compares both exports with the recorded log, twice each: with the parsers
// above, which also check times and headers, and with libadplug's players.
TEST_P(ExportedSong, LibadplugReplaysTheRegisterLogAndWaitsMatchTheClock) {
  const SongCase& c = GetParam();
  // Without the songs installed there is nothing to render, so the test is skipped and does not
  // fail.
  if (corpus().empty()) GTEST_SKIP() << "freedoom is not installed (Debian package 'freedoom')";
  const auto song = std::find_if(corpus().begin(), corpus().end(),
                                 [&](const CorpusSong& s) { return s.name == c.name; });
  ASSERT_NE(song, corpus().end()) << c.name << " is not in the corpus";
  const Rendered run = render(*song, c.looped);
  const std::vector<RegWrite> log = registers_of(run.log);
  // Guards against a nearly empty render, for which the comparisons below would prove little.
  ASSERT_GT(log.size(), 1000u);
  const Ticks end = run.report.end;

  // VGM, our reading: every write, every wait, the header.
  const ParsedVgm v = parse_vgm(read_file(dir_ / "song.vgm"));
  // Must stop the test on a mismatch, because the loop below indexes the file's times by the log's
  // length.
  ASSERT_EQ(v.writes, log);
  for (size_t i = 0; i < log.size(); ++i) {
    ASSERT_TRUE(within_one_unit(v.write_samples[i], run.log[i].at, 44'100)) << "write " << i;
  }
  // Includes the wait after the last write, so the file lasts as long as the song.
  EXPECT_TRUE(within_one_unit(v.samples, end, 44'100));
  EXPECT_EQ(v.total_samples, v.samples);
  EXPECT_EQ(v.eof_offset + 4, fs::file_size(dir_ / "song.vgm"));
  ASSERT_GE(v.gd3.size(), 10u);
  // Widens the name character by character, which is enough for plain ASCII names.
  EXPECT_EQ(v.gd3[0], std::u16string(song->name.begin(), song->name.end()));
  if (c.looped) {
    // The search in render() gives the log's size when no write follows the restart, which would
    // not be a valid index.
    ASSERT_LT(run.loop_write, log.size());
    EXPECT_EQ(0x1C + v.loop_offset, v.write_offsets[run.loop_write]);
    EXPECT_EQ(v.loop_samples, v.total_samples - v.write_samples[run.loop_write]);
  } else {
    EXPECT_EQ(v.loop_offset, 0u);
  }

  // VGM, libadplug's reading: the same writes in the same order. At the end of a looping file
  // its player jumps to the loop point and issues the writes up to the loop's first wait before
  // it reports the end; those must be the restart's first writes.
  const AdplugReadBack vb = adplug_read(dir_ / "song.vgm");
  EXPECT_EQ(vb.type, "Video Game Music 1.51 (OPL2)");
  EXPECT_EQ(vb.title, song->name);
  EXPECT_EQ(vb.second_chip_writes, 0);
  // libadplug may issue more writes than the log holds, since it replays the start of a loop; the
  // extra ones are examined separately.
  ASSERT_GE(vb.writes.size(), log.size());
  EXPECT_TRUE(std::equal(log.begin(), log.end(), vb.writes.begin())) << "order or values differ";
  const std::vector<RegWrite> replayed(vb.writes.begin() + static_cast<long>(log.size()),
                                       vb.writes.end());
  if (c.looped) {
    // An empty replay would mean that the player found no loop in the file.
    ASSERT_FALSE(replayed.empty());
    // Keeps the comparison below from running past the end of the log.
    ASSERT_LE(run.loop_write + replayed.size(), log.size());
    EXPECT_TRUE(std::equal(replayed.begin(), replayed.end(),
                           log.begin() + static_cast<long>(run.loop_write)));
  } else {
    EXPECT_TRUE(replayed.empty());
  }

  // DRO, our reading. When a run writes more register numbers than the 128 codes a DRO can name
  // (the driver's reset clears every one), the capture keeps the YM3812's own registers only.
  const ParsedDro d = parse_dro(read_file(dir_ / "song.dro"));
  std::set<uint8_t> distinct;
  for (const OplWrite& w : run.log) distinct.insert(w.reg);
  // Repeats the writer's rule: the map counts distinct registers over the whole run, so one
  // overflow affects which writes are kept from the start.
  const bool map_overflows = distinct.size() > DroWriter::kMaxCodes;
  // The list built in this file is used here, not the writer's own test, so the expectation stays
  // independent of it.
  const std::set<uint8_t> real = ym3812_registers();
  std::vector<RegWrite> kept;
  std::vector<Ticks> kept_at;
  for (const OplWrite& w : run.log) {
    if (!map_overflows || real.count(w.reg) == 1) {
      kept.push_back({w.reg, w.value});
      // Stays in step with kept, so that the clock of write i can be looked up after the
      // filtering.
      kept_at.push_back(w.at);
    }
  }
  EXPECT_EQ(d.hardware, 0);
  ASSERT_EQ(d.writes, kept);
  for (size_t i = 0; i < kept.size(); ++i) {
    ASSERT_TRUE(within_one_unit(d.write_ms[i], kept_at[i], 1000)) << "write " << i;
  }
  // The header's length must include the closing delay after the last write.
  EXPECT_EQ(d.length_ms, d.ms);
  EXPECT_TRUE(within_one_unit(d.ms, end, 1000));

  // DRO, libadplug's reading.
  const AdplugReadBack db = adplug_read(dir_ / "song.dro");
  EXPECT_EQ(db.type, "DOSBox Raw OPL v2.0");
  EXPECT_EQ(db.second_chip_writes, 0);
  EXPECT_EQ(db.writes, kept);
  // Its clock counts whole milliseconds, so it must agree with the song's length.
  EXPECT_NEAR(db.seconds, double(end) / double(kMasterHz), 0.002);
}

// Three songs are played once and one is looped, so both branches of the loop checks are run.
INSTANTIATE_TEST_SUITE_P(Freedoom, ExportedSong,
                         ::testing::Values(SongCase{"freedoom1.wad:D_E1M1", false},
                                           SongCase{"freedoom1.wad:D_INTRO", false},
                                           SongCase{"freedoom2.wad:D_RUNNIN", false},
                                           SongCase{"freedoom1.wad:D_E1M4", true}),
                         [](const auto& test) {
                           // Test names may hold letters, digits and underscores, so the part up
                           // to the colon, with its dot, is cut off: "freedoom1.wad:D_E1M4" looped
                           // becomes "D_E1M4_Looped".
                           std::string name = test.param.name;
                           name = name.substr(name.find(':') + 1);
                           return name + (test.param.looped ? "_Looped" : "");
                         });

}  // namespace
}  // namespace fmres::formats
