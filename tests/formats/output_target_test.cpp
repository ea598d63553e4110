// Where outputs go: a FIFO or a terminal is written in place and stays what it is, a symlink stays
// a link while the file it leads to gets the content, a replaced file keeps its permissions, and
// a reader that goes away is a broken pipe, not a failure of the format.
#include "formats/output_target.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "formats/audio_file.h"
#include "formats/dro_writer.h"
#include "formats/text_log.h"
#include "formats/vgm_writer.h"
#include "platform/devices/clock.h"
#include "support/audio_read.h"
#include "support/output_readers.h"
#include "support/temp_dir_fixture.h"

namespace fmres::formats {
namespace {

using fmres::testing::stereo_ramp;

namespace fs = std::filesystem;
using testing::decode_audio;
using testing::FifoReader;
using testing::PtyReader;
using testing::TempDirTest;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr size_t kFrames = 20'000;

std::vector<LogEntry> log_entries() {
  return {LogEntry::pit_divisor(0, 0), LogEntry::opl_write(100, 0x20, 0x01),
          LogEntry::opl_write(5000, 0xB0, 0x2E), LogEntry::opl_write(90000, 0xBD, 0x20)};
}

void play_writes(platform::MachineObserver& observer) {
  for (const LogEntry& e : log_entries()) {
    const platform::Ticks at = e.time * platform::kTicksPerPitClock;
    if (e.kind == LogEntry::Kind::kPitDivisor) {
      observer.on_pit_divisor(at, e.divisor);
    } else {
      observer.on_opl_write(at, e.reg, e.value);
    }
  }
  observer.on_finish(100000 * platform::kTicksPerPitClock);
}

// The VGM file of the writes, built in memory (its temporary file in `scratch` goes with it).
std::string vgm_of_the_writes(const fs::path& scratch) {
  VgmWriter reference(scratch / "reference.vgm", "t");
  play_writes(reference);
  const std::vector<uint8_t> bytes = reference.build();
  return {bytes.begin(), bytes.end()};
}

// One kind of output: how to write a small one to a target, and how to tell that `bytes` are it.
struct OutputCase {
  const char* name;
  const char* file_name;
  void (*write)(const fs::path& target);
  void (*check)(const std::string& bytes, const fs::path& scratch);
};

const OutputCase kOutputs[] = {
    {"Log", "out.log",
     [](const fs::path& target) {
       TextLogWriter log(target);
       play_writes(log);
       log.commit();
     },
     [](const std::string& bytes, const fs::path&) {
       std::istringstream in(bytes);
       EXPECT_EQ(read_text_log(in), log_entries());
     }},
    {"Wav", "out.wav",
     [](const fs::path& target) {
       AudioFileWriter audio(target, 44100, 2);
       const std::vector<int16_t> samples = stereo_ramp(kFrames);
       audio.write(samples.data(), kFrames);
       audio.commit();
     },
     [](const std::string& bytes, const fs::path& scratch) {
       EXPECT_EQ(decode_audio(bytes, scratch / "check.wav"), stereo_ramp(kFrames));
     }},
    {"Flac", "out.flac",
     [](const fs::path& target) {
       // FLAC also where the name does not say (a terminal's).
       AudioFileWriter audio(target, 44100, 2, AudioFileFormat::kFlac);
       const std::vector<int16_t> samples = stereo_ramp(kFrames);
       audio.write(samples.data(), kFrames);
       audio.commit();
     },
     [](const std::string& bytes, const fs::path& scratch) {
       EXPECT_EQ(decode_audio(bytes, scratch / "check.flac"), stereo_ramp(kFrames));
     }},
    {"Vgm", "out.vgm",
     [](const fs::path& target) {
       VgmWriter vgm(target, "t");
       play_writes(vgm);
       vgm.commit();
     },
     [](const std::string& bytes, const fs::path& scratch) {
       EXPECT_EQ(bytes, vgm_of_the_writes(scratch));
     }},
};

// Writes to a reader that has gone fail with EPIPE, as in the command, instead of ending the
// test program.
class WithoutSigpipe : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    previous_sigpipe_ = std::signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    std::signal(SIGPIPE, previous_sigpipe_);
    TempDirTest::TearDown();
  }

