// The same song and options give byte-identical output, run after run and with machines running on
// several threads at once: audio samples (nuked emulator), the text register log, VGM and DRO.
// With the `fmres` binary built, `render -j 1` and `render -j 2` write identical files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "formats/audio_sink.h"
#include "formats/text_log.h"
#include "formats/wad.h"
#include "host/machine.h"
#include "host/outputs.h"
#include "host/player.h"
#include "support/temp_dir_fixture.h"
#include "synth/backend.h"
#include "synth/observer.h"

namespace fmres::testing {
namespace {

namespace fs = std::filesystem;

constexpr platform::Ticks kCap =
    platform::pit_clocks(platform::pit_clocks_from_microseconds(20'000'000));

struct Song {
  std::string name;
  std::vector<uint8_t> data;
};

// Two freedoom songs when the game data is installed, else the demo song twice over.
std::vector<Song> songs() {
  std::vector<Song> out;
  for (auto& s : formats::freedoom_songs()) {
    if (out.size() == 2) break;
    out.push_back({s.name, std::move(s.data)});
  }
  if (out.empty()) {
    std::ifstream in(fs::path(FMRES_SOURCE_DIR) / "examples" / "demo.mid", std::ios::binary);
    std::vector<uint8_t> demo{std::istreambuf_iterator<char>(in), {}};
    out.push_back({"demo", demo});
    out.push_back({"demo_again", demo});
  }
  return out;
}

class MemorySink final : public formats::AudioSink {
 public:
  explicit MemorySink(size_t channels) : channels_(channels) {}
  void write(const int16_t* interleaved, size_t frames) override {
    samples.insert(samples.end(), interleaved, interleaved + frames * channels_);
  }
  std::vector<int16_t> samples;

