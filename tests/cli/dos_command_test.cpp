// fmres dos as a user runs it: the program's exit code, faults that end it with status 1 and a
// message naming the reason, CS:IP and the bytes there, the cap, the command tail, bad input.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/com_program.h"
#include "support/fmres_command.h"
#include "support/temp_dir_fixture.h"

namespace fmres {
namespace {

namespace fs = std::filesystem;

using Outcome = testing::CommandResult;

class DosCommand : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    binary_ = fs::path(FMRES_BINARY_DIR) / "fmres";
    if (!fs::exists(binary_)) GTEST_SKIP() << "the fmres binary is not built at " << binary_;
    if (!testing::nasm_available()) GTEST_SKIP() << "nasm is not installed";
  }

  // Assembles `source` (a .COM at 100h) into dir_/NAME.
  fs::path program(const std::string& name, const std::string& source) {
    return testing::write_com_program(dir_ / name, source);
  }

  // `environment` goes before the command (e.g. SDL's dummy audio driver for --live).
  Outcome run(const std::string& arguments, const std::string& environment = "") {
    return testing::run_fmres("dos " + arguments, dir_, environment);
  }

  fs::path binary_;
};

TEST_F(DosCommand, ExitCodeIsTheProgramsOwnAndItsConsoleGoesToStandardOutput) {
  const fs::path p = program("HELLO.COM", R"(
    mov dx, msg
    mov ah, 9
    int 21h
    mov ax, 4C07h
    int 21h
msg: db "hello", 13, 10, "second line", 13, 10, "$")");
  const Outcome o = run("'" + p.string() + "'");
  EXPECT_EQ(o.status, 7) << o.err;
  EXPECT_EQ(o.out, "hello\nsecond line\n");
}

TEST_F(DosCommand, ArgumentsAfterTheProgramAreItsCommandTailOptionsIncluded) {
  // Prints the command tail (PSP:81h, CR-terminated) between brackets.
  const fs::path p = program("TAIL.COM", R"(
    mov bl, [80h]
    xor bh, bh
    mov byte [81h + bx], '$'
    mov dl, '['
    mov ah, 2
    int 21h
    mov dx, 81h
    mov ah, 9
    int 21h
    mov dl, ']'
    mov ah, 2
    int 21h
    mov ax, 4C00h
    int 21h)");
  const Outcome o = run("'" + p.string() + "' song.mid --log x /q");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "[ song.mid --log x /q]");
  EXPECT_FALSE(fs::exists(dir_ / "x"));
}

struct FaultCase {
  const char* name;
  const char* source;
  const char* message;  // part of the message on standard error
};

class DosFault : public DosCommand, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DosFault, EndsWithStatus1AndAMessageNamingReasonPlaceAndBytes) {
  const fs::path p = program("FAULT.COM", GetParam().source);
  const Outcome o = run("--cap 5 '" + p.string() + "'");
  EXPECT_EQ(o.status, 1) << GetParam().name << "\n" << o.err;
  EXPECT_NE(o.err.find(GetParam().message), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("bytes"), std::string::npos) << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DosFault,
    ::testing::Values(
        FaultCase{"invalid opcode", "nop\n db 0Fh, 0FFh\n", "invalid opcode at "},
        FaultCase{"divide by zero", "xor bx, bx\n mov ax, 1\n div bx\n", "divide overflow at "},
        FaultCase{"HLT with interrupts off", "cli\n hlt\n", "HLT with interrupts off"},
        FaultCase{"jump into empty memory", "jmp 9000h:0\n", "no code"},
        FaultCase{"jump into video memory", "jmp 0B800h:0\n", "no code"}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return "case" + std::to_string(p.index); });

TEST_F(DosCommand, DivideOverflowPrintsDosMessageOnTheConsole) {
  const fs::path p = program("DIV.COM", "xor bx, bx\n mov ax, 1\n div bx\n");
  const Outcome o = run("'" + p.string() + "'");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("Divide overflow"), std::string::npos) << o.out;
}

TEST_F(DosCommand, EndlessLoopIsStoppedByTheCapWithANote) {
  const fs::path p = program("LOOP.COM", "spin: jmp spin\n");
  const Outcome o = run("--cap 0.2 '" + p.string() + "'");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("time cap"), std::string::npos) << o.err;
}

TEST_F(DosCommand, BadInputExitsWithStatus2) {
  const fs::path p = program("OK.COM", "mov ax, 4C00h\n int 21h\n");
  for (const std::string& args :
       {"'" + (dir_ / "MISSING.COM").string() + "'", "--keys '1s:nosuchkey' '" + p.string() + "'",
        "--instruction-time 0 '" + p.string() + "'", "--cap soon '" + p.string() + "'",
        "--drive '" + (dir_ / "nodir").string() + "' '" + p.string() + "'"}) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 2) << args << "\n" << o.err;
    EXPECT_FALSE(o.err.empty()) << args;
  }
}