 private:
  void (*previous_sigpipe_)(int) = SIG_DFL;
};

class OutputPlaces : public WithoutSigpipe, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputPlaces, AFifoStaysAFifoAndItsReaderGetsTheOutput) {
  const fs::path fifo = dir_ / GetParam().file_name;
  FifoReader reader(fifo);
  GetParam().write(fifo);
  const std::string got = reader.finish();
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_THAT(entries(), ::testing::ElementsAre(fifo.filename())) << "no temporary file";
  GetParam().check(got, dir_);
}

using StreamedOutput = WithoutSigpipe;

TEST_F(StreamedOutput, AnAbandonedOutputLeavesTheFifoInPlace) {
  const fs::path fifo = dir_ / "out.log";
  FifoReader reader(fifo);
  {
    OutputTarget target(fifo, "output");
    target.write("partial", 7);
  }  // no commit: an interrupted run
  EXPECT_EQ(reader.finish(), "partial");
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_P(OutputPlaces, ASymlinkStaysALinkAndTheFileItLeadsToGetsTheOutput) {
  // The link and its file in different folders: the temporary file belongs beside the file.
  fs::create_directories(dir_ / "links");
  fs::create_directories(dir_ / "files");
  const fs::path link = dir_ / "links" / GetParam().file_name;
  const fs::path file = dir_ / "files" / GetParam().file_name;
  fs::create_symlink(fs::path("..") / "files" / GetParam().file_name, link);
  for (const char* round : {"to a file not made yet", "over the file made before"}) {
    SCOPED_TRACE(round);
    GetParam().write(link);
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::path("..") / "files" / GetParam().file_name);
    EXPECT_EQ(fs::directory_iterator(dir_ / "links")->path(), link);
    EXPECT_THAT(std::vector(fs::directory_iterator(dir_ / "files"), fs::directory_iterator{}),
                ::testing::SizeIs(1));
    GetParam().check(read_file(file), dir_);
  }
}

