// Where the commands take their songs from, as a user names them: standard input through a real
// pipe, lumps of a WAD (GAME.wad:LUMP) and a whole WAD as a batch; what they say about files that
// are not songs, info's voice numbers and JSON for any file name, and the hint for songs that look
// like General MIDI.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/wad.h"
#include "support/fmres_command.h"
#include "support/smf_builder.h"
#include "support/temp_dir_fixture.h"

namespace fmres {
namespace {

namespace fs = std::filesystem;

using testing::Bytes;
using testing::CommandResult;
using testing::smf;
using testing::TrackBuilder;

// A song as General MIDI writes it: an instrument chosen by program change, drums on channel 9.
Bytes general_midi_song() {
  // In each status byte the low four bits are the channel: 0xC0 and 0x90 address channel 0, 0x99
  // and 0x89 channel 9. The tests use this song wherever the General MIDI hint or a "yes" in
  // info's listing is expected, and small_song() where it is not.
  return smf(0, 96,
             {TrackBuilder{}
                  .event(0, {0xC0, 30})
                  .event(0, {0x90, 60, 100})
                  .event(0, {0x99, 36, 100})
                  .event(48, {0x80, 60, 0})
                  .event(0, {0x89, 36, 0})
                  .end()});
}

// An SBI instrument file: a plain two-operator sound that every program plays.
Bytes piano_instrument() {
  Bytes sbi{'S', 'B', 'I', 0x1A};
  // The four magic bytes are already there, so growing to 36 adds 32 zero bytes, an empty name.
  // The 11 sound bytes then fill offsets 36 to 46, and the last resize pads the file with zeros to
  // 52 bytes.
  sbi.resize(36, 0);  // the name
  testing::append(sbi, {0x01, 0x01, 0x10, 0x00, 0xF2, 0xF2, 0x74, 0x74, 0x00, 0x00, 0x06});
  sbi.resize(52, 0);
  return sbi;
}

// One entry for wad(). A name takes eight bytes in the directory, so a longer one would be cut
// there.
struct Lump {
  std::string name;
  Bytes data;
};

// A PWAD: the header, the lumps' data, then the directory.
Bytes wad(const std::vector<Lump>& lumps) {
  // The header is 12 bytes: the magic, the number of lumps and the directory's offset. The lumps'
  // data goes straight into `out` while the directory grows in a buffer of its own, because its
  // offset is known only once all the data is in place.
  Bytes out{'P', 'W', 'A', 'D'};
  // Appends the lowest byte first, whatever the host's byte order: 0x01020304 is written as 04 03
  // 02 01.
  auto le32 = [](Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  le32(out, static_cast<uint32_t>(lumps.size()));
  le32(out, 0);  // the directory's place, patched below
  Bytes directory;
  for (const Lump& lump : lumps) {
    // The offset must be taken before the lump's data is appended, while out.size() is still where
    // that data will begin. The first lump therefore starts at 12, and a second one after 40 bytes
    // of data would start at 52.
    le32(directory, static_cast<uint32_t>(out.size()));
    le32(directory, static_cast<uint32_t>(lump.data.size()));
    std::string name = lump.name;
    // Directory names have a fixed width: "D_ONE" becomes five letters and three zero bytes.
    // Without the padding every later entry would be read from the wrong place.
    name.resize(8, '\0');
    directory.insert(directory.end(), name.begin(), name.end());
    out.insert(out.end(), lump.data.begin(), lump.data.end());
  }
  // All the data is written, so the directory begins at the present end of `out`. Its offset goes
  // over the four zero bytes at 8 to 11, in the same byte order le32 uses, before the directory
  // itself is appended.
  const auto at = static_cast<uint32_t>(out.size());
  for (int i = 0; i < 4; ++i) out[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(at >> (8 * i));
  out.insert(out.end(), directory.begin(), directory.end());
  return out;
}

// Two MIDI lumps (one General MIDI), Doom's own MUS music and a lump that is no music.
Bytes game_wad() {
  // The order matters: the tests expect D_ONE, D_TWO, D_MUS in the JSON list and in the message
  // for a missing lump. THINGS is 40 bytes of 7, with no music header, and stands between the
  // songs to show that it is passed over. D_MUS is 8 bytes long, the size info must print.
  return wad({{"D_ONE", general_midi_song()},
              {"THINGS", Bytes(40, 7)},
              {"D_TWO", testing::small_song()},
              {"D_MUS", Bytes{'M', 'U', 'S', 0x1A, 1, 2, 3, 4}}});
}

// Runs the built fmres binary as a user would, through the shell, with the scratch folder as its
// working directory. Tests put their inputs there with file(), start a command with fmres() or
// run_piped(), and judge its exit status, its two output streams and the files it leaves behind.
// The parameterized suites below derive from this class to share these helpers.
class SongInputCommand : public testing::TempDirTest {
 protected:
  void SetUp() override {
    // The base class goes first because file() writes into dir_. When the binary is missing, the
    // skip leaves SetUp at once and the test body does not run.
    TempDirTest::SetUp();
    if (!fs::exists(testing::fmres_binary())) GTEST_SKIP() << "fmres is not built";
    file("piano.sbi", piano_instrument());  // a bank for the conversions, every program plays it
  }

  // Returns the full path, which run_piped needs for `cat`. Tests that pass a file by argument can
  // use the bare name, since run_shell changes to dir_ first.
  fs::path file(const std::string& name, const Bytes& bytes) {
    testing::write_file(dir_ / name, bytes);
    return dir_ / name;
  }

  // `fmres ARGUMENTS` with `input` on standard input through a pipe.
  CommandResult run_piped(const fs::path& input, const std::string& arguments) {
    // The shell gives a pipeline the exit status of its last command, so the result is that of
    // fmres and not of `cat`. The paths stand in single quotes and must not hold one themselves;
    // `arguments` is left unquoted so that the shell splits it into words.
    return run_shell("cat '" + input.string() + "' | '" + testing::fmres_binary().string() + "' " +
                     arguments);
  }

  // A shell command in the scratch folder, its output captured there.
  CommandResult run_shell(const std::string& command) {
    const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
    // The braces make the redirections cover the whole command, so in a pipeline the standard
    // error of both sides is captured. The semicolon before the closing brace is part of the
    // shell's syntax: without it the brace would be read as an argument.
    const std::string line = "cd '" + dir_.string() + "' && { " + command + "; } >'" +
                             out.string() + "' 2>'" + err.string() + "'";
    // std::system returns a wait status, not an exit code: exit status 2 comes back encoded and
    // WEXITSTATUS extracts it. When the shell did not exit normally, or could not be started, the
    // result is -1, which no test expects.
    const int raw = std::system(line.c_str());
    CommandResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, testing::read_text(out),
                    testing::read_text(err)};
    // The captures are removed once they have been read, so the scratch folder keeps only what the
    // test and the command put there.
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  // What python3's JSON reader makes of `json`, printed by `expression` over it (d), or the
  // reader's complaint.
  std::string parse_json(const std::string& json, const std::string& expression) {
    // The bytes are written as they came, and Python opens them as UTF-8, so a stray byte in the
    // report counts as invalid JSON too. `expression` sits inside a single-quoted shell word and
    // may use double quotes but no single ones. The unicode_escape step turns the answer into
    // plain ASCII: an e with an acute accent is printed as \xe9.
    testing::write_file(dir_ / "report.json", Bytes(json.begin(), json.end()));
    const CommandResult r = run_shell(
        "python3 -c 'import json,sys; d=json.load(open(\"report.json\", encoding=\"utf-8\")); "
        "sys.stdout.buffer.write(str(" +
        expression + ").encode(\"unicode_escape\"))'");
    // The complaint takes the place of the value, so a comparison with the expected text fails and
    // shows why.
    return r.status == 0 ? r.out : "invalid JSON: " + r.err;
  }

  // `environment` is put before the program as shell assignments, such as NAME=value, and holds
  // for this one command. Standard input is /dev/null, so a command that reads it by mistake meets
  // the end of input instead of waiting on the terminal.
  CommandResult fmres(const std::string& arguments, const std::string& environment = "") {
    return run_shell(environment + " '" + testing::fmres_binary().string() + "' " + arguments +
                     " </dev/null");
  }

  static bool python_present() { return std::system("python3 -c '' 2>/dev/null") == 0; }
};

// The search resumes one character after each match, so overlapping matches count as well: "aa"
// occurs twice in "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The line of `text` that holds `part`, empty when none does.
std::string line_with(const std::string& text, const std::string& part) {
  const size_t at = text.find(part);
  if (at == std::string::npos) return {};
  // Both ends work without a newline. On the first line rfind gives npos, and npos + 1 wraps round
  // to 0, the start of the text. On an unfinished last line `end` is npos, and substr stops at the
  // end of the text.
  const size_t start = text.rfind('\n', at) + 1, end = text.find('\n', at);
  return text.substr(start, end - start);
}

// One command that reads its song from a pipe. `name` becomes part of the test's name, so it must
// be unique in the suite and fit for an identifier.
struct PipedCase {
  const char* name;
  const char* arguments;  // the song is "-"
  const char* output;     // a file the command writes, or ""
  const char* message;    // part of its standard error, or ""
};

class StandardInput : public SongInputCommand, public ::testing::WithParamInterface<PipedCase> {};

TEST_P(StandardInput, IsReadThroughAPipe) {
  const PipedCase& c = GetParam();
  const fs::path song = file("song.mid", general_midi_song());
  const CommandResult r = run_piped(song, c.arguments);
  ASSERT_EQ(r.status, 0) << r.err;
  if (*c.output != '\0') {
    EXPECT_TRUE(fs::exists(dir_ / c.output)) << c.output;
  }
  // An empty message is found at position 0, so the rows without one pass this check whatever the
  // command printed.
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

// With a directory as the output, the log's name must come from the source, and a piped song has
// no file name: logs/ has to receive stdin.log. The rows that name their output check how messages
// refer to the source instead.
INSTANTIATE_TEST_SUITE_P(
    Command, StandardInput,
    ::testing::Values(PipedCase{"info", "info -", "", ""},
                      PipedCase{"render_to_directory",
                                "render --emulator silent --tail 0 - --log logs/", "logs/stdin.log",
                                ""},
                      PipedCase{"render_to_file",
                                "render --emulator silent --tail 0 - --vgm song.vgm", "song.vgm",
                                "standard input: "},
                      PipedCase{"convert", "convert - -o converted.mid --bank piano.sbi",
                                "converted.mid", "standard input -> converted.mid: notes"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(SongInputCommand, InfoNamesStandardInputAndReportsTheSong) {
  const CommandResult r = run_piped(file("song.mid", testing::small_song()), "info -");
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind with a start of 0 can match only at the very beginning, so this asks whether the output
  // starts with the text, without searching the rest.
  EXPECT_EQ(r.out.rfind("standard input: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("format 0, 1 track"), std::string::npos) << r.out;
}

TEST_F(SongInputCommand, ConvertToStandardOutputLeavesStandardOutputToTheFile) {
  const CommandResult r =
      run_piped(file("song.mid", general_midi_song()), "convert - -o - --bank piano.sbi");
  ASSERT_EQ(r.status, 0) << r.err;
  // A MIDI file begins with MThd, so a summary or notice printed to standard output ahead of it
  // would corrupt the file and fail here. The summary must appear on standard error instead.
  EXPECT_EQ(r.out.rfind("MThd", 0), 0u);
  EXPECT_NE(r.err.find("standard input -> standard output: notes"), std::string::npos) << r.err;
}

TEST_F(SongInputCommand, ConvertSummaryGoesToStandardError) {
  file("song.mid", general_midi_song());
  const CommandResult r = fmres("convert song.mid -o converted.mid --bank piano.sbi");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_NE(r.err.find("song.mid -> converted.mid: notes"), std::string::npos) << r.err;
}

TEST_F(SongInputCommand, StandardInputIsReadOnlyOnce) {
  // The second "-" would find the pipe already drained. The command has to refuse the pair with
  // status 2 and say so, rather than treat the second song as empty.
  const CommandResult r =
      run_piped(file("song.mid", testing::small_song()), "render --emulator silent - -");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("fmres render: standard input (-) can be read only once"), std::string::npos)
      << r.err;
}

TEST_F(SongInputCommand, InfoListsTheMusicLumpsOfAWad) {
  file("game.wad", game_wad());
  const CommandResult r = fmres("info game.wad");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("game.wad: a WAD with 3 music lumps"), std::string::npos) << r.out;
  // The space after each name keeps the search from stopping at a longer name that begins the same
  // way. Each row is checked by itself, so a "yes" that belongs to another lump cannot satisfy the
  // check.
  const std::string one = line_with(r.out, "D_ONE "), two = line_with(r.out, "D_TWO "),
                    mus = line_with(r.out, "D_MUS ");
  // The size is taken from the song itself, so a change to the test songs does not break the
  // expected row.
  EXPECT_NE(one.find(fmt::format(" {}  MIDI    yes", general_midi_song().size())),
            std::string::npos)
      << r.out;
  EXPECT_NE(two.find(fmt::format(" {}  MIDI    no", testing::small_song().size())),
            std::string::npos)
      << r.out;
  EXPECT_NE(mus.find(" 8  MUS     - (MUS is not a Standard MIDI File)"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("THINGS"), std::string::npos) << r.out;
}

TEST_F(SongInputCommand, InfoListsTheMusicLumpsOfAWadAsJson) {
  if (!python_present()) GTEST_SKIP() << "python3 is not installed";
  file("game.wad", game_wad());
  const CommandResult r = fmres("info --json game.wad");
  ASSERT_EQ(r.status, 0) << r.err;
  // Python prints JSON's true, false and null as True, False and None. The MUS lump must give
  // null: whether it is General MIDI is left open, not answered with false.
  EXPECT_EQ(parse_json(r.out,
                       "[(l[\"name\"], l[\"size\"], l[\"format\"], l[\"general_midi\"]) for l in "
                       "d[\"music_lumps\"]]"),
            fmt::format("[('D_ONE', {}, 'MIDI', True), ('D_TWO', {}, 'MIDI', False), "
                        "('D_MUS', 8, 'MUS', None)]",
                        general_midi_song().size(), testing::small_song().size()));
}

// One command line that names a lump, with the status it must end with: 0 when the song is taken,
// 2 when it is refused.
struct LumpCase {
  const char* name;
  const char* arguments;
  int status;
  const char* message;  // part of standard error
  const char* output;   // a file written, or ""
};

class WadLumps : public SongInputCommand, public ::testing::WithParamInterface<LumpCase> {};

TEST_P(WadLumps, AreNamedAsSongs) {
  const LumpCase& c = GetParam();
  // Both files are there for every row. The second has a colon in its own name, so info must take
  // odd:name.mid as an existing file and not as a lump called name.mid.
  file("game.wad", game_wad());
  file("odd:name.mid", testing::small_song());
  const CommandResult r = fmres(c.arguments);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  if (*c.output != '\0') {
    EXPECT_TRUE(fs::exists(dir_ / c.output)) << c.output;
  }
}

// Lump names match without regard to case: d_two finds D_TWO. A missing lump is answered with the
// list of music lumps, from which THINGS is absent. Converting the whole WAD to one.mid is
// refused, since a batch of songs needs a directory.
INSTANTIATE_TEST_SUITE_P(
    Command, WadLumps,
    ::testing::Values(
        LumpCase{"render_a_lump", "render --emulator silent --tail 0 game.wad:D_ONE -o one.wav", 0,
                 "", "one.wav"},
        LumpCase{"lowercase_name", "render --emulator silent --tail 0 game.wad:d_two --log two.log",
                 0, "", "two.log"},
        LumpCase{"info_on_a_lump", "info game.wad:D_TWO", 0, "", ""},
        LumpCase{"convert_a_lump", "convert game.wad:D_ONE -o one.mid --bank piano.sbi", 0,
                 "game.wad:D_ONE -> one.mid", "one.mid"},
        LumpCase{"missing_lump", "info game.wad:D_THREE", 2,
                 "fmres info: game.wad:D_THREE: no lump D_THREE in game.wad; its music lumps: "
                 "D_ONE, D_TWO, D_MUS",
                 ""},
        LumpCase{"mus_lump", "render --emulator silent game.wad:D_MUS", 2,
                 "fmres render: game.wad:D_MUS: MUS music is not a Standard MIDI File", ""},
        LumpCase{"lump_that_is_no_music", "info game.wad:THINGS", 2,
                 "game.wad:THINGS: not a Standard MIDI File", ""},
        LumpCase{"whole_wad_as_one_song", "convert game.wad -o one.mid", 2,
                 "give a directory as the output", ""},
        LumpCase{"file_named_with_a_colon", "info odd:name.mid", 0, "", ""}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(SongInputCommand, AWadRendersAsABatchOfItsMidiLumps) {
  file("game.wad", game_wad());
  const CommandResult r = fmres("render --emulator silent --tail 0 game.wad --log logs/");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> written;
  for (const auto& e : fs::directory_iterator(dir_ / "logs")) {
    written.push_back(e.path().filename().string());
  }
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared. The comparison covers the whole list: a log for D_MUS or THINGS would fail it, as
  // would a missing one.
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"D_ONE.log", "D_TWO.log"}));
}

TEST_F(SongInputCommand, AWadConvertsAsABatchOfItsMidiLumps) {
  file("game.wad", game_wad());
  const CommandResult r = fmres("convert game.wad -o converted/ --bank piano.sbi");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "converted" / "D_ONE.mid"));
  EXPECT_TRUE(fs::exists(dir_ / "converted" / "D_TWO.mid"));
  // The MUS lump is left out of the batch without making it fail; named by itself, as in the
  // WadLumps cases, it is an error with status 2.
  EXPECT_FALSE(fs::exists(dir_ / "converted" / "D_MUS.mid"));
}

TEST_F(SongInputCommand, AFreedoomLumpRendersWithGm) {
  const fs::path freedoom = formats::kFreedoomDir / "freedoom1.wad";
  if (!fs::exists(freedoom)) GTEST_SKIP() << "the freedoom package is not installed";
  // The lump is given in lower case, and the message must repeat it as it was typed. With --gm the
  // song is already being converted, so the hint to add that option must not appear.
  const CommandResult r = fmres("render --emulator silent --gm --cap 2 --tail 0 " +
                                freedoom.string() + ":d_e1m1 --log e1m1.log");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(":d_e1m1: notes"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("looks like General MIDI"), std::string::npos) << r.err;
  EXPECT_GT(fs::file_size(dir_ / "e1m1.log"), 1000u);
}

// An input that is refused. When `piped` is false the test appends the file's name to `arguments`;
// when it is true, `arguments` must already contain the "-".
struct NotMidiCase {
  const char* name;
  Bytes bytes;
  const char* arguments;  // run on the file "input"
  bool piped;             // the file on standard input
  const char* message;
};

// `size` is the whole length, head included: a head of 4 bytes and a size of 2,000,000 give
// 1,999,996 zeros after it.
Bytes filled(std::initializer_list<uint8_t> head, size_t size) {
  Bytes b(head);
  b.resize(size, 0);
  return b;
}

class NotMidi : public SongInputCommand, public ::testing::WithParamInterface<NotMidiCase> {};

TEST_P(NotMidi, IsSaidToBeNotMidiBeforeItsSizeIsJudged) {
  const NotMidiCase& c = GetParam();
  const fs::path input = file("input", c.bytes);
  const CommandResult r =
      c.piped ? run_piped(input, c.arguments) : fmres(std::string(c.arguments) + " input");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  // One newline means one line of complaint, with no second message about the size and no usage
  // text after it.
  EXPECT_EQ(occurrences(r.err, "\n"), 1u) << r.err;
}

// The large inputs are all 2,000,000 bytes, well over the 636,816 that fit. Those that do not
// start with MThd must be told they are not MIDI, and only those that do may hear about the size.
// A WAD given as a file earns advice on naming its lumps; on standard input there is no file name
// to build that advice from.
INSTANTIATE_TEST_SUITE_P(
    Command, NotMidi,
    ::testing::Values(
        NotMidiCase{"large_wav", filled({'R', 'I', 'F', 'F'}, 2'000'000), "info", false,
                    "fmres info: input: not a Standard MIDI File (it does not start with MThd: it "
                    "is a RIFF file, a WAV perhaps)"},
        NotMidiCase{"large_text", Bytes(2'000'000, 'a'), "info", false,
                    "fmres info: input: not a Standard MIDI File (it does not start with MThd)"},
        NotMidiCase{"wad", game_wad(), "play", false,
                    "fmres play: input: a WAD file, not a Standard MIDI File: name one of its "
                    "lumps (input:D_E1M1) or list them with `fmres info input`"},
        NotMidiCase{"wad_on_standard_input", game_wad(), "info -", true,
                    "fmres info: standard input: not a Standard MIDI File (it does not start with "
                    "MThd: it is a WAD file)"},
        NotMidiCase{"large_midi", filled({'M', 'T', 'h', 'd'}, 2'000'000), "info", false,
                    "the song is 2000000 bytes; it does not fit the client's 636816 bytes"},
        NotMidiCase{"large_midi_on_standard_input", filled({'M', 'T', 'h', 'd'}, 2'000'000),
                    "render -", true,
                    "the song is 2000000 bytes; it does not fit the client's 636816 bytes"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(SongInputCommand, InfoJsonIsValidForANameThatIsNotUtf8) {
  if (!python_present()) GTEST_SKIP() << "python3 is not installed";
  // The bytes C3 A9 are one valid UTF-8 character, FF and FE cannot occur in UTF-8, and the double
  // quotes have to be escaped in JSON. The name holds no single quote, so it can stand in single
  // quotes on the command line.
  const std::string name = "caf\xc3\xa9 \xff\xfe\"q\".mid";
  file(name, testing::small_song());
  const CommandResult r = fmres("info --json '" + name + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  // Valid UTF-8 stays as it is; each stray byte becomes the character of its value.
  EXPECT_EQ(parse_json(r.out, "d[\"file\"]"), "caf\\xe9 \\xff\\xfe\"q\".mid");
}

TEST_F(SongInputCommand, InfoNumbersVoicesFromOneAsThePlayViewDoes) {
  // The notes are on channels 0, 10 and 11, around the last voice. A channel's voice is its number
  // plus one, so channel 10 gets voice 11, and channel 11 has none: "-" in the text, null in the
  // JSON.
  const Bytes song = smf(0, 96,
                         {TrackBuilder{}
                              .event(0, {0x90, 60, 100})
                              .event(0, {0x9A, 60, 100})
                              .event(0, {0x9B, 60, 100})
                              .end(48)});
  file("song.mid", song);
  const CommandResult text = fmres("info song.mid");
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("channels 0-10 play on voices 1-11"), std::string::npos) << text.out;
  // The leading newline ties the match to the start of a row, so the first number is the channel
  // and not a figure from another column.
  EXPECT_NE(text.out.find("\n   0      1         0        1"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\n  10     11         0        1"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\n  11      -         0        1"), std::string::npos) << text.out;
  // The skip stands here and not at the top so that the text output is checked even where Python
  // is missing.
  if (!python_present()) GTEST_SKIP() << "python3 is not installed";
  const CommandResult json = fmres("info --json song.mid");
  EXPECT_EQ(parse_json(json.out, "[(c[\"channel\"], c[\"voice\"]) for c in d[\"channels\"]]"),
            "[(0, 1), (10, 11), (11, None)]");
}

// A song, the command that plays or renders it, and how many hints it must print: 1 when the song
// looks like General MIDI and nothing silences or converts it, otherwise 0.
struct HintCase {
  const char* name;
  const char* command;    // render or play
  const char* arguments;  // before the song
  Bytes song;
  size_t hints;
};

class GeneralMidiHint : public SongInputCommand, public ::testing::WithParamInterface<HintCase> {};

TEST_P(GeneralMidiHint, AppearsOnceUnlessSilenced) {
  const HintCase& c = GetParam();
  file("song.mid", c.song);
  // A std::string makes the comparison with "play" below compare the text; two const char pointers
  // would be compared by address.
  const std::string command = c.command;
  // play on SDL's silent device, stopped by the cap after a moment of the song.
  const CommandResult r =
      command == "play"
          ? fmres("play --tail 0 --cap 0.05 " + std::string(c.arguments) + " song.mid",
                  "SDL_AUDIODRIVER=dummy")
          : fmres("render --emulator silent --tail 0 " + std::string(c.arguments) + " song.mid");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(occurrences(r.err, "fmres " + command +
                                   ": song.mid: looks like General MIDI; add --gm to convert it "
                                   "for the driver\n"),
            c.hints)
      << r.err;
  // Counts the bare words as well, so a hint worded differently, or printed a second time in
  // another form, fails even though the exact sentence above was counted correctly.
  EXPECT_EQ(occurrences(r.err, "General MIDI"), c.hints) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Command, GeneralMidiHint,
    ::testing::Values(HintCase{"general_midi", "render", "", general_midi_song(), 1},
                      HintCase{"silenced", "render", "--no-gm-hint", general_midi_song(), 0},
                      HintCase{"converted", "render", "--gm --bank piano.sbi", general_midi_song(),
                               0},
                      HintCase{"made_for_the_driver", "render", "", testing::small_song(), 0},
                      HintCase{"played", "play", "", general_midi_song(), 1},
                      HintCase{"played_silenced", "play", "--no-gm-hint", general_midi_song(), 0}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(SongInputCommand, GeneralMidiHintNamesTheSongsOfABatchOnce) {
  file("game.wad", game_wad());
  file("other.mid", general_midi_song());
  const CommandResult r = fmres("render --emulator silent --tail 0 game.wad other.mid");
  ASSERT_EQ(r.status, 0) << r.err;
  // The batch gives one line for all its songs. D_ONE and other.mid look like General MIDI, hence
  // "2 songs"; D_TWO does not, and D_MUS is not rendered. Each is named as the user could type it,
  // the lump with its WAD in front.
  EXPECT_NE(r.err.find("fmres render: 2 songs look like General MIDI (game.wad:D_ONE, "
                       "other.mid); add --gm to convert them for the driver\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(occurrences(r.err, "General MIDI"), 1u) << r.err;
}

}  // namespace
}  // namespace fmres