TEST_F(DosCommand, ScheduledKeysReachTheProgramAtTheirEmulatedTimes) {
  // Waits for a key (INT 16h AH=0) and exits with its ASCII code.
  const fs::path p = program("KEY.COM", "xor ah, ah\n int 16h\n mov ah, 4Ch\n int 21h\n");
  const Outcome o = run("--keys '0.5s:q' '" + p.string() + "'");
  EXPECT_EQ(o.status, 'q') << o.err;
}

// SDL's dummy driver takes audio in real time, as a sound card would.
constexpr const char* kDummyAudio = "SDL_AUDIODRIVER=dummy";

TEST_F(DosCommand, LiveRefusesFileOutputs) {
  const fs::path p = program("OK.COM", "mov ax, 4C00h\n int 21h\n");
  for (const std::string option : {"-o", "--log", "--vgm", "--dro"}) {
    const fs::path file = dir_ / "out.file";
    const Outcome o =
        run("--live " + option + " '" + file.string() + "' '" + p.string() + "'", kDummyAudio);
    EXPECT_EQ(o.status, 2) << option << "\n" << o.err;
    EXPECT_NE(o.err.find("--live"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(file)) << option;
  }
}

// Live, emulated time keeps to the device: a program that waits in silence for a key (here one
// scheduled half a second in, or none before a 0.6 s cap) takes that long in wall time too, and
// its console and exit code are those of a run without --live.
TEST_F(DosCommand, LiveRunKeepsToTheDeviceWhileTheProgramWaitsForKeys) {
  const fs::path p = program("KEY.COM", R"(
    mov dx, msg
    mov ah, 9
    int 21h
    xor ah, ah
    int 16h
    mov ah, 4Ch
    int 21h
msg: db "press", 13, 10, "$")");
  struct Case {
    std::string args;
    int status;
    double seconds;
  };
  for (const Case& c : {Case{"--keys '0.5s:q'", 'q', 0.5}, Case{"--cap 0.6", 0, 0.6}}) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = run("--live " + c.args + " '" + p.string() + "'", kDummyAudio);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(o.status, c.status) << c.args << "\n" << o.err;
    EXPECT_EQ(o.out, "press\n") << c.args;
    EXPECT_GE(took.count(), c.seconds - 0.1) << c.args;
  }
}

// Ctrl-C (SIGINT) or SIGTERM ends a run that writes files wherever the program spends its time
// (a run to the cap would end with status 0), and takes its unfinished outputs with it.
TEST_F(DosCommand, InterruptedRunRemovesUnfinishedOutputs) {
  struct Waiting {
    const char* name;
    const char* source;
  };
  const Waiting programs[] = {
      {"a key", "again: xor ah, ah\n int 16h\n jmp again"},
      // DOS reads the Ctrl-C the interruption types: INT 23h ends the program, yet the run is
      // the interruption's.
      {"a key through DOS", "again: mov ah, 8\n int 21h\n jmp again"},
      {"HLT", "sti\nagain: hlt\n jmp again"},
      {"a busy loop", "again: jmp again"},
      // Each REP is 65,535 steps: the signal must not wait for whole instructions to finish.
      {"long string instructions", "again: mov cx, 0FFFFh\n rep movsb\n jmp again"},
      // A directory listed again and again: DOS services in a loop.
      {"DOS services",
       "again: mov ah, 4Eh\n xor cx, cx\n mov dx, all\n int 21h\n"
       " mov ah, 4Fh\n int 21h\n jmp again\n all: db '*.*', 0"},
  };
  for (const Waiting& waiting : programs) {
    const fs::path p = program("WAIT.COM", waiting.source);
    for (const char* signal : {"INT", "TERM"}) {
      SCOPED_TRACE(std::string(waiting.name) + ", SIG" + signal);
      const fs::path out = dir_ / "out";
      fs::create_directories(out);
      const std::string line =
          binary_.string() + " dos --cap 100000 -o " + (out / "a.wav").string() + " --log " +
          (out / "a.log").string() + " --vgm " + (out / "a.vgm").string() + " " + p.string() +
          " </dev/null >/dev/null 2>&1 & pid=$!; sleep 1; kill -" + signal + " $pid; wait $pid";
      const int raw = std::system(("sh -c '" + line + "'").c_str());
      ASSERT_TRUE(WIFEXITED(raw));
      EXPECT_EQ(WEXITSTATUS(raw), std::string(signal) == "INT" ? 130 : 143);
      EXPECT_TRUE(fs::is_empty(out)) << fs::directory_iterator(out)->path();
      fs::remove_all(out);
    }
  }
}

}  // namespace
}  // namespace fmres
