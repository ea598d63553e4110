// Guest programs on the x86 core, printed as a table (a plain program: the second figure is a
// whole-process measurement of the fmres command):
//   (a) guest instructions per second of CPU time: a tight loop of ordinary instructions, and
//       INT 65h round trips (function 3 in a loop) through the trap stub into the driver;
//   (b) `fmres dos -o x.wav PLAY.COM SONG.MID` (the example player) against
//       `fmres render -o x.wav SONG.MID` with the same backend (nuked, 44100 Hz), CPU time of the
//       child process, fastest of three runs of each, for the first N freedoom songs;
//   (c) what a hostile program costs: `fmres dos --cap 2` of programs that try to make an
//       emulated second take long on the host (long string instructions, DOS services in a loop,
//       a directory of 2,000 files listed again and again, a disk filled by writes, the console
//       flooded), as CPU seconds of the child per emulated second.
// Usage: dos_bench [--songs N] (default 4; 0 = the whole corpus)
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/wad.h"
#include "host/boot.h"
#include "platform/pc.h"
#include "platform/x86/core.h"
#include "support/nasm.h"

namespace {

namespace fs = std::filesystem;
using fmres::platform::Ticks;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs a child to its end; returns its user + system CPU time, or a negative number on failure.
double run_child(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execv(args[0], args.data());
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs `source` (a .COM-like program at 1000:0100 that ends with INT 60h) on a machine with the
// driver resident; returns guest instructions per CPU second.
double instructions_per_second(const std::string& source) {
  const auto code = fmres::testing::assemble("cpu 8086\norg 100h\n" + source);
  if (!code) return 0;
  const fmres::host::BootedPc booted = fmres::host::boot_with_driver();
  fmres::platform::Pc& pc = *booted.pc;
  fmres::platform::X86Core& core = pc.enable_guest_cpu();
  constexpr fmres::platform::FarPtr kStop{0xF000, 0x1000};
  pc.define_routine(kStop, [&core] { core.request_stop(); });
  pc.memory().set_interrupt_vector(0x60, kStop);
  pc.memory().write_bytes(fmres::platform::FarPtr{0x5000, 0x100}, *code);
  fmres::platform::Registers& r = pc.registers();
  r.cs = r.ds = r.es = r.ss = 0x5000;
  r.ip = 0x100;
  r.sp = 0xFFFE;
  r.flags = fmres::platform::kFlagsFixed | fmres::platform::kFlagInterrupt;
  const double start = cpu_seconds();
  const auto result = core.run(~Ticks{0} / 2);
  const double elapsed = cpu_seconds() - start;
  return static_cast<double>(result.instructions) / elapsed;
}

// (c) Each program runs to the cap of 2 emulated seconds; the figure is CPU seconds per emulated
// second, which --cap must keep small whatever the program does.
void hostile_programs(const fs::path& fmres) {
  struct Hostile {
    const char* name;
    const char* source;
  };
  const Hostile programs[] = {
      {"rep movsb, FFFFh bytes, in a loop", "again: mov cx, 0FFFFh\n rep movsb\n jmp again"},
      {"a32 rep stosb over 64 KiB, in a loop",
       "mov ax, 5000h\n mov es, ax\nagain: mov ecx, 0FFFFh\n xor edi, edi\n a32 rep stosb\n"
       " jmp again"},
      {"INT 21h get-time in a loop", "again: mov ah, 2Ch\n int 21h\n jmp again"},
      {"find-first/next over 2,000 files", R"(
again:
    mov ah, 4Eh
    xor cx, cx
    mov dx, pattern
    int 21h
next:
    jc again
    mov ah, 4Fh
    int 21h
    jmp next
pattern: db "*.*", 0)"},
      {"64 KiB writes to a file, in a loop", R"(
    mov ah, 3Ch
    xor cx, cx
    mov dx, name
    int 21h
    mov bx, ax
again:
    mov ah, 40h
    mov cx, 0FFFFh
    xor dx, dx
    int 21h
    jmp again
name: db "BIG.DAT", 0)"},
      {"64 KiB writes to the console, in a loop",
       "again: mov ah, 40h\n mov bx, 1\n mov cx, 0FFFFh\n xor dx, dx\n int 21h\n jmp again"},
  };
  const fs::path work = fs::temp_directory_path() / fmt::format("fmres_hostile_{}", ::getpid());
  fs::create_directories(work / "many");
  for (int i = 0; i < 2000; ++i) std::ofstream(work / "many" / fmt::format("F{:05}.TXT", i));
  fmt::print("(c) CPU seconds per emulated second, fmres dos --cap 2 (audio to a WAV)\n");
  for (const Hostile& h : programs) {
    const auto code = fmres::testing::assemble(std::string("cpu 386\norg 100h\n") + h.source);
    if (!code) continue;
    const fs::path drive =
        work / (std::string(h.name).find("2,000") != std::string::npos ? "many" : "plain");
    fs::create_directories(drive);
    const fs::path program = work / "HOSTILE.COM";
    std::ofstream(program, std::ios::binary)
        .write(reinterpret_cast<const char*>(code->data()),
               static_cast<std::streamsize>(code->size()));
    const double seconds =
        run_child({fmres.string(), "dos", "--cap", "2", "--drive", drive.string(), "-o",
                   (work / "h.wav").string(), program.string()});
    if (seconds < 0) {
      fmt::print("    {:<40} failed\n", h.name);
    } else {
      fmt::print("    {:<40} {:8.3f}\n", h.name, seconds / 2);
    }
    fs::remove_all(work / "plain");
  }
  fmt::print("\n");
  fs::remove_all(work);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  size_t subset = 4;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--songs") == 0 && i + 1 < argc) {
      subset = std::strtoul(argv[++i], nullptr, 10);
    } else {
      fmt::print(stderr, "usage: dos_bench [--songs N]\n");
      return 2;
    }
  }
  if (!fmres::testing::nasm_available()) {
    fmt::print("dos_bench: skipped: nasm is not installed\n");
    return 0;
  }

