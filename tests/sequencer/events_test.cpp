// Event interpretation: channel messages, volumes and the mute switch, running status, meta,
// system-exclusive and the card's sequencer-specific events.
#include <gtest/gtest.h>

#include "sequencer/sequencer_fixture.h"

namespace fmres::testing {
namespace {

using Calls = std::vector<std::string>;

// The first pass plays track 0's first event whatever its delta time; an empty text event at time
// 0 takes that place so that the events under test keep their delays.
const Bytes kTimeZeroText{0x00, 0xFF, 0x01, 0x00};

struct EventCase {
  const char* name;
  Bytes prefix;  // events at time 0, played by the first pass
  Bytes events;  // events played by the next pass: the first has no delta time, the rest do
  int16_t volume_enabled;
  Calls expected;
  int voice;  // whose recorded volume is checked
  int16_t recorded_volumes;
};

class EventTest : public SequencerTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventTest, DriverCallsAndRecordedVolume) {
  const EventCase& c = GetParam();
  start(smf(1, 96, {cat({kTimeZeroText, c.prefix, {0x0A}, c.events, kEndOfTrack})}));
  volume_enabled = c.volume_enabled;
  EXPECT_EQ(seq.on_timer(), 1);  // the song ends in this pass
  EXPECT_EQ(fm.calls, c.expected);
  EXPECT_EQ(seq.recorded_volumes()[c.voice], c.recorded_volumes);
  EXPECT_EQ(seq.song_ended(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    ChannelMessages, EventTest,
    ::testing::Values(
        EventCase{"NoteOnAtRecordedVolume",
                  {0x00, 0x90, 0x30, 0x64},
                  {0x90, 0x3C, 0x64},
                  1,
                  {"on 0 60"},
                  0,
                  0x64},
        EventCase{"NoteOnAtNewVolume",
                  {0x00, 0xD0, 0x50},
                  {0x90, 0x3C, 0x64},
                  1,
                  {"vol 0 100", "on 0 60"},
                  0,
                  0x64},
        EventCase{"ZeroVelocityReleases",
                  {0x00, 0x90, 0x30, 0x64},
                  {0x90, 0x3C, 0x00},
                  1,
                  {"off 0"},
                  0,
                  0},
        EventCase{"ReleaseMakesTheNextNoteSetItsVolume",
                  {0x00, 0x90, 0x30, 0x64, 0x00, 0x90, 0x30, 0x00},
                  {0x90, 0x3C, 0x64},
                  1,
                  {"vol 0 100", "on 0 60"},
                  0,
                  0x64},
        EventCase{"NoteOffAnyKeyKeepsVolume",
                  {0x00, 0x90, 0x30, 0x64},
                  {0x80, 0x40, 0x00},
                  1,
                  {"off 0"},
                  0,
                  0x64},
        EventCase{"RunningStatusNotes",
                  {},
                  {0x91, 0x3C, 0x64, 0x00, 0x3E, 0x64},
                  1,
                  {"vol 1 100", "on 1 60", "on 1 62"},
                  1,
                  0x64},
        EventCase{"PitchBendCentre", {}, {0xE0, 0x00, 0x40}, 1, {"pitch 0 8192"}, 0, 0},
        EventCase{"PitchBendTop", {}, {0xE4, 0x7F, 0x7F}, 1, {"pitch 4 16383"}, 4, 0},
        EventCase{"KeyPressureSetsVolume", {}, {0xA2, 0x3C, 0x50}, 1, {"vol 2 80"}, 2, 0x50},
        EventCase{
            "SamePressureDoesNothing", {0x00, 0xD2, 0x50}, {0xA2, 0x3C, 0x50}, 1, {}, 2, 0x50},
        EventCase{
            "ChannelPressureMutedIsRecorded", {0x00, 0xD3, 0x20}, {0xD3, 0x40}, 0, {}, 3, 0x40},
        EventCase{
            "NoteOnMutedStartsWithoutVolume", {}, {0x95, 0x3C, 0x64}, 0, {"on 5 60"}, 5, 0x64},
        // Channels 11-15 and messages without an action consume their data bytes and nothing else.
        EventCase{"ChannelElevenIgnored",
                  {},
                  {0x9B, 0x3C, 0x64, 0x00, 0x96, 0x3C, 0x64},
                  1,
                  {"vol 6 100", "on 6 60"},
                  6,
                  0x64},
        EventCase{"ProgramChangeOneByte",
                  {},
                  {0xC0, 0x05, 0x00, 0x96, 0x3C, 0x64},
                  1,
                  {"vol 6 100", "on 6 60"},
                  6,
                  0x64},
        EventCase{"ControlChangeTwoBytes",
                  {},
                  {0xB0, 0x07, 0x7F, 0x00, 0x96, 0x3C, 0x64},
                  1,
                  {"vol 6 100", "on 6 60"},
                  6,
                  0x64},
        // System messages carry no data bytes.
        EventCase{"SystemMessagesHaveNoData",
                  {},
                  {0xF1, 0x00, 0xF8, 0x00, 0x96, 0x3C, 0x64},
                  1,
                  {"vol 6 100", "on 6 60"},
                  6,
                  0x64}),
    [](const auto& test) { return std::string(test.param.name); });

INSTANTIATE_TEST_SUITE_P(
    OtherEvents, EventTest,
    ::testing::Values(
        // Running status holds across meta and system-exclusive events.
        EventCase{"RunningStatusAfterMeta",
                  {},
                  {0xFF, 0x01, 0x02, 'h', 'i', 0x00, 0x01, 0x02, 'y', 'o', 0x00, 0x91, 0x3C, 0x64},
                  1,
                  {"vol 1 100", "on 1 60"},
                  1,
                  0x64},
        EventCase{"RunningStatusAfterSysex",
                  {},
                  {0xF0, 0x05, 1, 2, 3, 4, 0xF7, 0x00, 0x02, 9, 9, 0x00, 0x91, 0x3C, 0x64},
                  1,
                  {"vol 1 100", "on 1 60"},
                  1,
                  0x64},
        // A tempo event consumes three tempo bytes whatever its length byte says.
        EventCase{"TempoLengthIgnored",
                  {},
                  {0xFF, 0x51, 0x09, 0x07, 0xA1, 0x20, 0x00, 0x91, 0x3C, 0x64},
                  1,
                  {"vol 1 100", "on 1 60"},
                  1,
                  0x64},
        EventCase{"CardMode",
                  {},
                  {0xFF, 0x7F, 0x06, 0x00, 0x00, 0x3F, 0x00, 0x02, 0x01},
                  1,
                  {"mode 1"},
                  0,
                  0},
        EventCase{"CardPitchRange",
                  {},
                  {0xFF, 0x7F, 0x06, 0x00, 0x00, 0x3F, 0x00, 0x03, 0x05},
                  1,
                  {"range 5"},
                  0,
                  0},
        EventCase{"CardUnknownCode",
                  {},
                  {0xFF, 0x7F, 0x06, 0x00, 0x00, 0x3F, 0x00, 0x04, 0x90, 0x00, 0x91, 0x3C, 0x64},
                  1,
                  {"vol 1 100", "on 1 60"},
                  1,
                  0x64},
        EventCase{"OtherManufacturer",
                  {},
                  {0xFF, 0x7F, 0x06, 0x00, 0x00, 0x41, 0x00, 0x02, 0x01, 0x00, 0x91, 0x3C, 0x64},
                  1,
                  {"vol 1 100", "on 1 60"},
                  1,
                  0x64},
        // The event is skipped by its declared length, whatever the handler read.
        EventCase{"CardEventSkippedByLength",
                  {},
                  {0xFF, 0x7F, 0x08, 0x00, 0x00, 0x3F, 0x00, 0x03, 0x02, 0x90, 0x90, 0x00, 0x91,
                   0x3C, 0x64},
                  1,
                  {"range 2", "vol 1 100", "on 1 60"},
                  1,
                  0x64}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(SequencerTest, CardTimbreWidensItsBytes) {
  Bytes event{0xFF, 0x7F, 0x22, 0x00, 0x00, 0x3F, 0x00, 0x01, 0x07};
  std::string expected = "timbre 7";
  for (int i = 0; i < limits::kTimbreWords; ++i) {
    const auto value = static_cast<uint8_t>(0xE4 + i);  // high bits set: no sign extension
    event.push_back(value);
    expected += i == 0 ? ' ' : ',';
    expected += std::to_string(value);
  }
  start(smf(1, 96, {cat({kTimeZeroText, {0x0A}, event, kEndOfTrack})}));
  seq.on_timer();
  EXPECT_EQ(fm.calls, Calls{expected});
}

TEST_F(SequencerTest, TempoEventReprogramsTheTimer) {
  start(smf(1, 96,
            {cat({kTimeZeroText,
                  {0x0A, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40},
                  {0x0A, 0x90, 0x3C, 0x64},
                  kEndOfTrack})}));
  EXPECT_EQ(timer.divisor_pit_clocks(), 6218);  // the default tempo until then
  EXPECT_EQ(seq.on_timer(), 10);
  EXPECT_EQ(timer.divisor_pit_clocks(), 12437);  // 1 s per quarter note at 96 ticks
}

TEST_F(SequencerTest, SysexSkippedWholeBeforeTheNextDelta) {
  // F0 05 and five bytes; the next delta time (7) is read right after them.
  start(smf(1, 96,
            {cat({{0x00, 0xF0, 0x05, 0x90, 0x90, 0x90, 0x90, 0x90, 0x07, 0x90, 0x3C, 0x64},
                  kEndOfTrack})}));
  EXPECT_EQ(timer.countdown_interrupts(), 7);
  seq.on_timer();
  EXPECT_EQ(fm.calls, (Calls{"vol 0 100", "on 0 60"}));
}

// A track that begins with a data byte has that byte as its running status: a message with no
// data bytes and no action, so the byte is next read as a delta time.
TEST_F(SequencerTest, TrackBeginningWithADataByte) {
  start(smf(1, 96, {cat({{0x00, 0x75, 0x90, 0x3C, 0x64}, kEndOfTrack})}));
  EXPECT_EQ(seq.running_status(0), 0x75);
  EXPECT_EQ(timer.countdown_interrupts(), 0x75);
  EXPECT_EQ(seq.on_timer(), 1);
  EXPECT_EQ(fm.calls, (Calls{"vol 0 100", "on 0 60"}));
}

struct BoundedCase {
  const char* name;
  Bytes track;  // the whole chunk: events run into its end
  Calls expected;
};

class BoundedTrackTest : public SequencerTest, public ::testing::WithParamInterface<BoundedCase> {};

// Reads past a chunk's end find 0 and stop there; the song still ends cleanly.
TEST_P(BoundedTrackTest, EndsAtTheChunkEnd) {
  const BoundedCase& c = GetParam();
  // Bytes after the chunk that would sound if they were read.
  const Bytes tail = {0x00, 0x9A, 0x3C, 0x64, 0x00, 0x9A, 0x3C, 0x64};
  pc.load(kFile.linear(), cat({smf(1, 96, {c.track}), tail}));
  ASSERT_EQ(seq.play(kFile), 1);
  for (int pass = 0; pass < 4 && seq.song_ended() == 0; ++pass) {
    seq.on_timer();
  }
  const Calls all(fm.calls.begin() + 22, fm.calls.end());  // after the set-up's silencing
  EXPECT_EQ(all, c.expected);
  EXPECT_EQ(seq.song_ended(), 1);
  EXPECT_EQ(seq.running_status(0), 0x2F);
  EXPECT_EQ(seq.read_position(0), seq.track_end(0));
  EXPECT_EQ(timer.divisor_pit_clocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    CutEvents, BoundedTrackTest,
    ::testing::Values(
        // The velocity lies past the end and reads as 0: a release.
        BoundedCase{"NoteOnCut",
                    {0x00, 0x90, 0x3C, 0x64, 0x00, 0x91, 0x3C},
                    {"vol 0 100", "on 0 60", "off 1"}},
        BoundedCase{"NoEndOfTrack", {0x00, 0x90, 0x3C, 0x64}, {"vol 0 100", "on 0 60"}},
        BoundedCase{
            "MetaLongerThanTrack", {0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 'x'}, {}},
        BoundedCase{"SysexLongerThanTrack", {0x00, 0xF0, 0x83, 0x00, 0x01}, {}},
        BoundedCase{"DeltaCut", {0x00, 0x90, 0x3C, 0x64, 0x81}, {"vol 0 100", "on 0 60"}},
        BoundedCase{
            "CardEventCut", {0x00, 0xFF, 0x7F, 0x06, 0x00, 0x00, 0x3F, 0x00, 0x02}, {"mode 0"}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace fmres::testing
