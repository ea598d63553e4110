// The fmres command run as a user runs it: exit statuses and messages for bad input, the info
// report, multi-file renders on parallel jobs, and no partial files after a failed render.
#include "support/fmres_command.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/smf_builder.h"
#include "support/temp_dir_fixture.h"

namespace fmres {
namespace {

namespace fs = std::filesystem;

using testing::Bytes;
using testing::smf;
using testing::TrackBuilder;

using testing::CommandResult;
using testing::read_text;

// Runs the built fmres binary as a child process on inputs made in a scratch directory, and judges
// it by exit status, console text and the files it leaves. The fixture finds the binary, writes
// songs into dir_ and lists what remains under a directory; run() passes arguments to the shared
// helper and returns status, output and errors. Tests that need a signal or a umask build their
// own shell line from binary_ and read the raw wait status instead. The expected statuses are 0
// for success, 2 for bad input, and 128 plus the signal number for an interrupted run.
class FmresCommand : public testing::TempDirTest {
 protected:
  // The base SetUp comes first so that the scratch directory is in place before a test uses it.
  // GTEST_SKIP returns from SetUp and gtest then leaves the test body out, so without a built
  // binary these tests count as skipped, not failed.
  void SetUp() override {
    TempDirTest::SetUp();
    binary_ = fs::path(FMRES_BINARY_DIR) / "fmres";
    if (!fs::exists(binary_)) GTEST_SKIP() << "the fmres binary is not built at " << binary_;
  }

  // Callers paste the returned path into argument strings without quotes, so a name with a space
  // in it would reach the command as two arguments.
  fs::path file(const std::string& name, const Bytes& bytes) {
    const fs::path p = dir_ / name;
    testing::write_file(p, bytes);
    return p;
  }

  CommandResult run(const std::string& arguments) { return testing::run_fmres(arguments, dir_); }