  // (a) A loop of five ordinary instructions (memory, ALU, branch), 4 million times round.
  const double loop = instructions_per_second(R"(
    mov si, 64
    mov bx, 0
outer:
    mov cx, 62500
inner:
    add al, [bx]
    inc bx
    xor dx, ax
    dec cx
    jnz inner
    dec si
    jnz outer
    int 60h)");
  // INT 65h function 3 (query) 200,000 times: each call is INT, the stub's UD2 into the driver
  // and IRET, plus two loop instructions.
  const double calls = instructions_per_second(R"(
    mov si, 4
outer:
    mov cx, 50000
inner:
    mov ah, 3
    int 65h
    loop inner
    dec si
    jnz outer
    int 60h)");
  fmt::print("(a) guest instructions per CPU second\n");
  fmt::print("    tight loop:          {:6.1f} M/s\n", loop / 1e6);
  fmt::print(
      "    INT 65h round trips: {:6.1f} M instructions/s, {:.2f} M calls/s ({} instructions "
      "each)\n\n",
      calls / 1e6, calls / 5e6, 5);

  const fs::path fmres = fs::path(FMRES_BINARY_DIR) / "fmres";
  hostile_programs(fmres);

  // (b) fmres dos of the example player against fmres render.
  const fs::path player = fs::path(FMRES_BINARY_DIR) / "examples" / "dos" / "PLAY.COM";
  auto corpus = fmres::formats::freedoom_songs();
  if (corpus.empty() || !fs::exists(fmres) || !fs::exists(player)) {
    fmt::print("(b) skipped: needs the freedoom WADs, {} and {}\n", fmres.string(),
               player.string());
    return 0;
  }
  if (subset == 0 || subset > corpus.size()) subset = corpus.size();
  const fs::path work = fs::temp_directory_path() / fmt::format("fmres_dos_bench_{}", ::getpid());
  fs::create_directories(work);
  fs::copy_file(player, work / "PLAY.COM");
  fmt::print("(b) CPU seconds, fastest of 3: fmres dos PLAY.COM vs fmres render, nuked 44100 Hz\n");
  fmt::print("    {:<24} {:>9} {:>9} {:>7}\n", "song", "render", "dos", "ratio");
  double total_render = 0, total_dos = 0, worst = 0;
  for (size_t i = 0; i < subset; ++i) {
    const fs::path song = work / "SONG.MID";
    std::ofstream(song, std::ios::binary)
        .write(reinterpret_cast<const char*>(corpus[i].data.data()),
               static_cast<std::streamsize>(corpus[i].data.size()));
    double best_render = 1e9, best_dos = 1e9;
    for (int run = 0; run < 3; ++run) {
      const double r =
          run_child({fmres.string(), "render", "-o", (work / "r.wav").string(), song.string()});
      const double d = run_child({fmres.string(), "dos", "-o", (work / "d.wav").string(),
                                  (work / "PLAY.COM").string(), "SONG.MID"});
      if (r < 0 || d < 0) {
        fmt::print("    {}: a run failed\n", corpus[i].name);
        break;
      }
      best_render = std::min(best_render, r);
      best_dos = std::min(best_dos, d);
    }
    total_render += best_render;
    total_dos += best_dos;
    worst = std::max(worst, best_dos / best_render);
    fmt::print("    {:<24} {:9.3f} {:9.3f} {:7.3f}\n", corpus[i].name, best_render, best_dos,
               best_dos / best_render);
  }
  fmt::print("    {:<24} {:9.3f} {:9.3f} {:7.3f}  (worst song {:.3f})\n", "all", total_render,
             total_dos, total_dos / total_render, worst);
  fs::remove_all(work);
  return 0;
}
