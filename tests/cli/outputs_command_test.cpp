// Where the fmres command writes, as a user meets it: "-" is standard output (the data alone, the
// messages on standard error), a FIFO is written in place and stays one, a reader that goes away
// ends the run with status 141 and no unfinished file, and the console of `fmres dos` stops at
// its --output-limit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/audio_read.h"
#include "support/com_program.h"
#include "support/fmres_command.h"
#include "support/output_readers.h"
#include "support/smf_builder.h"
#include "support/temp_dir_fixture.h"

namespace fmres {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::decode_audio;
using testing::decode_audio_file;
using testing::FifoReader;
using testing::read_text;

// Runs the built fmres binary as a child process and judges it from outside, by its exit status,
// its captured streams and the files it leaves on disk. A shared fixture gives each test a
// temporary directory with a small song and an empty `out` folder, plus helpers that run the
// command or read its standard output through a pipe. The parameterized fixtures derived from it
// take their cases from tables, and the plain tests use it directly. Tests that compare two forms
// of one output run the command twice and take the run that wrote to a file as the reference.
size_t lines_in(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

class OutputsCommand : public testing::TempDirTest {
 protected:
  // The base set-up comes first because the lines after it build their paths on dir_.
  void SetUp() override {
    TempDirTest::SetUp();
    binary_ = testing::fmres_binary();
    // GTEST_SKIP returns from SetUp at once and the test body is then not run, so a missing binary
    // shows as a skip and not as a failure.
    if (!fs::exists(binary_)) GTEST_SKIP() << "the fmres binary is not built at " << binary_;
    // Songs, scripts and captured messages stay outside this folder, so a listing of it shows only
    // what the command under test put there.
    fs::create_directories(dir_ / "out");
    song_ = dir_ / "song.mid";
    testing::write_file(song_, testing::small_song());
  }

  CommandResult run(const std::string& arguments) { return testing::run_fmres(arguments, dir_); }

  // Runs `fmres ARGUMENTS` with its standard output on a pipe that this test reads to the end.
  CommandResult run_piped(const std::string& arguments) {
    // popen hands back a single stream, so standard error goes to a file that is read once the
    // command has ended.
    const fs::path err = dir_ / "stderr.txt";
    // `arguments` goes in unquoted for the shell to split, so a caller must quote a path that may
    // hold spaces. The empty standard input keeps the command from waiting on the terminal.
    const std::string command =
        "'" + binary_.string() + "' " + arguments + " 2>'" + err.string() + "' </dev/null";
    CommandResult r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    char buffer[65536];
    // fread gives 0 only at the end or on an error, so output longer than the buffer arrives in
    // pieces. Appending by count keeps the zero bytes that audio contains.
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
    // pclose waits for the command to end, so the message file is complete when it is read below.
    const int raw = ::pclose(pipe);
    // The value is a wait status, not an exit code: only after a normal exit does WEXITSTATUS give
    // the code. -1 lies outside the range of exit codes (0 to 255), so it matches no expected
    // status.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.err = read_text(err);
    fs::remove(err);
    return r;
  }

  // Assembles `source` (a .COM at 100h) into dir_/NAME.
  fs::path program(const std::string& name, const std::string& source) {
    return fmres::testing::write_com_program(dir_ / name, source);
  }

  // A directory iterator promises no order, so compare the result only with an empty list or a
  // single name, or sort it first.
  std::vector<std::string> leftovers(const fs::path& in) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(in)) names.push_back(e.path().filename());
    return names;
  }

  fs::path binary_, song_;
};

// A program that prints a line for ever.
constexpr const char* kChatter = R"(
again: mov dx, line
    mov ah, 9
    int 21h
    jmp again
line: db "a line of the program", 13, 10, "$")";

// ---------------------------------------------------------------------------------------------
// Standard output

struct StreamCase {
  // Becomes part of the test's name, so it must be unique in its table and made of characters
  // GoogleTest accepts there.
  const char* name;
  std::string stream_option;  // the output on "-"
  std::string file_option;    // the same output to a file (FILE stands for the file)
  const char* file_name;
  // A streamed WAV leaves its length fields open, so its header may differ from the file's
  // although every sample agrees.
  bool audio;  // compared as decoded samples; otherwise byte for byte
};

