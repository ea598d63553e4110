// Set-up of the track table from the file's header and chunks, and the bounded stream readers.
#include <gtest/gtest.h>

#include "sequencer/sequencer_fixture.h"

namespace fmres::testing {
namespace {

using TrackSetUpTest = SequencerTest;

struct LengthCase {
  const char* name;
  Bytes bytes;
  int32_t value;
  uint32_t consumed;
};

class VariableLengthTest : public SequencerTest,
                           public ::testing::WithParamInterface<LengthCase> {};

// The first delta time of a track is read by read_variable_length during set-up: the track's time
// is its value and its read position lies just past it.
TEST_P(VariableLengthTest, ValueAndLength) {
  const LengthCase& c = GetParam();
  // The quantity is the whole track, so nothing follows it but the end of the chunk.
  pc.load(kFile.linear(), cat({header(1, 1, 96), track_chunk(c.bytes)}));
  seq.set_up_song(kFile);
  const uint32_t track_start = kFile.linear() + 14 + 8;
  EXPECT_EQ(seq.next_event_ticks(0), c.value);
  EXPECT_EQ(seq.read_position(0) - track_start, c.consumed);
}

INSTANTIATE_TEST_SUITE_P(
    Quantities, VariableLengthTest,
    ::testing::Values(LengthCase{"Zero", {0x00}, 0, 1}, LengthCase{"Largest1Byte", {0x7F}, 127, 1},
                      LengthCase{"Smallest2Byte", {0x81, 0x00}, 128, 2},
                      LengthCase{"Largest2Byte", {0xFF, 0x7F}, 16383, 2},
                      LengthCase{"FourBytes", {0x81, 0x80, 0x80, 0x00}, 1 << 21, 4},
                      // 32 bits, read as a signed value.
                      LengthCase{"AllBitsSet", {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, -1, 5},
                      // Bits shifted past bit 31 are lost.
                      LengthCase{"OverlongLosesHighBits", {0x90, 0x80, 0x80, 0x80, 0x05}, 5, 5},
                      // Cut by the end of the track: the missing byte reads as 0 and ends it.
                      LengthCase{"CutByTrackEnd", {0x81}, 1, 1},
                      LengthCase{"EmptyTrack", {}, 0, 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(TrackSetUpTest, HeaderLengthPlacesTheFirstTrack) {
  for (const uint32_t header_length : {6u, 10u}) {
    SCOPED_TRACE(header_length);
    const Bytes track{0x83, 0x60, 0x91, 0x3C, 0x64, 0x00, 0xFF, 0x2F, 0x00};
    pc.load(kFile.linear(), cat({header(1, 1, 96, header_length), track_chunk(track)}));
    seq.set_up_song(kFile);
    const uint32_t events = kFile.linear() + 8 + header_length + 8;
    EXPECT_EQ(seq.track_count(), 1);
    EXPECT_EQ(seq.ticks_per_quarter_note(), 96);
    // First delta 480 read; the read position and running status are the note-on's status byte.
    EXPECT_EQ(seq.next_event_ticks(0), 480);
    EXPECT_EQ(seq.read_position(0), events + 2);
    EXPECT_EQ(seq.running_status(0), 0x91);
    EXPECT_EQ(seq.track_end(0), events + track.size());
    EXPECT_EQ(seq.now_ticks(), 0);
    EXPECT_EQ(seq.current_track(), 0);
  }
}

TEST_F(TrackSetUpTest, DivisionIsTakenAsItsSixteenBits) {
  pc.load(kFile.linear(), cat({header(1, 1, 0xE728), track_chunk(kEndOfTrack)}));
  seq.set_up_song(kFile);
  EXPECT_EQ(seq.ticks_per_quarter_note(), 0xE728);
}

TEST_F(TrackSetUpTest, SilencesAllElevenVoicesAndClearsTheirVolumes) {
  // A first song leaves volumes behind on voices 0 and 10.
  play(smf(1, 96, {cat({{0x00, 0x90, 0x3C, 0x64, 0x00, 0x9A, 0x3C, 0x22}, kEndOfTrack})}));
  ASSERT_EQ(seq.recorded_volumes()[0], 0x64);
  ASSERT_EQ(seq.recorded_volumes()[10], 0x22);
  fm.calls.clear();

  seq.set_up_song(kFile);
  std::vector<std::string> expected;
  for (int v = 0; v < limits::kSequencerVoices; ++v) {
    expected.push_back("vol " + std::to_string(v) + " 0");
    expected.push_back("off " + std::to_string(v));
  }
  EXPECT_EQ(fm.calls, expected);
  for (int v = 0; v < limits::kSequencerVoices; ++v) {
    EXPECT_EQ(seq.recorded_volumes()[v], 0) << v;
  }
}

// A chunk's 32-bit length is used whole: the second chunk lies 8 + 65636 bytes after the first.
TEST_F(TrackSetUpTest, ChunkLengthsAreUsedWholeAcrossSegments) {
  Bytes first(65636, 0x00);  // delta times of 0 up to the end
  const Bytes second = {0x05, 0x92, 0x40, 0x50};
  const platform::FarPtr at{0x3000, 0xFFF0};  // the file crosses 64 KiB windows
  pc.load(at.linear(), cat({header(1, 2, 96), track_chunk(first), track_chunk(second)}));
  seq.set_up_song(at);
  const uint32_t first_chunk = at.linear() + 14;
  EXPECT_EQ(seq.read_position(1), first_chunk + 8 + 65636 + 8 + 1);
  EXPECT_EQ(seq.next_event_ticks(1), 5);
  EXPECT_EQ(seq.running_status(1), 0x92);
}

TEST_F(TrackSetUpTest, TracksNeverReachPastTheEndOfMemory) {
  // The file sits 64 bytes below the top of memory; its one track claims 2 GiB.
  const platform::FarPtr at{0xF000, 0xFFC0};
  pc.load(at.linear(),
          cat({header(1, 2, 96), chunk("MTrk", {0x00, 0x90, 0x3C, 0x64}, 0x7FFFFFFF)}));
  seq.set_up_song(at);
  EXPECT_EQ(seq.track_end(0), platform::kAddressSpace);
  // The second chunk lies wholly beyond memory: an empty track, its header bytes read as 0.
  EXPECT_EQ(seq.read_position(1), platform::kAddressSpace);
  EXPECT_EQ(seq.track_end(1), platform::kAddressSpace);
  EXPECT_EQ(seq.next_event_ticks(1), 0);
}

TEST_F(TrackSetUpTest, HeaderBytesPastTheTopOfMemoryReadAsZero) {
  // Only four bytes of header fit below 1 MiB; the track count beyond them reads as 0.
  const platform::FarPtr at{0xFFFF, 0x000C};
  pc.load(0, Bytes(16, 0x01));  // what a wrapped read would find
  pc.load(at.linear(), {'M', 'T', 'h', 'd'});
  EXPECT_EQ(seq.header_word(uint64_t{at.linear()} + 10), 0);
  EXPECT_EQ(seq.header_long(uint64_t{at.linear()} + 2), 0x68640000);
}

TEST_F(TrackSetUpTest, FileStartWrapsAtOneMebibyte) {
  // FFFF:0010 names linear address 0.
  pc.load(0, smf(1, 96, {cat({{0x00, 0x90, 0x3C, 0x64}, kEndOfTrack})}));
  EXPECT_EQ(seq.play({0xFFFF, 0x0010}), 1);
  EXPECT_EQ(fm.calls.back(), "on 0 60");
}

}  // namespace
}  // namespace fmres::testing