TEST_P(OutputPlaces, APseudoTerminalIsWrittenInPlace) {
  // As long as the file would be: a streamed WAV has a plain 44-byte header, and a streamed FLAC
  // is as long as the file (formats/sndfile_stream.h).
  const fs::path reference = dir_ / GetParam().file_name;
  GetParam().write(reference);
  const bool wav = std::string(GetParam().name) == "Wav";
  const size_t size = wav ? 44 + kFrames * 4 : fs::file_size(reference);
  PtyReader terminal(size);
  GetParam().write(terminal.path());
  const std::string got = terminal.finish();
  EXPECT_EQ(got.size(), size);
  GetParam().check(got, dir_);
  struct stat st {};
  ASSERT_EQ(::stat(terminal.path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutputPlaces, ::testing::ValuesIn(kOutputs),
                         [](const auto& test) { return std::string(test.param.name); });

// A WAV on a stream cannot go back to write its lengths: its header says they are open, and the
// samples follow it at once.
TEST_F(StreamedOutput, AStreamedWavHasOpenLengthsAndItsSamplesAfterTheHeader) {
  const fs::path fifo = dir_ / "stream";
  FifoReader reader(fifo);
  const std::vector<int16_t> samples = {1, -2, 300, -32768};
  {
    AudioFileWriter audio(fifo, 22050, 1);  // no extension: WAV, the default for a stream
    EXPECT_TRUE(audio.streamed());
    audio.write(samples.data(), samples.size());
    audio.commit();
  }
  const std::string got = reader.finish();
  ASSERT_EQ(got.size(), 44u + 8u);
  const std::string header = got.substr(0, 44);
  EXPECT_EQ(header.substr(0, 4), "RIFF");
  EXPECT_EQ(header.substr(4, 4), std::string(4, '\xFF'));
  EXPECT_EQ(header.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(header.substr(36, 4), "data");
  EXPECT_EQ(header.substr(40, 4), std::string(4, '\xFF'));
  EXPECT_EQ(got.substr(44), std::string("\x01\x00\xFE\xFF\x2C\x01\x00\x80", 8));
}

// A streamed FLAC leaves out the fix-ups of its header that a file gets at the end: they would
// land after the last frame, where decoders lose their footing.
TEST_F(StreamedOutput, AStreamedFlacIsAsLongAsTheFileAndEndsWithItsLastFrame) {
  const std::vector<int16_t> samples = stereo_ramp(kFrames);
  const auto write = [&](const fs::path& target) {
    AudioFileWriter audio(target, 44100, 2);
    audio.write(samples.data(), kFrames);
    audio.commit();
  };
  write(dir_ / "file.flac");
  const fs::path fifo = dir_ / "stream.flac";
  FifoReader reader(fifo);
  write(fifo);
  const std::string got = reader.finish();
  EXPECT_EQ(got.size(), fs::file_size(dir_ / "file.flac"));
  EXPECT_EQ(decode_audio(got, dir_ / "check.flac"), samples);
}

using FileOutput = TempDirTest;

TEST_F(FileOutput, AReplacedFileKeepsItsPermissions) {
  const fs::path file = dir_ / "private.log";
  std::ofstream(file) << "old\n";
  fs::permissions(file, fs::perms(0600));
  TextLogWriter log(file);
  play_writes(log);
  log.commit();
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_NE(read_file(file), "old\n");
}

// A reader that has seen enough and closes its end: the writer learns it as a broken pipe, which
// the commands turn into the end of the run, never as an encoder's failure.
struct BrokenCase {
  const char* name;
  const char* file_name;
  void (*write)(const fs::path& target);
};

class ReaderGoesAway : public WithoutSigpipe, public ::testing::WithParamInterface<BrokenCase> {};

// Each writes far more than a pipe holds.
void write_long_audio(const fs::path& target) {
  AudioFileWriter audio(target, 44100, 2);
  const std::vector<int16_t> samples = stereo_ramp(44100);
  for (int second = 0; second < 20; ++second) audio.write(samples.data(), 44100);
  audio.commit();
}

TEST_P(ReaderGoesAway, TheWriterGetsABrokenPipe) {
  const fs::path fifo = dir_ / GetParam().file_name;
  FifoReader reader(fifo, 1);
  EXPECT_THROW(GetParam().write(fifo), BrokenPipe);
  reader.finish();
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_THAT(entries(), ::testing::ElementsAre(fifo.filename()));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReaderGoesAway,
                         ::testing::Values(BrokenCase{"Log", "out.log",
                                                      [](const fs::path& target) {
                                                        TextLogWriter log(target);
                                                        for (uint64_t i = 0; i < 1'000'000; ++i) {
                                                          log.on_opl_write(i * 12, 0x20, 0x01);
                                                        }
                                                        log.commit();
                                                      }},
                                           BrokenCase{"Wav", "out.wav", write_long_audio},
                                           BrokenCase{"Flac", "out.flac", write_long_audio},
                                           BrokenCase{"Ogg", "out.ogg", write_long_audio},
                                           BrokenCase{"Dro", "out.dro",
                                                      [](const fs::path& target) {
                                                        DroWriter dro(target);
                                                        for (uint64_t i = 0; i < 200'000; ++i) {
                                                          dro.on_opl_write(i * 14318, 0x20,
                                                                           static_cast<uint8_t>(i));
                                                        }
                                                        dro.commit();
                                                      }}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(OutputTargetNames, StandardOutputIsADashAndIsWrittenInPlace) {
  EXPECT_TRUE(is_standard_output("-"));
  EXPECT_FALSE(is_standard_output("./-"));
  EXPECT_TRUE(written_in_place("-"));
  EXPECT_EQ(describe_target("-"), "(standard output)");
  EXPECT_EQ(audio_output_format("-", AudioFileFormat::kFlac), AudioFileFormat::kFlac);
  EXPECT_EQ(audio_output_format("song.ogg", AudioFileFormat::kFlac), AudioFileFormat::kOgg);
  EXPECT_THROW(audio_output_format("song.mp3", AudioFileFormat::kWav), std::invalid_argument);
}

TEST_F(FileOutput, SymlinksThatGoRoundInACircleAreReportedByName) {
  fs::create_symlink("b.log", dir_ / "a.log");
  fs::create_symlink("a.log", dir_ / "b.log");
  try {
    OutputTarget target(dir_ / "a.log", "text log");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr((dir_ / "a.log").string()));
  }
  EXPECT_TRUE(fs::is_symlink(dir_ / "a.log"));
}

}  // namespace
}  // namespace fmres::formats