 private:
  size_t channels_;
};

std::vector<uint8_t> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Rendered {
  std::vector<int16_t> audio;
  std::string log;
  std::vector<uint8_t> vgm, dro;
  platform::Ticks end = 0;
};

// One whole run on its own machine; `dir` receives the VGM and DRO under `tag`.
Rendered render(const Song& song, const fs::path& dir, const std::string& tag) {
  host::Machine machine;
  auto backend = synth::make_synth_backend("nuked", 44'100);
  MemorySink sink(backend->channels());
  synth::SynthObserver synth(std::move(backend), sink);
  std::ostringstream log;
  formats::TextLogWriter log_writer(log);
  machine.pc().add_observer(&synth);
  machine.pc().add_observer(&log_writer);
  host::OutputOptions options;
  options.vgm = dir / (tag + ".vgm");
  options.dro = dir / (tag + ".dro");
  options.title = song.name;
  host::RunOutputs outputs(machine.pc(), options);

  host::PlayOptions play;
  play.cap = kCap;
  host::Player player(machine, song.data, play);
  Rendered r;
  r.end = player.run().end;
  outputs.commit();
  log_writer.flush();
  r.audio = std::move(sink.samples);
  r.log = log.str();
  r.vgm = read_file(*options.vgm);
  r.dro = read_file(*options.dro);
  return r;
}

void expect_identical(const Rendered& a, const Rendered& b) {
  EXPECT_EQ(a.end, b.end);
  ASSERT_EQ(a.audio.size(), b.audio.size());
  EXPECT_TRUE(a.audio == b.audio) << "audio samples differ";
  EXPECT_TRUE(a.log == b.log) << "text logs differ";
  EXPECT_TRUE(a.vgm == b.vgm) << "VGM files differ";
  EXPECT_TRUE(a.dro == b.dro) << "DRO files differ";
}

class Determinism : public testing::TempDirTest {};

TEST_F(Determinism, SequentialAndParallelRunsAreByteIdentical) {
  const std::vector<Song> corpus = songs();
  ASSERT_EQ(corpus.size(), 2u);
  std::vector<Rendered> first, second;
  for (size_t i = 0; i < corpus.size(); ++i) {
    first.push_back(render(corpus[i], dir_, "first" + std::to_string(i)));
    second.push_back(render(corpus[i], dir_, "second" + std::to_string(i)));
  }
  std::vector<Rendered> parallel(corpus.size());
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < corpus.size(); ++i) {
      threads.emplace_back(
          [&, i] { parallel[i] = render(corpus[i], dir_, "parallel" + std::to_string(i)); });
    }
  }
  for (size_t i = 0; i < corpus.size(); ++i) {
    SCOPED_TRACE(corpus[i].name);
    ASSERT_FALSE(first[i].audio.empty());
    ASSERT_FALSE(first[i].log.empty());
    expect_identical(first[i], second[i]);
    expect_identical(first[i], parallel[i]);
  }
}

fs::path fmres_binary() {
  return fs::path(FMRES_BINARY_DIR) / "fmres";
}

TEST_F(Determinism, RenderWritesTheSameFilesWithOneJobOrTwo) {
  const fs::path fmres = fmres_binary();
  ASSERT_TRUE(fs::exists(fmres)) << "the fmres command is built with the tests: " << fmres;
  std::string songs_args;
  int n = 0;
  for (const Song& song : songs()) {
    const fs::path file = dir_ / ("song" + std::to_string(n++) + ".mid");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(song.data.data()),
               static_cast<std::streamsize>(song.data.size()));
    songs_args += ' ';
    songs_args += file.string();
  }
  for (const char* jobs : {"1", "2"}) {
    const fs::path out = dir_ / (std::string("j") + jobs);
    const std::string command = fmres.string() + " render -j " + jobs + " --cap 20s -o " +
                                out.string() + "/ --log " + out.string() + "/ --vgm " +
                                out.string() + "/ --dro " + out.string() + "/" + songs_args +
                                " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  size_t compared = 0;
  for (const auto& entry : fs::directory_iterator(dir_ / "j1")) {
    SCOPED_TRACE(entry.path().filename().string());
    const fs::path other = dir_ / "j2" / entry.path().filename();
    ASSERT_TRUE(fs::exists(other));
    EXPECT_TRUE(read_file(entry.path()) == read_file(other)) << "files differ";
    ++compared;
  }
  EXPECT_EQ(compared, 8u) << "audio, log, VGM and DRO for each of the two songs";
}

// Every backend, one job or two: each song of a batch is byte for byte the song rendered alone
// by a fresh process. The emulators that keep process-wide state (mame, woody, ken) once made the
// second song of a batch differ from the song alone, and two jobs at once crash or clip.
TEST_F(Determinism, EverySongOfABatchEqualsTheSongRenderedAloneWithEveryBackend) {
  const fs::path fmres = fmres_binary();
  ASSERT_TRUE(fs::exists(fmres)) << "the fmres command is built with the tests: " << fmres;
  std::vector<fs::path> files;
  for (const Song& song : songs()) {
    files.push_back(dir_ / ("song" + std::to_string(files.size()) + ".mid"));
    std::ofstream(files.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(song.data.data()),
               static_cast<std::streamsize>(song.data.size()));
  }
  ASSERT_EQ(files.size(), 2u);
  // A third song, a copy of the first, so that the first song's audio is also heard after
  // another song in one job.
  files.push_back(dir_ / "song2.mid");
  fs::copy_file(files[0], files[2]);
  const auto run = [](const std::string& command) {
    EXPECT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
  };
  for (const char* emulator : {"nuked", "mame", "woody", "ken"}) {
    SCOPED_TRACE(emulator);
    const std::string render = fmres.string() + " render --cap 12s --emulator " + emulator;
    const fs::path alone = dir_ / (std::string(emulator) + "_alone");
    fs::create_directories(alone);
    for (const fs::path& file : files) {
      run(render + " -o " + (alone / file.stem()).string() + ".wav " + file.string());
    }
    for (const char* jobs : {"1", "2"}) {
      SCOPED_TRACE(std::string("-j ") + jobs);
      const fs::path batch = dir_ / (std::string(emulator) + "_j" + jobs);
      std::string command = render + " -j " + jobs + " -o " + batch.string() + "/";
      for (const fs::path& file : files) {
        command += ' ';
        command += file.string();
      }
      run(command);
      for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::vector<uint8_t> expected = read_file(alone / (file.stem().string() + ".wav"));
        ASSERT_GT(expected.size(), 44'100u) << "the song alone rendered";
        EXPECT_TRUE(read_file(batch / (file.stem().string() + ".wav")) == expected)
            << "differs from the song rendered alone";
      }
    }
  }
}

}  // namespace
}  // namespace fmres::testing