class StandardOutput : public OutputsCommand, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StandardOutput, CarriesTheOutputAloneAsAFileWouldHoldIt) {
  const StreamCase& c = GetParam();
  const std::string render = "render --tail 0.2 " + song_.string() + " ";
  const CommandResult streamed = run_piped(render + c.stream_option);
  ASSERT_EQ(streamed.status, 0) << streamed.err;
  EXPECT_NE(streamed.err.find("register writes"), std::string::npos)
      << "the summary goes to standard error: " << streamed.err;

  const fs::path file = dir_ / "out" / c.file_name;
  std::string option = c.file_option;
  // The option must contain FILE: without it find gives npos and replace throws. In "-o FILE" the
  // four characters from index 3 give way to the path.
  option.replace(option.find("FILE"), 4, file.string());
  const CommandResult filed = run(render + option);
  ASSERT_EQ(filed.status, 0) << filed.err;
  const std::string expected = read_text(file);
  if (c.audio) {
    const std::vector<int16_t> samples = decode_audio_file(file);
    // Without this check two decodes that both came out empty would compare as equal.
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(decode_audio(streamed.out, dir_ / c.file_name), samples);
  } else {
    EXPECT_EQ(streamed.out, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, StandardOutput,
    ::testing::Values(StreamCase{"Wav", "-o -", "-o FILE", "a.wav", true},
                      StreamCase{"Flac", "-o - --format flac", "-o FILE", "a.flac", true},
                      StreamCase{"Log", "--log -", "--log FILE", "a.log", false},
                      StreamCase{"Vgm", "--vgm -", "--vgm FILE", "a.vgm", false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(OutputsCommand, AStreamedWavSaysItsLengthsAreOpen) {
  const CommandResult r = run_piped("render --tail 0 " + song_.string() + " -o -");
  ASSERT_EQ(r.status, 0) << r.err;
  // Stops the test here on short output, since substr throws when its start lies past the end and
  // the subtraction below would wrap around.
  ASSERT_GT(r.out.size(), 44u);
  EXPECT_EQ(r.out.substr(0, 4), "RIFF");
  // A pipe cannot be rewound to fill in a length once it is known, so the RIFF size at offset 4
  // holds all ones.
  EXPECT_EQ(r.out.substr(4, 4), std::string(4, '\xFF'));
  // The data chunk starts at 36: 12 bytes of RIFF header, 8 of the format chunk's header and 16 of
  // its body. Its size field ends at 44, where the samples begin.
  EXPECT_EQ(r.out.substr(36, 8), "data" + std::string(4, '\xFF'));
  // A frame is two 16-bit samples, 4 bytes; a remainder would mean that the stream ended inside a
  // frame.
  EXPECT_EQ((r.out.size() - 44) % 4, 0u) << "whole stereo frames after the header";
}

TEST_F(OutputsCommand, OnlyOneOutputCanGoToStandardOutput) {
  const fs::path script = dir_ / "script.txt";
  std::ofstream(script) << "wait 10ms\n";
  const fs::path chatter = program("CHATTER.COM", kChatter);
  // Each command sends two outputs to "-", with different pairs and all three subcommands, so the
  // refusal cannot hang on one option or one subcommand.
  for (const std::string& command :
       {"render " + song_.string() + " -o - --log -",
        "render " + song_.string() + " --vgm - --dro -", "run " + script.string() + " -o - --log -",
        "dos --log - --vgm - " + chatter.string()}) {
    SCOPED_TRACE(command);
    const CommandResult r = run(command);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(lines_in(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  // Here there is only one "-", but two songs would have to share it, so the message differs from
  // the one above.
  const CommandResult several = run("render " + song_.string() + " " + song_.string() + " -o -");
  EXPECT_EQ(several.status, 2) << several.err;
  EXPECT_NE(several.err.find("one song"), std::string::npos) << several.err;
}

TEST_F(OutputsCommand, WithAnOutputOnStandardOutputTheDosConsoleGoesToStandardError) {
  if (!fmres::testing::nasm_available()) GTEST_SKIP() << "nasm is not installed";
  const fs::path hello = program("HELLO.COM", R"(
    mov dx, msg
    mov ah, 9
    int 21h
    mov ax, 4C00h
    int 21h
msg: db "hello", 13, 10, "$")");
  const CommandResult r = run_piped("dos -o - " + hello.string());
  ASSERT_EQ(r.status, 0) << r.err;
  // The program prints a carriage return before its line feed; finding "hello" directly followed
  // by the newline shows that the return is not passed on between them.
  EXPECT_NE(r.err.find("hello\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.substr(0, 4), "RIFF") << "standard output holds the audio alone";
  EXPECT_EQ(r.out.find("hello"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// FIFOs

TEST_F(OutputsCommand, AFifoIsAcceptedAsAnOutputAndStaysAFifo) {
  const fs::path script = dir_ / "script.txt";
  std::ofstream(script) << "int65 ah=1\nwait 50ms\n";
  for (const std::string& command :
       {"render --tail 0.2 " + song_.string(), "run " + script.string()}) {
    SCOPED_TRACE(command);
    const fs::path fifo = dir_ / "out" / "log.fifo";
    // Declared outside the block so that the text outlives the reader, which is gone before the
    // FIFO and the folder are inspected.
    std::string got;
    CommandResult r;
    {
      // Opening a FIFO for writing normally blocks until something has it open for reading, so the
      // reader must exist before the command starts.
      FifoReader reader(fifo);
      r = run(command + " --log " + fifo.string());
      got = reader.finish();
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_fifo(fifo));
    // An exact match also rules out a temporary file left beside the FIFO.
    EXPECT_EQ(leftovers(dir_ / "out"), std::vector<std::string>{"log.fifo"});
    // The reference log goes to dir_ and not to `out`, so it cannot disturb the folder check in
    // the next pass.
    const CommandResult filed = run(command + " --log " + (dir_ / "file.log").string());
    EXPECT_EQ(got, read_text(dir_ / "file.log"));
    // Both passes use the same path, so the FIFO is cleared away for the next reader.
    fs::remove(fifo);
  }
}

TEST_F(OutputsCommand, AnInterruptedRunLeavesItsFifoOutputInPlace) {
  const fs::path script = dir_ / "script.txt";
  std::ofstream(script) << "int65 ah=1\nwait 3600s\n";
  const fs::path fifo = dir_ / "out" / "log.fifo";
  FifoReader reader(fifo);
  // The audio of an hour keeps the run busy until the signal comes.
  const std::string line = binary_.string() + " run " + script.string() + " --log " +
                           fifo.string() + " -o " + (dir_ / "out" / "a.wav").string() + " 2>" +
                           (dir_ / "stderr.txt").string() +
                           " & pid=$!; sleep 1; kill -TERM $pid; wait $pid";
  // The inner single quotes keep $!, $pid and $? from the outer shell that system() starts; the
  // inner one expands them. `wait` reports a process ended by a signal as 128 plus its number, so
  // TERM (15) gives the 143 expected below.
  const int raw = std::system(("sh -c '" + line + "'").c_str());
  reader.finish();
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 143);
  EXPECT_TRUE(fs::is_fifo(fifo));
  // The run was also writing a.wav, which was cut short and must be gone; only the FIFO may
  // remain.
  EXPECT_EQ(leftovers(dir_ / "out"), std::vector<std::string>{"log.fifo"});
}

// ---------------------------------------------------------------------------------------------
// A reader that goes away

struct ClosedCase {
  const char* name;
  const char* source;   // the program
  const char* outputs;  // OUT stands for the output folder
  const char* reader;   // what reads standard output and leaves early
};

class ReaderLeaves : public OutputsCommand, public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(ReaderLeaves, DosEndsWith141AndLeavesNoUnfinishedFile) {
  if (!fmres::testing::nasm_available()) GTEST_SKIP() << "nasm is not installed";
  const ClosedCase& c = GetParam();
  const fs::path p = program("PROG.COM", c.source);
  std::string outputs = c.outputs;
  // Replaces one OUT per pass until none is left, three passes for the Console case. The folder's
  // own path must therefore not contain OUT, or the loop would never end.
  for (size_t at; (at = outputs.find("OUT")) != std::string::npos;) {
    outputs.replace(at, 3, (dir_ / "out").string());
  }
  const fs::path status = dir_ / "status.txt", err = dir_ / "stderr.txt", head = dir_ / "head.txt";
  // A pipeline's status is that of its last command, here the reader, so the braces let the left
  // side write its own status to a file.
  const std::string line = "{ " + binary_.string() + " dos " + outputs + " " + p.string() + " 2>" +
                           err.string() + " </dev/null; echo $? >" + status.string() + "; } | " +
                           c.reader + " >" + head.string();
  // This 0 belongs to the reader, which leaves satisfied; what fmres returned is checked from the
  // status file.
  ASSERT_EQ(std::system(("sh -c '" + line + "'").c_str()), 0);
  // 141 is 128 + 13, the status a shell gives for a process ended by SIGPIPE.
  EXPECT_EQ(read_text(status), "141\n");
  const std::string message = read_text(err);
  EXPECT_EQ(lines_in(message), 1u) << message;
  EXPECT_NE(message.find("broken pipe"), std::string::npos) << message;
  // The streamed message is evaluated only when the check fails, and then the list has at least
  // one name for front() to return.
  EXPECT_TRUE(leftovers(dir_ / "out").empty()) << leftovers(dir_ / "out").front();
}

// The first case breaks the console stream while three files are open; the second breaks the audio
// stream itself, with a program that prints nothing and halts for ever.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ReaderLeaves,
    ::testing::Values(ClosedCase{"Console", kChatter,
                                 "-o OUT/a.wav --log OUT/a.log --vgm OUT/a.vgm", "head -n 1"},
                      ClosedCase{"AudioOnStandardOutput", "sti\nagain: hlt\n jmp again",
                                 "-o - --log OUT/a.log", "head -c 1000"}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------------------------
// The console's limit

struct LimitCase {
  const char* name;
  const char* limit;
  size_t bytes;
};

class ConsoleLimit : public OutputsCommand, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ConsoleLimit, OutputPastTheLimitIsDroppedWithOneNote) {
  if (!fmres::testing::nasm_available()) GTEST_SKIP() << "nasm is not installed";
  const fs::path chatter = program("CHATTER.COM", kChatter);
  // The program never ends by itself, so the time cap stops it and the status is still 0.
  const CommandResult r =
      run(std::string("dos --cap 0.2 --output-limit ") + GetParam().limit + " " + chatter.string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), GetParam().bytes);
  // Builds the expected text from whole lines of 22 bytes and cuts it at the limit: 1000 bytes are
  // 45 lines (990) and the 10 characters "a line of ". A case above about a million bytes would
  // need a longer reference.
  EXPECT_EQ(r.out,
            [] {
              std::string lines;
              while (lines.size() < 1'000'000) lines += "a line of the program\n";
              return lines;
            }()
                .substr(0, GetParam().bytes));
  size_t notes = 0;
  // Moving on by one after each hit lets the search find the next mention. The note must come
  // exactly once however much is dropped, even with a limit of 0.
  for (size_t at = 0; (at = r.err.find("--output-limit", at)) != std::string::npos; ++at) ++notes;
  EXPECT_EQ(notes, 1u) << r.err;
}

// K and KiB both count in 1024s: 2K is 2048 bytes and 3KiB is 3072.
INSTANTIATE_TEST_SUITE_P(Sizes, ConsoleLimit,
                         ::testing::Values(LimitCase{"Bytes", "1000", 1000},
                                           LimitCase{"Kibibytes", "2K", 2048},
                                           LimitCase{"KibibytesSpelledOut", "3KiB", 3072},
                                           LimitCase{"Nothing", "0", 0}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(OutputsCommand, AConsoleLimitThatIsNoSizeIsBadInput) {
  if (!fmres::testing::nasm_available()) GTEST_SKIP() << "nasm is not installed";
  const fs::path chatter = program("CHATTER.COM", kChatter);
  // In turn: an unknown suffix, a suffix without a number, a negative number, a spelling that is
  // not accepted although KiB is, and a number too large for 64 bits.
  for (const char* limit : {"12X", "K", "-1", "1KB", "99999999999999999999"}) {
    SCOPED_TRACE(limit);
    const CommandResult r =
        run(std::string("dos --output-limit ") + limit + " " + chatter.string());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(lines_in(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("--output-limit"), std::string::npos) << r.err;
  }
}

// ---------------------------------------------------------------------------------------------
// Audio options as the command line takes them

// A program that keys on one sustained note on the chip and ends at once.
constexpr const char* kNoteAndExit = R"(
    mov si, regs
next:
    lodsw
    cmp al, 0FFh
    je done
    mov dx, 388h
    out dx, al
    mov cx, 6
wait_address:
    in al, dx
    loop wait_address
    mov al, ah
    inc dx
    out dx, al
    dec dx
    mov cx, 40
wait_data:
    in al, dx
    loop wait_data
    jmp next
done:
    mov ax, 4C00h
    int 21h
regs: db 20h,01h, 40h,10h, 60h,0F0h, 80h,77h, 0A0h,98h, 23h,01h, 43h,00h, 63h,0F0h, 83h,77h
      db 0B0h,31h, 0FFh,0)";

TEST_F(OutputsCommand, DosTailKeepsTheSoundGoingAndFadesItsEnd) {
  if (!fmres::testing::nasm_available()) GTEST_SKIP() << "nasm is not installed";
  const fs::path p = program("NOTE.COM", kNoteAndExit);
  const fs::path cut = dir_ / "out" / "cut.wav";
  const fs::path tail = dir_ / "out" / "tail.wav";
  ASSERT_EQ(
      run("dos --emulator woody --tail 0 -o '" + cut.string() + "' '" + p.string() + "'").status,
      0);
  ASSERT_EQ(
      run("dos --emulator woody --tail 0.5 -o '" + tail.string() + "' '" + p.string() + "'").status,
      0);
  const std::vector<int16_t> short_run = decode_audio_file(cut);
  const std::vector<int16_t> long_run = decode_audio_file(tail);
  // Half a second at 44,100 Hz is 22,050 samples, with 2 allowed for rounding. The sizes are
  // unsigned, so a tail run shorter than the cut one would wrap to a huge difference and fail as
  // well.
  EXPECT_NEAR(static_cast<double>(long_run.size() - short_run.size()), 0.5 * 44'100, 2);
  // Guarantees more than 4,410 samples, so the iterators below, which step back up to 2,205 from
  // the end, stay inside the vector.
  ASSERT_GT(long_run.size(), 44'100u / 10);
  // The note still sounds 50 ms before the end, and the last samples have faded to nothing.
  const auto peak = [](auto from, auto to) {
    int largest = 0;
    // Widening to int before abs matters for -32768, whose magnitude does not fit in 16 bits.
    for (auto it = from; it != to; ++it) largest = std::max(largest, std::abs(int{*it}));
    return largest;
  };
  // Looks from 2,205 samples (50 ms) to 1,000 samples (about 23 ms) before the end, which leaves
  // the final fade out of the measurement.
  const int sounding = peak(long_run.end() - 2205, long_run.end() - 1000);
  EXPECT_GT(sounding, 1000);
  // The limits scale with the note's own level: for a peak of 5,000 the last 20 samples must stay
  // below 500 and the very last one below 50.
  EXPECT_LT(peak(long_run.end() - 20, long_run.end()) * 10, sounding);
  EXPECT_LT(std::abs(int{long_run.back()}) * 100, sounding);
  // Without a tail the program's end cuts the note, faded all the same.
  EXPECT_LT(std::abs(int{short_run.back()}) * 10, sounding);
}

TEST_F(OutputsCommand, AudioOptionsThatCannotApplyAreRefusedUpFront) {
  const fs::path flac = dir_ / "out" / "a.flac";
  // The element type is spelled out because the list mixes std::string with literals, from which
  // no common type could be deduced. Each entry is a value out of range, a word that is no number,
  // or a setting its format cannot take, such as float samples in FLAC.
  for (const std::string& options : std::vector<std::string>{
           "--bits 32f -o '" + flac.string() + "'", "--channels 3 -o a.wav", "--bits 20 -o a.wav",
           "--quality 5 -o a.wav", "--quality 11 -o a.ogg", "--gain loud -o a.wav"}) {
    const CommandResult r = run("render " + options + " '" + song_.string() + "'");
    EXPECT_EQ(r.status, 2) << options << "\n" << r.err;
  }
  // The refusal has to come before the output file is created.
  EXPECT_FALSE(fs::exists(flac));
}

TEST_F(OutputsCommand, RawAudioStreamsToStandardOutput) {
  const CommandResult raw =
      run_piped("render --format raw --bits 24 --channels 1 -o - '" + song_.string() + "'");
  const fs::path wav = dir_ / "out" / "song.wav";
  ASSERT_EQ(raw.status, 0) << raw.err;
  ASSERT_EQ(run("render --channels 1 -o '" + wav.string() + "' '" + song_.string() + "'").status,
            0);
  // Raw output has no header, so its size is the number of samples times 3 bytes (24 bits). Only
  // the count is taken from the WAV, so that file's own sample width does not matter.
  EXPECT_EQ(raw.out.size(), decode_audio_file(wav).size() * 3);
}

}  // namespace
}  // namespace fmres
