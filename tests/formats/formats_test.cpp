// Audio file writing (temporary file, commit, formats) and the text register log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/audio_file.h"
#include "formats/text_log.h"
#include "platform/devices/clock.h"
#include "support/audio_read.h"
#include "support/temp_dir_fixture.h"

namespace fmres::formats {
namespace {

using fmres::testing::stereo_ramp;

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using fmres::testing::TempDirTest;

// Checks audio writing by round trip: a test writes samples through AudioFileWriter, lets the
// writer go out of scope, then reads the result with read_audio or lists the directory with
// entries(). The order matters, because what remains on disk depends on whether commit() ran
// before the destructor. The text log tests do the same in memory: TextLogWriter turns tick times
// into lines, and read_text_log turns lines back into LogEntry values or throws an error that
// locates the bad one.
struct ReadBack {
  // The zeroed format field matters: libsndfile wants it to be 0 when a file is opened for
  // reading, and then fills in the structure itself.
  SF_INFO info{};
  std::vector<int16_t> samples;
};

// Opens the file with libsndfile directly, so the check does not depend on the writer under test.
// An unreadable file throws, which fails the calling test.
ReadBack read_audio(const fs::path& file) {
  ReadBack result;
  SNDFILE* in = sf_open(file.c_str(), SFM_READ, &result.info);
  if (in == nullptr) throw std::runtime_error("cannot read back " + file.string());
  // A frame holds one sample per channel, so 30000 stereo frames need room for 60000 values, while
  // sf_readf_short below counts in frames.
  result.samples.resize(static_cast<size_t>(result.info.frames * result.info.channels));
  sf_readf_short(in, result.samples.data(), result.info.frames);
  sf_close(in);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Audio files

struct AudioFormatCase {
  const char* file_name;
  int major_format;
  // When false, the test compares the container, rate, channels and length but not the sample
  // values, which lossy coding changes.
  bool lossless;
};

class AudioFileFormatTest : public TempDirTest,
                            public ::testing::WithParamInterface<AudioFormatCase> {};

TEST_P(AudioFileFormatTest, CommittedFileIsReadableAndNothingElseIsLeft) {
  const fs::path target = dir_ / GetParam().file_name;
  const std::vector<int16_t> samples = stereo_ramp(30000);
  {
    AudioFileWriter writer(target, 44100, 2);
    EXPECT_FALSE(fs::exists(target)) << "the target appears only on commit";
    writer.write(samples.data(), 10000);
    // A write of zero frames must be harmless and leave the count alone. Pointers move in samples
    // but lengths are in frames: 10000 stereo frames are 20000 samples, hence the offset here and
    // below.
    writer.write(samples.data() + 20000, 0);
    writer.write(samples.data() + 20000, 20000);
    EXPECT_EQ(writer.frames_written(), 30000u);
    writer.commit();
  }
  // Checked after the writer is destroyed; exactly one entry means that the temporary file has
  // gone as well.
  EXPECT_THAT(entries(), ::testing::ElementsAre(target.filename()));

  const ReadBack back = read_audio(target);
  // The mask drops the subtype and byte order bits, leaving just the container type to compare.
  EXPECT_EQ(back.info.format & SF_FORMAT_TYPEMASK, GetParam().major_format);
  EXPECT_EQ(back.info.samplerate, 44100);
  EXPECT_EQ(back.info.channels, 2);
  EXPECT_EQ(back.info.frames, 30000);
  if (GetParam().lossless) {
    EXPECT_EQ(back.samples, samples);
  }
}

TEST_P(AudioFileFormatTest, WithoutCommitNoFileIsLeft) {
  const fs::path target = dir_ / GetParam().file_name;
  const std::vector<int16_t> samples = stereo_ramp(1000);
  {
    AudioFileWriter writer(target, 48000, 2);
    writer.write(samples.data(), 1000);
    EXPECT_TRUE(fs::exists(writer.temporary()));
    EXPECT_EQ(writer.temporary().parent_path(), dir_) << "the temporary sits beside the target";
  }
  // The temporary file existed a moment ago, so its absence here shows that destroying an
  // uncommitted writer removes it.
  EXPECT_THAT(entries(), ::testing::IsEmpty());
}

// The upper-case OUT.WAV shows that the extension is matched without regard to case.
INSTANTIATE_TEST_SUITE_P(Formats, AudioFileFormatTest,
                         ::testing::Values(AudioFormatCase{"out.wav", SF_FORMAT_WAV, true},
                                           AudioFormatCase{"out.flac", SF_FORMAT_FLAC, true},
                                           AudioFormatCase{"OUT.WAV", SF_FORMAT_WAV, true},
                                           AudioFormatCase{"out.ogg", SF_FORMAT_OGG, false}),
                         [](const auto& param_info) {
                           std::string name = param_info.param.file_name;
                           // GoogleTest accepts just letters, digits and underscores in these
                           // names, so out.wav becomes out_wav. The names must also differ, which
                           // OUT_WAV does by case.
                           for (char& c : name) c = (c == '.') ? '_' : c;
                           return name;
                         });

using AudioFileWriterTest = TempDirTest;

TEST_F(AudioFileWriterTest, CommitReplacesAnExistingFileOnlyThen) {
  const fs::path target = dir_ / "song.wav";
  // The unnamed stream is destroyed at the end of this statement, so the 12 bytes are on disk
  // before a writer is created.
  std::ofstream(target) << "old contents";
  const std::vector<int16_t> mono(500, 1234);
  {
    AudioFileWriter writer(target, 22050, 1);
    writer.write(mono.data(), mono.size());
  }
  EXPECT_EQ(fs::file_size(target), 12u) << "an abandoned render keeps the old file";
  {
    AudioFileWriter writer(target, 22050, 1);
    writer.write(mono.data(), mono.size());
    writer.commit();
    // A commit ends the writer's use: later writes and a second commit are caller errors, reported
    // as logic_error rather than ignored.
    EXPECT_THROW(writer.write(mono.data(), 1), std::logic_error);
    EXPECT_THROW(writer.commit(), std::logic_error);
  }
  const ReadBack back = read_audio(target);
  EXPECT_EQ(back.info.channels, 1);
  EXPECT_EQ(back.samples, mono);
  EXPECT_EQ(entries().size(), 1u);
}

TEST_F(AudioFileWriterTest, UnknownExtensionsAreRejectedByName) {
  // The last extension decides, so out.wav.txt is refused, and a bare wav without a dot is a name
  // and not an extension.
  for (const char* name : {"out.mp3", "out", "out.wav.txt", "wav"}) {
    try {
      AudioFileWriter writer(dir_ / name, 44100, 2);
      ADD_FAILURE() << name << " was accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_THAT(error.what(), HasSubstr(name));
      EXPECT_THAT(error.what(), HasSubstr(".wav"));
    }
  }
  // The refusals must come without leaving a temporary file behind.
  EXPECT_THAT(entries(), ::testing::IsEmpty());
}

TEST_F(AudioFileWriterTest, UnusableSettingsOrPlacesGiveClearErrors) {
  EXPECT_THROW(AudioFileWriter(dir_ / "a.wav", 44100, 3), std::invalid_argument);
  EXPECT_THROW(AudioFileWriter(dir_ / "a.wav", 0, 2), std::invalid_argument);
  // The parent directory does not exist, and the writer must not create it; the error has to carry
  // the full path.
  const fs::path nowhere = dir_ / "missing" / "a.wav";
  try {
    AudioFileWriter writer(nowhere, 44100, 2);
    ADD_FAILURE() << "a file in a missing directory was accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), HasSubstr(nowhere.string()));
  }
  EXPECT_THAT(entries(), ::testing::IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// Text log

using platform::kTicksPerPitClock;

TEST(TextLogWriterTest, WritesTheExactLineFormat) {
  std::ostringstream out;
  {
    TextLogWriter log(out);
    log.on_pit_divisor(0, 0);
    log.on_opl_write(1'234'567 * kTicksPerPitClock, 0xB0, 0x2E);
    // Times are divided by 12 and rounded down, so up to 11 extra ticks stay within the same PIT
    // clock.
    log.on_opl_write(1'234'567 * kTicksPerPitClock + 11, 0x01, 0x0a);  // still PIT clock 1234567
    // This time is earlier than the one before it: the writer keeps call order and neither sorts
    // nor rejects.
    log.on_opl_write(23, 0xFF, 0x00);                                  // floor(23 / 12) = 1
    log.on_pit_divisor(24, 65535);
    log.on_pit_divisor(36, 1193);
    // The largest tick count, 2^64 - 1, gives 1537228672809129301 after division, which shows that
    // the time is handled in full 64-bit width.
    log.on_opl_write(~platform::Ticks{0}, 0x00, 0xFF);
    // Finishing adds no line of its own, but the text must have reached the stream by now, since
    // it is compared while the writer is still alive.
    log.on_finish(0);
    EXPECT_EQ(out.str(),
              "0 pit 0\n"
              "1234567 B0 2E\n"
              "1234567 01 0A\n"
              "1 FF 00\n"
              "2 pit 65535\n"
              "3 pit 1193\n"
              "1537228672809129301 00 FF\n");
  }
}

TEST(TextLogWriterTest, RoundTripsThroughTheReaderAcrossBufferFlushes) {
  // Enough lines to pass the writer's buffer several times; nothing may be lost or split.
  std::vector<LogEntry> expected;
  std::stringstream stream;
  {
    TextLogWriter log(stream);
    for (uint64_t i = 0; i < 30'000; ++i) {
      const uint64_t time = i * 977;
      if (i % 1000 == 0) {
        // The cast wraps on purpose to vary the divisors: at i = 10000, 70000 becomes 4464.
        const auto divisor = static_cast<uint16_t>(i * 7);
        log.on_pit_divisor(time * kTicksPerPitClock, divisor);
        expected.push_back(LogEntry::pit_divisor(time, divisor));
      }
      const auto reg = static_cast<uint8_t>(i);
      const auto value = static_cast<uint8_t>(i * 31);
      // The added 0 to 11 ticks must vanish in the rounding, so the expected entry carries the
      // plain time.
      log.on_opl_write(time * kTicksPerPitClock + i % kTicksPerPitClock, reg, value);
      expected.push_back(LogEntry::opl_write(time, reg, value));
    }
    // No on_finish: the destructor must write out what is pending.
  }
  // Read after the writer's scope has closed, because the last lines may not reach the stream
  // until its destructor runs.
  EXPECT_EQ(read_text_log(stream), expected);
}

TEST(TextLogWriterTest, ReportsAFileThatCannotBeCreated) {
  const fs::path nowhere = fs::temp_directory_path() / "fmres-no-such-dir" / "x" / "song.log";
  try {
    TextLogWriter log(nowhere);
    FAIL() << "expected std::runtime_error";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), HasSubstr(nowhere.string()));
  }
}

TEST(TextLogReaderTest, SkipsCommentsAndBlankLinesAndToleratesCrLf) {
  // Fields may be separated by several spaces or a tab, and 4294967296 is 2^32, which a 32-bit
  // time could not hold.
  std::istringstream in(
      "# fmres register log\n"
      "\n"
      "   \n"
      "  # indented comment\n"
      "0 pit 0\r\n"
      "12  BD\t20\n"
      "4294967296 08 40");  // last line without a newline
  EXPECT_THAT(
      read_text_log(in),
      ::testing::ElementsAre(LogEntry::pit_divisor(0, 0), LogEntry::opl_write(12, 0xBD, 0x20),
                             LogEntry::opl_write(4294967296, 0x08, 0x40)));
}

TEST(TextLogReaderTest, ToStringGivesTheLogLine) {
  EXPECT_EQ(to_string(LogEntry::opl_write(1234567, 0xB0, 0x2E)), "1234567 B0 2E");
  EXPECT_EQ(to_string(LogEntry::pit_divisor(0, 0)), "0 pit 0");
}

TEST(TextLogReaderTest, MalformedLinesNameTheirLineNumber) {
  const char* const malformed[] = {
      "12 B0",                       // too few fields
      "12 B0 2E 00",                 // too many
      "12 B0 2E # note",             // comments take a whole line
      "x B0 2E",                     // time not decimal
      "-5 B0 2E",                    // negative time
      "+5 B0 2E",                    //
      "99999999999999999999 B0 2E",  // time beyond 64 bits
      "12 b0 2E",                    // lower-case hex
      "12 B0 2e",                    //
      "12 B 2E",                     // one digit
      "12 0B0 2E",                   // three digits
      "12 0xB0 2E",                  //
      "12 pit 65536",                // divisor beyond 16 bits (65536 is written as 0)
      "12 pit -1",                   //
      "12 pit 0x10",                 //
      "12 PIT 100",                  //
  };
  for (const char* line : malformed) {
    std::istringstream in(std::string("# header\n\n0 pit 0\n") + line + "\n1 B0 00\n");
    try {
      read_text_log(in);
      ADD_FAILURE() << "accepted: " << line;
    } catch (const TextLogError& error) {
      EXPECT_EQ(error.line(), 4u) << line;
      EXPECT_THAT(error.what(), HasSubstr("line 4")) << line;
      EXPECT_THAT(error.what(), HasSubstr(line));
    }
  }
}

TEST(TextLogReaderTest, FileErrorsNameTheFile) {
  const fs::path missing = fs::temp_directory_path() / "fmres-no-such-dir" / "song.log";
  // This line makes a missing exception fail the test; the try block below just inspects the
  // message.
  EXPECT_THROW(read_text_log(missing), std::runtime_error);
  try {
    read_text_log(missing);
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), HasSubstr(missing.string()));
  }
}

}  // namespace
}  // namespace fmres::formats
