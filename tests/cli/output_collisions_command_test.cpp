// Outputs checked before any work: an output that is an input or another output, an empty name,
// an audio type that --format and the extension disagree on, and a place nothing can be written
// are each one message and status 2, with the inputs untouched and no file or directory made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fmres_command.h"
#include "support/smf_builder.h"
#include "support/temp_dir_fixture.h"

namespace fmres {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;

// Asks fmres for outputs that clash with an input, with each other or with --format, and checks
// that it refuses before touching the disk. The fixture builds the same small tree for each test:
// a song at two paths, a script that loads it, a symlink and a FIFO. The parameterized test fills
// in the directory, takes a listing, runs the command, then compares the listing and the songs'
// bytes with what was there before. Two further tests use the same tree for a batch with a bad
// song and for a format that agrees with its extension.
struct RefusedOutputs {
  const char* name;
  std::string arguments;  // DIR stands for the scratch directory, which holds a.mid, sub/a.mid,
                          // script.txt (it loads a.mid), link.mid (a symlink to a.mid) and fifo
  const char* message;    // part of the one message
};

class OutputChecksCommand : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!fs::exists(testing::fmres_binary())) GTEST_SKIP() << "fmres is not built";
    // Kept in the fixture so that a test can compare the files with these bytes after the run.
    song_ = testing::small_song();
    testing::write_file(dir_ / "a.mid", song_);
    fs::create_directories(dir_ / "sub");
    testing::write_file(dir_ / "sub" / "a.mid", song_);
    // The load stands on the first line of the script, which is the line number the loaded-file
    // case expects in its message.
    const std::string script = "load 0x3000:0 a.mid\nwait 10ms\n";
    testing::write_file(dir_ / "script.txt", testing::Bytes(script.begin(), script.end()));
    // The target is relative, so it resolves from the link's own directory and reaches the same
    // file as dir_ / "a.mid".
    fs::create_symlink("a.mid", dir_ / "link.mid");
    // Opening a FIFO for writing normally blocks until a reader appears, so a check that opened
    // its outputs to test them could hang here. A failed assertion in SetUp keeps the test body
    // from running.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  }

  // The directory's entries, recursively, by name.
  std::vector<std::string> tree() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      names.push_back(e.path().lexically_relative(dir_).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::Bytes song_;
};

class RefusedOutputsCommand : public OutputChecksCommand,
                              public ::testing::WithParamInterface<RefusedOutputs> {};

TEST_P(RefusedOutputsCommand, ExitWith2BeforeAnyWork) {
  std::string arguments = GetParam().arguments;
  // Replaces all occurrences, since most cases name the directory more than once. The search
  // restarts from the beginning each time, so the scratch path itself must not contain "DIR".
  for (size_t at; (at = arguments.find("DIR")) != std::string::npos;) {
    arguments.replace(at, 3, dir_.string());
  }
  // Taken right before the run, so the later comparison catches entries that were added as well as
  // ones removed. It also requires the run helper to leave nothing of its own in dir_.
  const std::vector<std::string> before = tree();
  const CommandResult r = testing::run_fmres(arguments, dir_);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_EQ(tree(), before);
  // A listing by name would not notice a song that was overwritten in place, so the contents are
  // compared as well.
  for (const fs::path& song : {dir_ / "a.mid", dir_ / "sub" / "a.mid"}) {
    EXPECT_EQ(testing::read_text(song), std::string(song_.begin(), song_.end()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Command, RefusedOutputsCommand,
    ::testing::Values(
        RefusedOutputs{"log_over_song", "render DIR/a.mid --log DIR/a.mid", "would overwrite"},
        RefusedOutputs{"audio_over_song_by_another_path",
                       "render DIR/a.mid -o DIR/sub/../a.mid --format wav", "would overwrite"},
        RefusedOutputs{"log_over_song_through_symlink", "render DIR/link.mid --log DIR/a.mid",
                       "would overwrite"},
        RefusedOutputs{"vgm_over_symlinked_song", "render DIR/a.mid --vgm DIR/link.mid",
                       "would overwrite"},
        RefusedOutputs{"three_options_one_file",
                       "render DIR/a.mid -o DIR/same.wav --log DIR/same.wav --dro DIR/same.wav",
                       "both name"},
        RefusedOutputs{"one_file_by_two_paths",
                       "render DIR/a.mid --log DIR/x.log --vgm DIR/./x.log", "are one file"},
        RefusedOutputs{"fifo_named_twice", "render DIR/a.mid --log DIR/fifo --vgm DIR/fifo",
                       "both name"},
        RefusedOutputs{"batch_songs_with_one_name",
                       "render DIR/a.mid DIR/sub/a.mid -o DIR/out/ --log DIR/logs/",
                       "two songs would both write"},
        RefusedOutputs{"run_log_over_script", "run DIR/script.txt --log DIR/script.txt",
                       "would overwrite the script"},
        RefusedOutputs{"run_audio_over_loaded_file", "run DIR/script.txt --log DIR/a.mid",
                       "would overwrite the file loaded on line 1"},
        RefusedOutputs{"dos_log_over_program", "dos --log DIR/a.mid DIR/a.mid",
                       "would overwrite the program"},
        RefusedOutputs{"convert_over_its_input", "convert DIR/a.mid -o DIR/./a.mid",
                       "would overwrite"},
        RefusedOutputs{"empty_audio_name", "render DIR/a.mid -o ''", "empty file name for -o"},
        RefusedOutputs{"empty_log_name", "run DIR/script.txt --log ''",
                       "empty file name for --log"},
        RefusedOutputs{"empty_dro_name", "dos --dro '' DIR/a.mid", "empty file name for --dro"},
        RefusedOutputs{"format_against_extension", "render DIR/a.mid --format flac -o DIR/r.wav",
                       "--format flac disagrees with -o"},
        RefusedOutputs{"format_against_extension_in_run",
                       "run DIR/script.txt --format ogg -o DIR/r.flac", "--format ogg"},
        RefusedOutputs{"proc_is_no_place_for_audio", "render DIR/a.mid -o /proc/fmres-test.wav",
                       "cannot write"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The batch whose second song is bad says so for that song and renders nothing at all.
TEST_F(OutputChecksCommand, BatchWithABadSongSaysNothingWasRendered) {
  // script.txt is plain text and so serves as the bad song. A rendered song prints a summary with
  // "register writes", so the absence of those words shows that a.mid, though good and listed
  // first, was not rendered.
  const CommandResult r =
      testing::run_fmres("render --emulator silent " + (dir_ / "a.mid").string() + " " +
                             (dir_ / "script.txt").string() + " --log " + (dir_ / "logs").string(),
                         dir_);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("nothing was rendered"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("register writes"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "logs"));
}

// An extension and a --format that agree (in any letter case) are no mistake.
TEST_F(OutputChecksCommand, FormatThatAgreesWithTheExtensionIsAccepted) {
  const CommandResult r =
      testing::run_fmres("render --emulator silent --tail 0 --format flac -o " +
                             (dir_ / "song.FLAC").string() + " " + (dir_ / "a.mid").string(),
                         dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  // A FLAC stream begins with these four bytes, so this confirms that the audio really was encoded
  // as FLAC, beyond the name being accepted.
  EXPECT_EQ(testing::read_text(dir_ / "song.FLAC").substr(0, 4), "fLaC");
}

}  // namespace
}  // namespace fmres
