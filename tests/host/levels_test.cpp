// Audio levels and sample formats of renders: every emulator as loud as the others, the user's
// gain and normalizing, channels and bits as asked, tags, .vgz, the VGM loop of a looping song
// and WAV files past the size plain WAV can describe.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/audio_file.h"
#include "host/child_render.h"
#include "midi/midi_info.h"
#include "support/temp_dir_fixture.h"

namespace fmres::host {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, not an error, so callers notice it through
// their size or content checks.
std::vector<uint8_t> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> demo_song() {
  return read_bytes(fs::path(FMRES_SOURCE_DIR) / "examples" / "demo.mid");
}

struct ReadBack {
  SF_INFO info{};
  std::vector<float> samples;  // interleaved, 1.0 = full scale
  std::string title, comment, software;
};

// A file that libsndfile cannot open comes back with no samples and empty tags. The tag text
// belongs to the open handle, so it is copied into the strings before sf_close.
ReadBack read_audio(const fs::path& file) {
  ReadBack out;
  SNDFILE* in = sf_open(file.c_str(), SFM_READ, &out.info);
  if (in == nullptr) return out;
  for (auto [kind, text] :
       {std::pair{SF_STR_TITLE, &out.title}, std::pair{SF_STR_COMMENT, &out.comment},
        std::pair{SF_STR_SOFTWARE, &out.software}}) {
    if (const char* value = sf_get_string(in, kind)) *text = value;
  }
  out.samples.resize(static_cast<size_t>(out.info.frames * out.info.channels));
  // The buffer is first sized from the header's frame count, then cut to the frames really read,
  // so a short file leaves no trailing zeros that look like samples.
  out.samples.resize(static_cast<size_t>(sf_readf_float(in, out.samples.data(), out.info.frames) *
                                         out.info.channels));
  sf_close(in);
  return out;
}

// Full scale (1.0) gives 0 dB and 0.5 gives about -6.02 dB. Silent or empty input gives minus
// infinity, which fails the comparisons with a finite level below.
double peak_dbfs(const std::vector<float>& samples) {
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  return 20.0 * std::log10(peak);
}

class LevelsTest : public testing::TempDirTest {
 protected:
  RenderSummary render(const OutputOptions& outputs, const PlayOptions& play = {}) {
    RenderJobOptions options;
    options.outputs = outputs;
    options.play = play;
    // The tail is set to 100 ms after the caller's play options are copied, so a tail passed in by
    // a test has no effect.
    options.play.tail = platform::pit_clocks(platform::pit_clocks_from_microseconds(100'000));
    return render_song_isolated(demo_song(), options);
  }
  OutputOptions audio_to(const std::string& name, const std::string& emulator = "nuked") {
    OutputOptions outputs;
    outputs.audio = dir_ / name;
    outputs.emulator = emulator;
    return outputs;
  }
};

class EmulatorLevelTest : public LevelsTest, public ::testing::WithParamInterface<const char*> {};

// Nuked is the yardstick and is rendered anew for each parameter. For the "nuked" case itself the
// first check compares like with like, and only the clipping and headroom checks add anything.
TEST_P(EmulatorLevelTest, PeaksWithin1DbOfNukedAndNeverClips) {
  const RenderSummary nuked = render(audio_to("nuked.wav"));
  const RenderSummary other = render(audio_to("other.wav", GetParam()));
  EXPECT_NEAR(other.peak_dbfs, nuked.peak_dbfs, 1.0);
  EXPECT_EQ(other.clipped_samples, 0u);
  EXPECT_LT(other.peak_dbfs, -3.0);
}

INSTANTIATE_TEST_SUITE_P(Emulators, EmulatorLevelTest,
                         ::testing::Values("nuked", "mame", "woody", "ken"));

// 6 dB is a factor of 10^(6/20), about 1.995. The peaks are measured from the files, not taken
// from the summary, and the difference comes out right only while the louder render stays below
// full scale.
TEST_F(LevelsTest, SixDecibelsOfGainDoubleThePeak) {
  render(audio_to("plain.wav"));
  OutputOptions louder = audio_to("louder.wav");
  louder.level.gain_db = 6;
  render(louder);
  const double plain = peak_dbfs(read_audio(dir_ / "plain.wav").samples);
  EXPECT_NEAR(peak_dbfs(read_audio(dir_ / "louder.wav").samples) - plain, 6.0, 0.05);
}

// Both the samples in the file and the summary must show -1 dBFS, so the summary has to report the
// level after normalizing, not the one the emulator produced.
TEST_F(LevelsTest, NormalizingBringsThePeakToMinus1Dbfs) {
  for (const char* emulator : {"nuked", "mame"}) {
    OutputOptions outputs = audio_to(std::string(emulator) + ".wav", emulator);
    outputs.level.normalize = true;
    const RenderSummary summary = render(outputs);
    EXPECT_NEAR(peak_dbfs(read_audio(*outputs.audio).samples), -1.0, 0.1) << emulator;
    EXPECT_NEAR(summary.peak_dbfs, -1.0, 0.1) << emulator;
  }
}

struct ShapeCase {
  const char* file;
  const char* emulator;
  int channels;  // asked; 0 keeps the emulator's
  formats::SampleFormat bits;
  int expected_channels;
  int expected_subtype;
};

class AudioShapeTest : public LevelsTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(AudioShapeTest, ChannelsAndBitsReadBackAsAsked) {
  const ShapeCase& c = GetParam();
  OutputOptions outputs = audio_to(c.file, c.emulator);
  outputs.level.channels = c.channels;
  outputs.sample_format = c.bits;
  render(outputs);
  const ReadBack back = read_audio(*outputs.audio);
  EXPECT_EQ(back.info.channels, c.expected_channels);
  // The mask drops the container part of libsndfile's format code, so a 24-bit WAV and a 24-bit
  // FLAC compare equal to the same subtype.
  EXPECT_EQ(back.info.format & SF_FORMAT_SUBMASK, c.expected_subtype);
  EXPECT_EQ(back.info.samplerate, 44'100);
  // Frames are counted once for all channels, so this lower bound of nine seconds holds for mono
  // and stereo alike.
  EXPECT_GT(back.info.frames, 44'100 * 9);
  EXPECT_NEAR(peak_dbfs(back.samples), -12, 1.5);  // the level does not depend on the shape
}

// The rows with 0 channels pin what each emulator gives by itself: two for nuked, one for woody
// and mame. The other two force a change each way, nuked down to one channel and ken up to two.
INSTANTIATE_TEST_SUITE_P(
    Shapes, AudioShapeTest,
    ::testing::Values(
        ShapeCase{"stereo.wav", "nuked", 0, formats::SampleFormat::kPcm16, 2, SF_FORMAT_PCM_16},
        ShapeCase{"mono.wav", "woody", 0, formats::SampleFormat::kPcm16, 1, SF_FORMAT_PCM_16},
        ShapeCase{"averaged.wav", "nuked", 1, formats::SampleFormat::kPcm24, 1, SF_FORMAT_PCM_24},
        ShapeCase{"doubled.wav", "ken", 2, formats::SampleFormat::kFloat32, 2, SF_FORMAT_FLOAT},
        ShapeCase{"wide.flac", "mame", 0, formats::SampleFormat::kPcm24, 1, SF_FORMAT_PCM_24}));

TEST_F(LevelsTest, RawAudioIsTheSamplesAlone) {
  OutputOptions outputs = audio_to("song.raw", "woody");
  outputs.sample_format = formats::SampleFormat::kPcm24;
  render(outputs);
  render(audio_to("song.wav", "woody"));
  const auto raw = read_bytes(dir_ / "song.raw");
  const ReadBack wav = read_audio(dir_ / "song.wav");
  // Three bytes for each sample and nothing more: a header or trailer in the raw file would break
  // this equality.
  ASSERT_EQ(raw.size(), wav.samples.size() * 3);
  // The 24-bit raw sample is the 16-bit one with a zero byte below.
  for (size_t i = 0; i < wav.samples.size(); i += 997) {
    // The bytes are joined low byte first, then shifted up and down by 8 to copy bit 23 into the
    // sign. Bytes 00 00 80 join to 0x800000, become 0x80000000 and end as -8388608.
    const auto value = static_cast<int32_t>(static_cast<uint32_t>(raw[3 * i]) |
                                            static_cast<uint32_t>(raw[3 * i + 1]) << 8 |
                                            static_cast<uint32_t>(raw[3 * i + 2]) << 16)
                           << 8 >>
                       8;
    // 8388608 is 2^23, the 24-bit full scale. A 16-bit sample of 1 reads back as 1/32768 and
    // scales to 256, which is the raw bytes 00 01 00.
    EXPECT_EQ(value, std::lround(wav.samples[i] * 8388608.0F)) << i;
  }
}

TEST_F(LevelsTest, FlacAndOggCarryTitleEmulatorAndSoftware) {
  for (const char* name : {"song.flac", "song.ogg"}) {
    OutputOptions outputs = audio_to(name, "woody");
    outputs.title = "Demo Song";
    outputs.software = "fmres 9.9";
    render(outputs);
    const ReadBack back = read_audio(*outputs.audio);
    EXPECT_EQ(back.title, "Demo Song") << name;
    EXPECT_EQ(back.comment, "fmres 9.9, DOSBox Woody OPL") << name;
    // Only a part is matched here because libsndfile appends its own name and version to the
    // software string it writes.
    EXPECT_NE(back.software.find("fmres"), std::string::npos) << name;
  }
}

TEST_F(LevelsTest, OggQualityChangesTheSize) {
  OutputOptions small = audio_to("small.ogg");
  small.quality = 0;
  OutputOptions large = audio_to("large.ogg");
  large.quality = 10;
  render(small);
  render(large);
  EXPECT_LT(fs::file_size(*small.audio) * 2, fs::file_size(*large.audio));
}

TEST_F(LevelsTest, VgzIsTheVgmGzipped) {
  OutputOptions outputs;
  outputs.vgm = dir_ / "song.vgm";
  render(outputs);
  // The upper-case extension also checks that the choice of compression ignores case.
  outputs.vgm = dir_ / "song.VGZ";
  render(outputs);
  const auto vgm = read_bytes(dir_ / "song.vgm");
  const auto vgz = read_bytes(dir_ / "song.VGZ");
  ASSERT_GE(vgz.size(), 2u);
  EXPECT_EQ(vgz[0], 0x1F);
  EXPECT_EQ(vgz[1], 0x8B);
  // The 16 spare bytes let a stream that is slightly too long inflate fully and fail the
  // comparison at the end, instead of running out of room first.
  std::vector<uint8_t> inflated(vgm.size() + 16);
  z_stream stream{};
  // 15 is the largest window, and adding 16 makes zlib accept a gzip header only, so a bare zlib
  // stream would fail.
  ASSERT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  stream.next_in = const_cast<Bytef*>(vgz.data());
  stream.avail_in = static_cast<uInt>(vgz.size());
  stream.next_out = inflated.data();
  stream.avail_out = static_cast<uInt>(inflated.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  inflated.resize(stream.total_out);
  inflateEnd(&stream);
  EXPECT_EQ(inflated, vgm);
}

// Reads a little-endian number. Each byte is widened to 32 bits before its shift, so a high byte
// of 0x80 or more cannot overflow a signed int, and at() throws if the file is too short.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b.at(at)} | uint32_t{b.at(at + 1)} << 8 | uint32_t{b.at(at + 2)} << 16 |
         uint32_t{b.at(at + 3)} << 24;
}

// With plays at 0 the cap ends the run: 30 seconds must leave three whole passes in the file. The
// other rows have a cap of an hour, so their play count decides.
struct LoopCase {
  uint32_t plays;
  double cap_seconds;
  uint32_t passes_in_file;
};

class LoopingVgmTest : public LevelsTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopingVgmTest, LoopsOverOneWholePassAndEndsWithIt) {
  const double song = midi::inspect_midi(demo_song()).duration_seconds();
  OutputOptions outputs;
  outputs.vgm = dir_ / "song.vgm";
  PlayOptions play;
  play.looping = true;
  play.plays = GetParam().plays;
  play.cap = platform::pit_clocks(
      platform::pit_clocks_from_microseconds(static_cast<uint64_t>(GetParam().cap_seconds * 1e6)));
  render(outputs, play);
  const auto vgm = read_bytes(*outputs.vgm);
  // The VGM header counts time in samples of 1/44100 second whatever the chip: 0x18 holds the
  // total and 0x20 the looped part. The loop offset at 0x1C is zero when there is no loop.
  const double total = u32_at(vgm, 0x18) / 44'100.0;
  const double loop = u32_at(vgm, 0x20) / 44'100.0;
  ASSERT_NE(u32_at(vgm, 0x1C), 0u) << "no loop";
  // The loop covers a single pass however many passes the file holds, so it is compared with the
  // song's own length and not with the total.
  EXPECT_NEAR(loop, song, 0.02);
  // The file holds whole passes and stops at the end of the last one: no tail, no cut pass.
  EXPECT_NEAR(total / song, GetParam().passes_in_file, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Plays, LoopingVgmTest,
                         ::testing::Values(LoopCase{1, 3600, 1}, LoopCase{2, 3600, 2},
                                           LoopCase{0, 30, 3}));

TEST_F(LevelsTest, WavPastThePlainLimitBecomesRf64ThatSoxReads) {
  if (std::system("command -v soxi >/dev/null 2>&1") != 0) GTEST_SKIP() << "soxi is missing";
  formats::AudioFileSettings settings;
  settings.channels = 2;
  settings.sample_rate = 8'000;
  settings.plain_wav_limit = 1000;  // as if 1000 bytes were 4 GiB
  const std::vector<int16_t> ramp = [] {
    std::vector<int16_t> samples(2 * 4000);
    // The values wrap on the way to 16 bits: index 4681 gives 32767 and index 4682 gives -32762.
    // The ramp thus covers both signs.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 7);
    return samples;
  }();
  // The ramp is 4000 stereo frames of 16 bits, 16000 bytes. That is past the limit of 1000 and far
  // below the real one, so the same data takes each header form once.
  for (const auto& [name, limit] :
       {std::pair{"big.wav", uint64_t{1000}}, std::pair{"small.wav", formats::kPlainWavLimit}}) {
    settings.plain_wav_limit = limit;
    formats::AudioFileWriter writer(dir_ / name, settings);
    writer.write(ramp.data(), 4000);
    writer.commit();
  }
  const auto big = read_bytes(dir_ / "big.wav");
  // The plain header takes 44 bytes. The RF64 one is longer, so the sample data of the big file is
  // located by counting back from its end.
  const auto small = read_bytes(dir_ / "small.wav");
  EXPECT_EQ(std::string(big.begin(), big.begin() + 4), "RF64");
  EXPECT_EQ(std::string(small.begin(), small.begin() + 4), "RIFF");
  // The same samples after either header.
  EXPECT_TRUE(std::equal(small.begin() + 44, small.end(), big.end() - (small.size() - 44)));
  const fs::path listing = dir_ / "soxi.txt";
  // soxi -s prints the length in samples per channel, hence 4000 and not 8000. Error output goes
  // to the same listing, so a complaint printed first would also spoil the number read below.
  ASSERT_EQ(std::system(
                ("soxi -s '" + (dir_ / "big.wav").string() + "' > '" + listing.string() + "' 2>&1")
                    .c_str()),
            0);
  std::ifstream in(listing);
  std::string frames;
  in >> frames;
  EXPECT_EQ(frames, "4000");
}

}  // namespace
}  // namespace fmres::host
