// The bounded Standard MIDI File reader: header and chunks, variable-length quantities, and a
// track's events, well formed and damaged. Whatever the bytes claim, the reader stays inside them
// and ends.
#include "midi/smf_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/smf_builder.h"

namespace fmres {
namespace {

using midi::SmfChunk;
using midi::SmfCursor;
using midi::SmfEvent;
using midi::SmfTrackReader;
using testing::Bytes;
using Kind = SmfEvent::Kind;

TEST(SmfReader, ReadsTheHeaderAndWalksChunksByTheirLengths) {
  const Bytes file = testing::smf(1, 480, {testing::TrackBuilder{}.end(), {}});
  ASSERT_TRUE(midi::starts_like_smf(file));
  const midi::SmfHeader header = midi::read_smf_header(file);
  EXPECT_EQ(header.length, 6u);
  EXPECT_EQ(header.format, 1u);
  EXPECT_EQ(header.tracks, 2u);
  EXPECT_EQ(header.division, 480u);
  const std::optional<SmfChunk> first = midi::smf_chunk_at(file, header.first_chunk());
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->is("MTrk"));
  EXPECT_EQ(first->length, 4u);
  const std::optional<SmfChunk> second = midi::smf_chunk_at(file, first->end());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->length, 0u);
  EXPECT_EQ(second->end(), file.size());
  EXPECT_FALSE(midi::smf_chunk_at(file, second->end()));  // no header bytes left
}

TEST(SmfReader, AChunkHeaderCutByTheEndIsNoChunk) {
  Bytes file = testing::smf(0, 96, {});
  testing::append(file, {'M', 'T', 'r', 'k', 0, 0, 0});
  EXPECT_FALSE(midi::smf_chunk_at(file, 14));
  EXPECT_FALSE(midi::smf_chunk_at(file, ~uint64_t{0}));  // far past the end
  EXPECT_FALSE(midi::starts_like_smf(Bytes{'M', 'T', 'h'}));
  // Header fields the file lacks read as 0.
  EXPECT_EQ(midi::read_smf_header(Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0}).format, 0u);
}

TEST(SmfReader, QuantitiesAreAtMostFourBytes) {
  const Bytes bytes = {0x00, 0x7F, 0x81, 0x00, 0xFF, 0xFF, 0xFF,
                       0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0x05};
  SmfCursor in(bytes, 0, bytes.size());
  EXPECT_EQ(in.quantity(), 0u);
  EXPECT_EQ(in.quantity(), 0x7Fu);
  EXPECT_EQ(in.quantity(), 0x80u);
  EXPECT_EQ(in.quantity(), 0x0FFFFFFFu);
  EXPECT_EQ(in.quantity(), 0x0FFFFFFFu);  // a fifth byte is not part of it
  EXPECT_EQ(in.next(), 0x05);
  EXPECT_TRUE(in.done());
  EXPECT_FALSE(in.overrun());
}

TEST(SmfReader, ACursorNeverLeavesItsBytes) {
  const Bytes bytes = {1, 2, 3, 4};
  SmfCursor in(bytes, 1, 100);  // a chunk that claims more than the file holds
  EXPECT_EQ(in.next(), 2);
  in.skip(~uint64_t{0});
  EXPECT_EQ(in.pos(), 100u);
  EXPECT_EQ(in.next(), 0);
  EXPECT_TRUE(in.overrun());
  EXPECT_EQ(in.byte_at(50), 0);  // inside the chunk, past the file

  SmfCursor backwards(bytes, 3, 1);  // an end before the start: nothing to read
  EXPECT_TRUE(backwards.done());
  EXPECT_EQ(backwards.next(), 0);
}

struct EventSummary {
  Kind kind;
  uint32_t delta;
  uint8_t status;
  uint32_t length;  // meta and sysex data
  bool operator==(const EventSummary&) const = default;
};

void PrintTo(const EventSummary& e, std::ostream* out) {
  *out << "{kind " << static_cast<int>(e.kind) << ", delta " << e.delta << ", status "
       << int{e.status} << ", length " << e.length << "}";
}

struct TrackCase {
  const char* name;
  Bytes file;  // a file of one track; its chunk starts at byte 14
  std::vector<EventSummary> events;
  bool overrun;  // the last event was cut by the end
};

Bytes one_track(const Bytes& events, uint32_t declared_length) {
  Bytes file = testing::smf(0, 96, {});
  file[11] = 1;
  const Bytes c = testing::chunk("MTrk", events, declared_length);
  file.insert(file.end(), c.begin(), c.end());
  return file;
}
Bytes one_track(const Bytes& events) {
  return one_track(events, static_cast<uint32_t>(events.size()));
}

class SmfTrackEvents : public ::testing::TestWithParam<TrackCase> {};