  // Every file left in the test directory, by name.
  std::vector<std::string> leftovers(const fs::path& in) const {
    // The walk is recursive, so a stray file in a subdirectory shows up too, and subdirectories
    // are listed as entries of their own. The iterator throws if `in` does not exist, which is why
    // tests expecting an empty result create the directory before the run.
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(in)) {
      names.push_back(e.path().lexically_relative(in).string());
    }
    // Directory iteration has no specified order; sorting lets callers compare the result with a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path binary_;
};

// One unusable song. `name` also becomes the suffix of the gtest name, so it must be unique and
// made of letters, digits and underscores.
struct BadInput {
  const char* name;
  Bytes bytes;  // written as the song unless `missing`
  bool missing;
  const char* message;  // part of the one message
};

class BadInputs : public FmresCommand, public ::testing::WithParamInterface<BadInput> {};

// Runs info and render on the same song, so both have to refuse it with the same wording. Counting
// exactly one newline on standard error is what enforces a single message: a second line, even a
// helpful one, fails the test.
TEST_P(BadInputs, ExitWithStatus2AndOneMessageNamingTheFile) {
  const fs::path song = dir_ / "song.mid";
  // For a missing song the path is still passed to the command, but nothing is written there, so
  // the failure comes from opening it.
  if (!GetParam().missing) testing::write_file(song, GetParam().bytes);
  for (const std::string command : {"info", "render"}) {
    const std::string output = command == "render" ? " -o " + (dir_ / "out.wav").string() : "";
    const CommandResult r = run(command + " " + song.string() + output);
    EXPECT_EQ(r.status, 2) << command << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << command << ": " << r.err;
    EXPECT_NE(r.err.find(song.string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.wav"));
  }
}

// Takes a valid file and changes only the length its header chunk declares. Bytes 4 to 7 hold that
// length, high byte first, as 0 0 0 6; setting byte 7 to 4 declares four bytes while the six
// header bytes stay in place.
Bytes short_header() {
  Bytes b = smf(0, 96, {TrackBuilder{}.end()});
  b[7] = 4;
  return b;
}

// The no_track_chunk bytes are a complete 14-byte header (length 6, format 0, one track, 96 ticks
// per quarter) with nothing after it, so the header parses and the absent track is what gets
// reported.
INSTANTIATE_TEST_SUITE_P(
    Command, BadInputs,
    ::testing::Values(BadInput{"missing", {}, true, "cannot open"},
                      BadInput{"not_midi", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, false, "MThd"},
                      BadInput{"short_header", short_header(), false, "shorter than 6"},
                      BadInput{"no_track_chunk",
                               Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}, false,
                               "no track chunk"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The song is a good one, so status 2 can only come from the unknown option.
TEST_F(FmresCommand, InfoRejectsInfoOptionsItDoesNotKnow) {
  const CommandResult r =
      run("info --no-such-option " + file("a.mid", testing::small_song()).string());
  EXPECT_EQ(r.status, 2);
}

// Compares the whole of standard error, not a part of it, so the command name, the option, the
// list of accepted forms and the final newline are all fixed here. Changing the wording in the
// program means changing it here.
TEST_F(FmresCommand, DurationOptionsThatAreNotDurationsExitWithStatus2) {
  const std::string song = file("a.mid", testing::small_song()).string();
  for (const std::string command : {"render", "play"}) {
    for (const std::string option : {"--tail", "--cap"}) {
      const CommandResult r = run(command + " " + song + " " + option + " soon");
      EXPECT_EQ(r.status, 2) << command << " " << option << ": " << r.err;
      EXPECT_EQ(r.err, "fmres " + command + ": " + option +
                           " 'soon' is not a duration (seconds, or with us, ms, s, m or h; or "
                           "M:SS, H:MM:SS)\n");
    }
  }
}

// Damage that still leaves something to play is a warning, unlike the inputs of BadInputs: both
// the overlong chunk and the absent end-of-track are reported, yet the status is 0 and the log is
// written.
TEST_F(FmresCommand, DamagedFileIsWarnedAboutAndRendered) {
  Bytes song = testing::small_song();
  song.resize(song.size() - 4);  // cuts the end-of-track event: the chunk runs past the file
  const fs::path in = file("damaged.mid", song);
  const CommandResult r = run("render --emulator silent --tail 0 " + in.string() + " --log " +
                              (dir_ / "damaged.log").string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: track 0: its chunk"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no end-of-track"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "damaged.log"));
}

TEST_F(FmresCommand, InfoJsonReportsTheHeaderTempoMapAndCounts) {
  // The two tracks are built to differ: the first holds just the tempo and ends at tick 240, while
  // the second has its last note at tick 120. The length must therefore come from the longer
  // track, not from the last note.
  const Bytes song = smf(1, 120,
                         {TrackBuilder{}.tempo(0, 600'000).end(240), TrackBuilder{}
                                                                         .event(0, {0x91, 60, 100})
                                                                         .event(120, {0x81, 60, 0})
                                                                         .event(0, {0x9C, 60, 100})
                                                                         .card(0, 2, {1})
                                                                         .end()});
  const CommandResult r = run("info --json " + file("song.mid", song).string());
  // An assertion that ends the test, because after a failed run there would be no JSON for the
  // checks below to read.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  const std::string& j = r.out;
  EXPECT_EQ(j.front(), '{');
  EXPECT_EQ(j[j.find_last_not_of("\n")], '}');
  EXPECT_NE(j.find("\"format\": 1,"), std::string::npos) << j;
  EXPECT_NE(j.find("\"announced_tracks\": 2,"), std::string::npos) << j;
  EXPECT_NE(j.find("\"ticks_per_quarter\": 120"), std::string::npos) << j;
  EXPECT_NE(j.find("\"usec_per_quarter\": 600000"), std::string::npos) << j;
  // At 600000 microseconds per 120 ticks a tick lasts 5 ms, so 240 ticks are 1.2 s. Converting
  // that straight to the PIT's 1193182 Hz gives about 1431818 clocks, whereas the next check wants
  // 240 * 5970 = 1432800: the per-tick figure is a whole number first and is then multiplied.
  EXPECT_NE(j.find("\"length_ticks\": 240,"), std::string::npos) << j;
  // 600 ms per quarter at 120 ticks: 5970 clocks per tick, 240 ticks.
  EXPECT_NE(j.find(fmt::format("\"duration_pit_clocks\": {},", 240 * 5970)), std::string::npos)
      << j;
  // Channels are counted from 0, as in the low half of the status byte: 0x91 is channel 1 and 0x9C
  // is channel 12. Channel 12 has a note in the song and must still be reported as not played.
  EXPECT_NE(j.find("{\"channel\": 1, \"played\": true, \"note_off\": 1, \"note_on\": 1"),
            std::string::npos)
      << j;
  EXPECT_NE(j.find("{\"channel\": 12, \"played\": false"), std::string::npos) << j;
  EXPECT_NE(j.find("\"mode\": 1"), std::string::npos) << j;
  EXPECT_NE(j.find("\"playable\": true"), std::string::npos) << j;
  // Braces and brackets balance outside strings.
  int depth = 0;
  bool in_string = false;
  // A backslash inside a string skips the character after it, so an escaped quote does not end the
  // string and a brace in a file name is not counted. Both kinds of bracket share one counter.
  for (size_t i = 0; i < j.size(); ++i) {
    if (in_string) {
      if (j[i] == '\\')
        ++i;
      else if (j[i] == '"')
        in_string = false;
    } else if (j[i] == '"') {
      in_string = true;
    } else if (j[i] == '{' || j[i] == '[') {
      ++depth;
    } else if (j[i] == '}' || j[i] == ']') {
      // Checked before the decrement, so a closing bracket ahead of its opening one fails at once;
      // a final depth of 0 alone would accept "}{".
      ASSERT_GT(depth, 0);
      --depth;
    }
  }
  EXPECT_EQ(depth, 0);
}

TEST_F(FmresCommand, SeveralSongsOnTwoJobsWriteOneOutputPerSong) {
  std::string songs;
  for (int n = 0; n < 4; ++n) {
    // The space goes in front of each path, so the list can be appended directly after the last
    // option's value.
    songs += ' ';
    songs += file("song" + std::to_string(n) + ".mid", testing::small_song()).string();
  }
  const fs::path out = dir_ / "out", logs = dir_ / "logs";
  // Neither directory exists yet, so the command has to create both. With several songs, -o and
  // --log name directories, and each output takes the song's base name plus the extension of its
  // type.
  const CommandResult r = run("render -j 2 --emulator silent --tail 0.1 -o " + out.string() +
                              " --log " + logs.string() + " --format flac" + songs);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(leftovers(out),
            (std::vector<std::string>{"song0.flac", "song1.flac", "song2.flac", "song3.flac"}));
  EXPECT_EQ(leftovers(logs),
            (std::vector<std::string>{"song0.log", "song1.log", "song2.log", "song3.log"}));
  // One summary line per song, and the same song gives the same log on either job.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;
  EXPECT_NE(r.err.find("register writes"), std::string::npos);
  EXPECT_EQ(read_text(logs / "song0.log"), read_text(logs / "song3.log"));
}

// With two songs -o has to be a directory, and a name ending in .wav is taken for a file. It is
// refused instead of becoming a directory called all.wav.
TEST_F(FmresCommand, SeveralSongsRefuseAnOutputThatNamesAFile) {
  const fs::path a = file("a.mid", testing::small_song()), b = file("b.mid", testing::small_song());
  const CommandResult r = run("render --emulator silent -o " + (dir_ / "all.wav").string() + " " +
                              a.string() + " " + b.string());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("names a directory"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "all.wav"));
}

// The good song is listed first, so an absent logs directory shows that the whole batch is checked
// before the first render starts.
TEST_F(FmresCommand, BadSongAmongSeveralIsReportedAndNoneRenders) {
  const fs::path good = file("good.mid", testing::small_song());
  const fs::path bad = file("bad.mid", Bytes{'x'});
  const CommandResult r = run("render -j 2 --emulator silent --tail 0 --log " +
                              (dir_ / "logs").string() + " " + good.string() + " " + bad.string());
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(bad.string()), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "logs"));
}

TEST_F(FmresCommand, FailedRenderLeavesNoFiles) {
  // The audio cannot be created (unknown extension): the log that was opened first must not stay
  // behind, neither under its name nor as a temporary file.
  const fs::path song = file("song.mid", testing::small_song());
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  const CommandResult r =
      run("render " + song.string() + " --log " + (out / "song.log").string() + " --vgm " +
          (out / "song.vgm").string() + " -o " + (out / "song.xyz").string());
  EXPECT_EQ(r.status, 2);
  // gtest evaluates the streamed message only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(leftovers(out).empty()) << leftovers(out).front();
}

TEST_F(FmresCommand, InterruptedRenderLeavesNoFiles) {
  // A long looping render, interrupted: no output and no temporary file remain.
  const fs::path song = file("song.mid", testing::small_song());
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  // Single quotes around the line keep $! and $pid for the inner shell, so the line itself must
  // contain no single quote. A non-interactive shell starts background jobs with SIGINT ignored,
  // so fmres has to set its own handling of that signal for this to work. The cap of 100000
  // seconds keeps the render going well past the one-second sleep.
  const std::string command = binary_.string() + " render --loop 0 --cap 100000 " + song.string() +
                              " -o " + (out / "song.wav").string() + " --log " +
                              (out / "song.log").string() +
                              " 2>/dev/null & pid=$!; sleep 1; "
                              "kill -INT $pid; wait $pid";
  const int raw = std::system(("sh -c '" + command + "'").c_str());
  // system() returns a wait status, not an exit code, and WEXITSTATUS is meaningful only after
  // WIFEXITED. The code passes from fmres through `wait` and the shells; 130 is 128 plus SIGINT's
  // 2.
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 130);
  EXPECT_TRUE(leftovers(out).empty()) << leftovers(out).front();
}

struct Mistake {
  const char* name;
  std::string arguments;  // "DIR" stands for the test's directory
  const char* message;    // part of the one message
};

// Mistakes on the command line itself: each is one message on standard error and status 2.
TEST_F(FmresCommand, CommandLineMistakesExitWith2AndSayWhatIsWrong) {
  // The third case makes sure that --help after an unknown command does not turn the mistake into
  // a successful help request.
  for (const Mistake& m : {Mistake{"a directory as the script", "run DIR", "is a directory"},
                           Mistake{"an unknown command", "nosuch", "unknown command 'nosuch'"},
                           Mistake{"an unknown command asking for help", "nosuch --help",
                                   "unknown command 'nosuch'"}}) {
    SCOPED_TRACE(m.name);
    std::string arguments = m.arguments;
    if (const size_t at = arguments.find("DIR"); at != std::string::npos) {
      arguments.replace(at, 3, dir_.string());
    }
    const CommandResult r = run(arguments);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(m.message), std::string::npos) << r.err;
  }
  // The unknown word comes with the list of commands.
  const CommandResult r = run("nosuch");
  for (const char* command : {"run", "render", "info", "play"}) {
    EXPECT_NE(r.err.find(command), std::string::npos) << r.err;
  }
}

// An output that cannot be written is bad input, refused before any work with one message, by
// every command that writes files.
TEST_F(FmresCommand, OutputsThatCannotBeWrittenAreRefusedBeforeAnyWork) {
  const fs::path song = file("song.mid", testing::small_song());
  const fs::path script = dir_ / "script.txt";
  std::ofstream(script) << "wait 2s\n";
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  // A regular file used as a directory component makes a path that cannot be opened. It is also
  // the one entry expected in `out` afterwards, so a stray output or temporary file shows as a
  // difference.
  std::ofstream(out / "plain") << "a file, not a directory\n";
  struct Output {
    const char* name;
    std::string option;
  };
  for (const Output& o :
       {Output{"unknown audio extension", "-o " + (out / "song.xyz").string()},
        Output{"missing directory", "-o " + (out / "missing" / "song.wav").string()},
        Output{"missing log directory", "--log " + (out / "missing" / "song.log").string()},
        Output{"a file as the directory", "--log " + (out / "plain" / "song.log").string()},
        Output{"a directory as the file", "--log " + out.string() + "/"}}) {
    for (const std::string& command :
         {"render --emulator silent " + song.string(), "run " + script.string()}) {
      // With a trailing slash, render takes --log as a directory for its logs, which is valid, so
      // that case is run with the script alone.
      if (command.starts_with("render") && o.option.ends_with("/")) continue;  // a directory
      SCOPED_TRACE(std::string(o.name) + ": " + command.substr(0, command.find(' ')));
      const CommandResult r = run(command + " " + o.option);
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
      EXPECT_EQ(leftovers(out), std::vector<std::string>{"plain"});
    }
  }
}

// One rule for the size of a song, stated by `info` and applied by the player: the client's
// memory above its own program holds 636816 bytes.
TEST_F(FmresCommand, ASongTooLargeForTheClientIsRefusedByInfoAndRenderAlike) {
  // The size that counts is that of the whole file, padding included. 700026 bytes is 63210 over
  // the limit, while the file cut to exactly 636816 bytes below must be accepted, so the limit is
  // inclusive.
  Bytes big = testing::small_song();
  big.resize(700'026, 0);  // the track chunk and then zeros
  const fs::path song = file("big.mid", big);
  for (const std::string command : {"info", "render --emulator silent"}) {
    SCOPED_TRACE(command);
    const CommandResult r = run(command + " " + song.string());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("the song is 700026 bytes; it does not fit the client's 636816 bytes"),
              std::string::npos)
        << r.err;
  }
  big.resize(636'816);
  const fs::path fits = file("fits.mid", big);
  EXPECT_EQ(run("info " + fits.string()).status, 0);
  const CommandResult r = run("render --emulator silent --tail 0 --log " +
                              (dir_ / "fits.log").string() + " " + fits.string());
  EXPECT_EQ(r.status, 0) << r.err;
}

// Interrupted by SIGINT or SIGTERM, a command that writes files removes what it had not finished
// and exits as shells report the signal.
TEST_F(FmresCommand, InterruptedCommandsRemoveUnfinishedOutputs) {
  const fs::path song = file("song.mid", testing::small_song());
  const fs::path script = dir_ / "script.txt";
  // An hour of waiting keeps the script running when the signal arrives a second after the start.
  std::ofstream(script) << "int65 ah=1\nwait 3600s\n";
  const fs::path out = dir_ / "out";
  for (const char* signal : {"INT", "TERM"}) {
    for (const std::string& command :
         {"render --loop 0 --cap 100000 " + song.string(), "run " + script.string()}) {
      SCOPED_TRACE(std::string(signal) + ": " + command.substr(0, command.find(' ')));
      // Made afresh for each combination and removed at its end, so files left by one run cannot
      // be blamed on the next.
      fs::create_directories(out);
      const std::string line = binary_.string() + " " + command + " -o " +
                               (out / "song.wav").string() + " --log " +
                               (out / "song.log").string() + " 2>/dev/null & pid=$!; sleep 1; " +
                               "kill -" + signal + " $pid; wait $pid";
      const int raw = std::system(("sh -c '" + line + "'").c_str());
      ASSERT_TRUE(WIFEXITED(raw));
      // Shells report a signal as 128 plus its number: 2 for SIGINT gives 130, 15 for SIGTERM
      // gives 143.
      EXPECT_EQ(WEXITSTATUS(raw), std::string(signal) == "INT" ? 130 : 143);
      EXPECT_TRUE(leftovers(out).empty()) << leftovers(out).front();
      fs::remove_all(out);
    }
  }
}

// Every output gets the usual mode, 0666 less the umask, the text log included.
TEST_F(FmresCommand, OutputsGetTheUsualModeUnderTheUmask) {
  const fs::path song = file("song.mid", testing::small_song());
  const fs::path script = dir_ / "script.txt";
  std::ofstream(script) << "wait 10ms\n";
  // 0666 without the bits of 022 is 0644, and without those of 002 it is 0664. An output written
  // through a temporary file created with mode 0600, as mkstemp does, and then renamed would fail
  // both unless its mode is set.
  for (const auto& [mask, mode] :
       {std::pair{"022", fs::perms(0644)}, std::pair{"002", fs::perms(0664)}}) {
    SCOPED_TRACE(std::string("umask ") + mask);
    // A separate directory for each mask, because rewriting an existing file would keep the mode
    // it got under the earlier one.
    const fs::path out = dir_ / (std::string("out") + mask);
    fs::create_directories(out);
    const std::string render =
        binary_.string() + " render --tail 0 " + song.string() + " -o " +
        (out / "song.wav").string() + " --log " + (out / "song.log").string() + " --vgm " +
        (out / "song.vgm").string() + " --dro " + (out / "song.dro").string();
    const std::string run_script = binary_.string() + " run " + script.string() + " -o " +
                                   (out / "run.wav").string() + " --log " +
                                   (out / "run.log").string();
    // The umask is set inside the child shell, so the test process keeps its own. The && makes a
    // failure of either command give a nonzero status.
    ASSERT_EQ(std::system(("sh -c 'umask " + std::string(mask) + "; " + render + " && " +
                           run_script + "' 2>/dev/null")
                              .c_str()),
              0);
    for (const char* name :
         {"song.wav", "song.log", "song.vgm", "song.dro", "run.wav", "run.log"}) {
      EXPECT_EQ(fs::status(out / name).permissions() & fs::perms::all, mode) << name;
    }
  }
}

}  // namespace
}  // namespace fmres
