// Broken and hostile MIDI files played through the service interface: whatever the file says, each
// pass of the sequencer ends, no track's read position leaves its chunk, nothing in or around the
// file is written, and the song either ends by itself or the time cap ends it, as each case
// defines. The `fmres` command line, when built, reports what it found in the broken ones.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/machine.h"
#include "platform/devices/clock.h"
#include "platform/pc.h"
#include "service_api/service_calls.h"
#include "support/smf_builder.h"
#include "support/temp_dir.h"

namespace fmres::testing {
namespace {

using platform::FarPtr;
using platform::Ticks;

constexpr uint8_t kCanary = 0xCC;
constexpr uint32_t kCanaryBytes = 256;
constexpr Ticks kPoll = platform::pit_clocks(1193);
constexpr Ticks kCap = platform::pit_clocks(platform::pit_clocks_from_microseconds(30'000'000));

enum class Outcome { kEnds, kCapped };

// What a case's file leads to. The sequencer cannot know where a file ends: a header or a track
// count that reaches past the file reads what follows it (here the canaries, 0xCC, which read as
// huge delta times), so those runs end by the cap; every other file ends by itself. A
// variable-length quantity of ten bytes keeps only its low 32 bits (all ones: a negative delta,
// taken as 0); division 1 at the default tempo makes a tick half a second.
struct MalformedCase {
  const char* name;
  Bytes file;
  Outcome outcome;
  int tracks;      // tracks set up, as the sequencer reports them
  bool malformed;  // structurally broken: the command line must say something about it
};

// A track of `notes` short notes, `gap` ticks apart, with an end-of-track event.
TrackBuilder notes_track(int notes, uint32_t gap, uint8_t channel = 0) {
  TrackBuilder t;
  for (int i = 0; i < notes; ++i) {
    t.event(i == 0 ? 0 : gap, {static_cast<uint8_t>(0x90 | channel), 60, 100});
    t.event(gap / 2, {static_cast<uint8_t>(0x80 | channel), 60, 0});
  }
  return t.end();
}

Bytes with_track_count(Bytes file, uint16_t count) {
  file[10] = static_cast<uint8_t>(count >> 8);
  file[11] = static_cast<uint8_t>(count);
  return file;
}

Bytes many_tracks(int count) {
  std::vector<TrackBuilder> tracks;
  for (int i = 0; i < count; ++i)
    tracks.push_back(notes_track(2, 24, static_cast<uint8_t>(i % 11)));
  return smf(1, 96, tracks);
}

// Long enough that its chunk is larger than 64 KiB, followed by a second track.
Bytes chunk_over_64k() {
  TrackBuilder big;
  for (int i = 0; i < 17'000; ++i) big.event(0, {0xB0, 7, 100});  // silent controllers
  return smf(1, 96, {big.end(), notes_track(3, 24, 1)});
}

// One track, format 0.
Bytes one_track(const TrackBuilder& track, uint16_t division = 96) {
  return smf(0, division, {track});
}

std::vector<MalformedCase> malformed_cases() {
  const Bytes song = two_channel_song();
  Bytes header_beyond = song;
  header_beyond[4] = 0x00, header_beyond[5] = 0x01, header_beyond[6] = 0x00,
  header_beyond[7] = 0x00;
  const TrackBuilder no_end = TrackBuilder{}.event(0, {0x90, 60, 100}).event(48, {0x80, 60, 0});
  const TrackBuilder running_first =
      TrackBuilder{}.event(0, {60, 100}).event(24, {0x90, 62, 100}).event(24, {62, 0}).end();
  const TrackBuilder long_vlq = TrackBuilder{
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60,
       100}}.end();
  const TrackBuilder huge_sysex =
      TrackBuilder{}.event(0, {0xF0, 0x8F, 0xFF, 0xFF, 0x7F, 0x01, 0x02});
  const TrackBuilder huge_meta =
      TrackBuilder{}.event(0, {0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'});
  const TrackBuilder tempo_zero = TrackBuilder{}.tempo(0, 0).bytes(notes_track(3, 96).data);
  const TrackBuilder tempo_max = TrackBuilder{}.tempo(0, 0xFFFFFF).bytes(notes_track(1, 96).data);
  TrackBuilder at_zero;
  for (uint8_t n = 40; n < 80; ++n) at_zero.event(0, {0x90, n, 100});
  at_zero.end();

  return {
      {"truncated_header", Bytes(song.begin(), song.begin() + 7), Outcome::kCapped, 64, true},
      {"header_length_beyond_file", header_beyond, Outcome::kEnds, 2, true},
      {"track_count_0", with_track_count(song, 0), Outcome::kEnds, 0, true},
      {"track_count_17", many_tracks(17), Outcome::kEnds, 17, false},
      {"track_count_65", many_tracks(65), Outcome::kEnds, 64, true},
      {"track_count_65535", with_track_count(song, 0xFFFF), Outcome::kCapped, 64, true},
      {"chunk_past_end_of_file", one_track(notes_track(2, 24).declare_length(5000)), Outcome::kEnds,
       1, true},
      {"chunk_over_64k", chunk_over_64k(), Outcome::kEnds, 2, false},
      {"chunk_64k_past_end_of_file", one_track(notes_track(2, 24).declare_length(0x10000)),
       Outcome::kEnds, 1, true},
      {"no_end_of_track", one_track(no_end), Outcome::kEnds, 1, true},
      {"running_status_before_status", one_track(running_first), Outcome::kEnds, 1, true},
      {"ten_byte_quantity", one_track(long_vlq), Outcome::kEnds, 1, false},
      {"huge_sysex", one_track(huge_sysex), Outcome::kEnds, 1, true},
      {"huge_meta", one_track(huge_meta), Outcome::kEnds, 1, true},
      {"tempo_0", one_track(tempo_zero), Outcome::kEnds, 1, false},
      {"tempo_ffffff", one_track(tempo_max), Outcome::kEnds, 1, false},
      {"division_0", one_track(notes_track(2, 24), 0), Outcome::kEnds, 1, false},
      {"division_1", one_track(notes_track(2, 24), 1), Outcome::kEnds, 1, false},
      {"division_smpte", one_track(notes_track(3, 40), 0xE728), Outcome::kEnds, 1, false},
      {"all_events_at_time_0", smf(1, 96, {at_zero, at_zero}), Outcome::kEnds, 2, false},
      {"only_end_of_track", smf(1, 96, {TrackBuilder{}.end(), TrackBuilder{}.end(500)}),
       Outcome::kEnds, 2, false},
  };
}

// Where each track's chunk lies, walked from the header by the declared lengths; the sequencer
// must keep each track's read position inside its chunk (clipped at the end of memory).
struct ChunkBounds {
  uint64_t begin, end;
};

uint32_t be32_at(const platform::Pc& pc, uint64_t at) {
  uint32_t v = 0;
  for (uint64_t i = 0; i < 4; ++i) {
    v = v << 8 |
        (at + i < platform::kAddressSpace ? pc.memory().read(static_cast<uint32_t>(at + i)) : 0);
  }
  return v;
}

std::vector<ChunkBounds> declared_chunks(const platform::Pc& pc, uint32_t file, int tracks) {
  std::vector<ChunkBounds> chunks;
  uint64_t chunk = uint64_t{file} + 8 + be32_at(pc, file + 4);
  for (int i = 0; i < tracks; ++i) {
    const uint64_t length = be32_at(pc, chunk + 4);
    chunks.push_back({std::min<uint64_t>(chunk + 8, platform::kAddressSpace),
                      std::min<uint64_t>(chunk + 8 + length, platform::kAddressSpace)});
    chunk += 8 + length;
  }
  return chunks;
}

class MalformedMidi : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedMidi, StaysInsideTheFileAndEndsAsDefined) {
  const MalformedCase& c = GetParam();
  host::Machine machine;
  host::Client& client = machine.client();
  platform::Pc& pc = machine.pc();
  const auto& midi = machine.driver().midi();

  // Canaries, the file, canaries.
  const FarPtr area = client.free_area();
  const FarPtr file = area.advanced(kCanaryBytes);
  const FarPtr after = file.advanced(static_cast<uint32_t>(c.file.size()));
  ASSERT_LE(2 * kCanaryBytes + c.file.size(), client.free_bytes());
  const Bytes canaries(kCanaryBytes, kCanary);
  client.write(area, canaries);
  client.write(file, c.file);
  client.write(after, canaries);

  pc.set_interrupt_cutoff(kCap);
  const FarPtr result = client.result_address();
  client.call({.ah = service::function_number(service::ServiceFunction::kSetResultAddress),
               .bx = result.seg,
               .dx = result.off});
  client.call({.ah = service::function_number(service::ServiceFunction::kResetCard)});
  client.call({.ah = service::function_number(service::ServiceFunction::kInstallTimer)});
  client.call({.ah = service::function_number(service::ServiceFunction::kPlayFile),
               .bx = file.seg,
               .dx = file.off});
  ASSERT_EQ(midi.track_count(), c.tracks);
  const std::vector<ChunkBounds> chunks = declared_chunks(pc, file.linear(), midi.track_count());

  const auto check_tracks = [&] {
    for (int i = 0; i < midi.track_count(); ++i) {
      ASSERT_GE(midi.read_position(i), chunks[i].begin) << "track " << i;
      ASSERT_LE(midi.read_position(i), chunks[i].end) << "track " << i;
      ASSERT_LE(midi.track_end(i), chunks[i].end) << "track " << i;
    }
  };
  bool ended = false;
  while (pc.now() + kPoll < kCap) {
    client.wait(kPoll);
    client.call({.ah = service::function_number(service::ServiceFunction::kQueryPlaying)});
    check_tracks();
    if (client.result() == 0) {
      ended = true;
      break;
    }
  }
  client.call({.ah = service::function_number(service::ServiceFunction::kStopPlaying)});
  client.call({.ah = service::function_number(service::ServiceFunction::kRemoveTimer)});
  EXPECT_EQ(ended ? Outcome::kEnds : Outcome::kCapped, c.outcome);

  std::vector<uint8_t> around(2 * kCanaryBytes + c.file.size());
  pc.memory().read_bytes(area, around);
  EXPECT_TRUE(std::equal(c.file.begin(), c.file.end(), around.begin() + kCanaryBytes))
      << "the file was written to";
  EXPECT_TRUE(std::all_of(around.begin(), around.begin() + kCanaryBytes,
                          [](uint8_t b) { return b == kCanary; }));
  EXPECT_TRUE(std::all_of(around.end() - kCanaryBytes, around.end(),
                          [](uint8_t b) { return b == kCanary; }));
}

INSTANTIATE_TEST_SUITE_P(Hostile, MalformedMidi, ::testing::ValuesIn(malformed_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- The command line ----------------------------------------------------------------------------

struct CommandResult {
  bool exited = false;  // ended normally (not by a signal)
  int status = -1;
  std::string output, errors;
};

std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

CommandResult run_command(const std::string& command, const std::filesystem::path& dir) {
  const auto out = dir / "stdout.txt", err = dir / "stderr.txt";
  const int raw = std::system((command + " >" + out.string() + " 2>" + err.string()).c_str());
  CommandResult result;
  result.exited = raw != -1 && WIFEXITED(raw);
  result.status = result.exited ? WEXITSTATUS(raw) : -1;
  result.output = slurp(out);
  result.errors = slurp(err);
  return result;
}

// `info` reports on standard output, warnings included; `render` says what it found on standard
// error. Neither may crash or hang on any file.
TEST(MalformedMidiCommandLine, InfoAndRenderReportBrokenFilesAndNeverCrash) {
  const std::filesystem::path fmres = std::filesystem::path(FMRES_BINARY_DIR) / "fmres";
  if (!std::filesystem::exists(fmres)) GTEST_SKIP() << "no fmres binary at " << fmres;
  const TempDir temp("fmres-malformed");
  const std::filesystem::path& dir = temp.path();
  for (const MalformedCase& c : malformed_cases()) {
    SCOPED_TRACE(c.name);
    const auto song = dir / (std::string(c.name) + ".mid");
    std::ofstream(song, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.file.data()),
               static_cast<std::streamsize>(c.file.size()));
    const std::string prefix = "timeout 120 " + fmres.string() + " ";

    const CommandResult info = run_command(prefix + "info " + song.string(), dir);
    ASSERT_TRUE(info.exited) << "info: killed by a signal";
    EXPECT_LT(info.status, 100) << "info crashed or timed out: " << info.errors;
    const CommandResult render =
        run_command(prefix + "render " + song.string() + " --emulator silent --cap 30s --log " +
                        (dir / "out.log").string(),
                    dir);
    ASSERT_TRUE(render.exited) << "render: killed by a signal";
    EXPECT_LT(render.status, 100) << "render crashed or timed out: " << render.errors;
    if (c.malformed) {
      EXPECT_TRUE(info.output.find("warning") != std::string::npos ||
                  info.output.find("error") != std::string::npos || !info.errors.empty())
          << "info said nothing about a broken file:\n"
          << info.output;
      EXPECT_FALSE(render.errors.empty()) << "render said nothing about a broken file";
    }
  }
}

}  // namespace
}  // namespace fmres::testing