TEST_P(SmfTrackEvents, AreReadWithinTheirBytes) {
  const Bytes& file = GetParam().file;
  const std::optional<SmfChunk> chunk = midi::smf_chunk_at(file, 14);
  ASSERT_TRUE(chunk);
  SmfTrackReader reader(file, chunk->data(), std::min<uint64_t>(chunk->end(), file.size()));
  std::vector<EventSummary> got;
  SmfEvent e;
  while (reader.next(e)) {
    got.push_back({e.kind, e.delta, e.status, e.length});
    ASSERT_LE(got.size(), file.size()) << "every event moves forward";
  }
  EXPECT_EQ(got, GetParam().events);
  EXPECT_EQ(reader.overrun(), GetParam().overrun);
  EXPECT_LE(reader.cursor().pos(), file.size());
}

INSTANTIATE_TEST_SUITE_P(
    SmfReader, SmfTrackEvents,
    ::testing::Values(
        TrackCase{"well_formed",
                  one_track({0x00, 0x90, 60, 100, 0x60, 62, 100, 0x00, 0xC0, 5, 0x00, 0xF0, 2, 1, 2,
                             0x00, 0xFF, 0x2F, 0x00}),
                  {{Kind::kChannel, 0, 0x90, 0},
                   {Kind::kChannel, 0x60, 0x90, 0},  // running status
                   {Kind::kChannel, 0, 0xC0, 0},
                   {Kind::kSysex, 0, 0xF0, 2},
                   {Kind::kMeta, 0, 0xFF, 0}},
                  false},
        TrackCase{"truncated_chunk",  // claims 40 bytes, the file ends inside a note
                  one_track({0x00, 0x90, 60}, 40),
                  {{Kind::kChannel, 0, 0x90, 0}},
                  true},
        TrackCase{"quantity_past_the_end",  // its missing bytes read as 0, then the event is cut
                  one_track({0x00, 0x90, 60, 100, 0x81, 0x80}),
                  {{Kind::kChannel, 0, 0x90, 0}, {Kind::kChannel, 0x4000, 0x90, 0}},
                  true},
        TrackCase{"running_status_without_a_status",  // data bytes first: each read alone
                  one_track({0x00, 60, 0x00, 100, 0x00, 0x80, 60, 0}),
                  {{Kind::kStray, 0, 0, 0}, {Kind::kStray, 0, 0, 0}, {Kind::kChannel, 0, 0x80, 0}},
                  false},
        TrackCase{
            "running_status_survives_meta_events",
            one_track({0x00, 0x90, 60, 100, 0x00, 0xFF, 0x01, 0x00, 0x00, 62, 100}),
            {{Kind::kChannel, 0, 0x90, 0}, {Kind::kMeta, 0, 0xFF, 0}, {Kind::kChannel, 0, 0x90, 0}},
            false},
        TrackCase{"huge_meta_length",  // FF 01 with a length of 0x0FFFFFFF: stepped to the end
                  one_track({0x00, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0x00, 0x90, 60, 100}),
                  {{Kind::kMeta, 0, 0xFF, 0x0FFFFFFF}},
                  false},
        TrackCase{"huge_sysex_length",
                  one_track({0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3}),
                  {{Kind::kSysex, 0, 0xF0, 0x0FFFFFFF}},
                  false},
        TrackCase{"meta_cut_inside_its_length",
                  one_track({0x00, 0xFF, 0x51, 0x83}),
                  {{Kind::kMeta, 0, 0xFF, 0x180}},
                  true},
        TrackCase{"system_bytes_alone",  // 0xF1-0xFE have no data in a file
                  one_track({0x00, 0xF8, 0x00, 0xFE, 0x00, 0x90, 60, 100}),
                  {{Kind::kSystem, 0, 0xF8, 0},
                   {Kind::kSystem, 0, 0xFE, 0},
                   {Kind::kChannel, 0, 0x90, 0}},
                  false},
        TrackCase{"empty_chunk", one_track({}), {}, false}),
    [](const ::testing::TestParamInfo<TrackCase>& test_case) {
      return std::string(test_case.param.name);
    });

TEST(SmfReader, ChannelDataIsSevenBitsAndMetaDataIsFound) {
  const Bytes file = one_track({0x10, 0xE3, 0x01, 0x40, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
  SmfTrackReader reader(file, 22, file.size());
  SmfEvent e;
  ASSERT_TRUE(reader.next(e));
  EXPECT_EQ(e.delta, 0x10u);
  EXPECT_EQ(e.status, 0xE3);
  EXPECT_EQ(e.data1, 0x01);
  EXPECT_EQ(e.data2, 0x40);
  ASSERT_TRUE(reader.next(e));
  EXPECT_EQ(e.meta_type, midi::kSmfMetaTempo);
  EXPECT_EQ(e.length, 3u);
  EXPECT_EQ(midi::smf_big_endian(file, e.data, 3), 500'000u);
  EXPECT_FALSE(reader.next(e));
}

}  // namespace
}  // namespace fmres
