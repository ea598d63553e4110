// The state behind GuestDos and the routines that serve guest programs. Split over several
// sources: guest_dos.cpp (installation, exit, key waits), dos_services.cpp (INT 21h),
// dos_files.cpp (handles, find first/next), bios_services.cpp (INT 10h, 11h, 12h, 16h, 1Ah),
// default_handlers.cpp (the vectors no service uses, INT 13h-17h, 23h, 24h, 2Fh, 33h),
// country.cpp (38h, 65h, 66h), process.cpp (4Bh, 4Dh) and loader.cpp (.COM and .EXE).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/arena.h"
#include "dos/console.h"
#include "dos/drive.h"
#include "dos/drive_quota.h"
#include "dos/guest_dos.h"
#include "dos/guest_path.h"

namespace fmres::dos {

class GuestDosState {
 public:
  static constexpr std::size_t kHandles = 20;  // the PSP's handle table
  // A resident program keeps at least the part of its PSP DOS still uses, as DOS keeps it.
  static constexpr uint16_t kMinResidentParagraphs = 6;

  GuestDosState(platform::Pc& pc, GuestDosOptions options);
  ~GuestDosState();

  void install();
  void load_image(std::span<const uint8_t> image, std::string_view name,
                  std::span<const std::string> args);
  // The bytes of conventional memory a program's image may take (after its PSP).
  uint32_t free_program_bytes();

  std::optional<Exit> exit;
  std::function<void()> on_exit;
  uint16_t psp = 0;

 private:
  enum class HandleKind : uint8_t { kClosed, kCon, kNul, kFile };
  struct Handle {
    HandleKind kind = HandleKind::kClosed;
    int fd = -1;
    uint8_t access = 0;  // 0 read, 1 write, 2 both
  };

  // --- Routines -------------------------------------------------------------------------------
  void int21();
  void int20();
  void divide_error();
  void int10();
  void int11();
  void int12();
  void int16();
  void int1a();
  void int13();
  void int14();
  void int15();
  void int17();
  void int23();
  void int24();
  void int27();
  void int29();
  void int2f();
  void int33();
  // Points every vector still empty at the BIOS's IRET.
  void fill_unused_vectors();

  // --- INT 21h groups ---------------------------------------------------------------------------
  void console_function(uint8_t function);
  void buffered_input();
  void file_function(uint8_t function);
  void find_first();
  void find_next();
  void memory_function(uint8_t function);
  void handle_ioctl();
  void lseek();
  void read_handle();
  void write_handle();
  void file_times();
  void change_directory();
  void current_directory();
  void free_space();
  void make_directory();
  void remove_directory();
  void file_attributes();
  void set_date();
  void switch_character();
  void allocation_strategy();
  void extended_error();
  void true_name();
  void country_info();
  void extended_country_info();
  void code_page();
  // 4B00h runs a child program, 4B03h loads an overlay (process.cpp).
  void exec();
  void load_overlay();
  // Opens the program file DS:DX names on the drive: its descriptor (the caller closes it) and
  // its path; nothing once the call has failed.
  struct NamedProgram {
    int fd;
    GuestPath path;
  };
  std::optional<NamedProgram> open_named_program();
  void return_code();

  // --- Helpers ----------------------------------------------------------------------------------
  platform::Registers& regs() { return pc_.registers(); }
  // The service's own work takes `ticks` of emulated time (none without an x86 core).
  void charge(platform::Ticks ticks);
  void charge_bytes(uint64_t bytes);
  // The FLAGS image the routine's IRET will restore.
  void set_stacked_flag(uint16_t flag, bool on);
  void succeed() { set_stacked_flag(platform::kFlagCarry, false); }
  void fail(DosError error);
  void note_once(const std::string& what);
  // Waits (interrupts enabled) until a key is there; nothing once the cap is reached or the
  // program has ended meanwhile. `remove` takes the key from the keyboard.
  std::optional<uint16_t> wait_key(bool remove);
  std::optional<uint16_t> poll_key();
  // One character from the console as INT 21h 01/07/08 give it: an extended key gives 0 first
  // and its scan code on the next call.
  std::optional<uint8_t> read_console_char();
  // The same for the functions that check for Ctrl-C (01h, 08h, 0Ah, 3Fh on CON): see ctrl_c().
  std::optional<uint8_t> read_console_char_checked();
  // A Ctrl-C was read: echoed as ^C, then INT 23h. DOS's default handler ends the program; a
  // program's own handler is entered on the caller's stack with the call's registers, and when
  // it returns DOS's stub makes the call again (or ends the program, for a RETF with the carry
  // set). Either way the service is left (LeaveService).
  [[noreturn]] void ctrl_c();
  // `keep`: paragraphs a program that stays resident keeps (at least its PSP).
  void end_program(Exit::Reason reason, uint8_t code, uint16_t keep = 0);
  // The end of a child: its files closed, its memory freed (or kept), its return code kept for
  // 4Dh, and its parent's state back, returning from its 4B00h.
  void end_child(Exit::Reason reason, uint8_t code, uint16_t keep);
  // Days since 1 January 1980 by the date DOS keeps: the emulated clock's, moved by 2Bh.
  int64_t today() const;
  std::string read_string(platform::FarPtr at, std::size_t max) const;
  ParsedPath guest_path(platform::FarPtr at, PathRequest request) const;
  // A process waiting in 4B00h for its child: what comes back when the child ends.
  struct Parent {
    platform::Registers registers;  // as at its INT 21h (SS:SP at the call's frame)
    uint16_t psp = 0;
    std::array<Handle, kHandles> handles{};
    platform::FarPtr dta{};
  };
  static constexpr std::size_t kMaxChildDepth = 16;

  int allocate_handle() const;  // -1 when the table is full
  Handle* handle(uint16_t number);
  void close_all_files();
  // Console output as the screen shows it: the cursor in the BIOS data area follows.
  void move_cursor(char c);
  void console_write(std::string_view text);
  void console_put(char c) { console_write(std::string_view(&c, 1)); }
  void load_com(std::span<const uint8_t> image, uint16_t block, uint16_t paragraphs);
  void load_exe(std::span<const uint8_t> image, uint16_t block, uint16_t paragraphs);
  // Loads `image` into the largest free block (its PSP first) and sets the registers for its
  // entry; the block and `environment` become the program's. `name` is its 8.3 name. Returns
  // the PSP; throws LoadError (the block freed, the environment left to the caller).
  uint16_t place_program(std::span<const uint8_t> image, std::string_view name,
                         uint16_t environment);
  // The PSP: `tail` is the command tail as DOS copies it to 80h (count, text, CR).
  void build_psp(uint16_t segment, uint16_t environment, std::span<const uint8_t> tail,
                 uint16_t parent);
  // An environment block: `variables` (each ending in NUL, then the NUL that ends them), a count
  // of 1 and the program's full name. Throws LoadError when memory is short.
  uint16_t build_environment(std::string_view variables, std::string_view program_path);
  // The canonical name of a path on drive C: ("C:\SONGS\E1M1.MID").
  static std::string canonical_name(const GuestPath& path);

  // Thrown by a service that has handed the CPU on (the program ended, or its INT 23h handler
  // runs next): the service returns at once, touching nothing more. Caught where the routine
  // was entered.
  struct LeaveService {};

  platform::Pc& pc_;
  GuestDosOptions options_;
  Drive drive_;
  DriveQuota quota_;
  Console console_;
  std::optional<Arena> arena_;
  std::array<Handle, kHandles> handles_{};
  std::vector<DirName> cwd_;
  platform::FarPtr dta_{};
  std::optional<uint8_t> pending_scan_code_;
  // The registers of the INT 21h call being served (a Ctrl-C hands the call over with them).
  platform::Registers call_registers_;
  std::vector<Parent> parents_;            // innermost last
  uint16_t child_return_code_ = 0;         // 4Dh: AH how the last child ended, AL its code
  DosError last_error_ = DosError::kNone;  // 59h
  Arena::Fit fit_ = Arena::Fit::kFirst;    // 58h
  uint8_t switch_character_ = '/';         // 37h
  int64_t date_offset_days_ = 0;           // 2Bh: the date set, as days from the emulated clock's
  std::set<std::string> noted_;
  std::vector<uint8_t> io_buffer_;  // one read or write (at most 64 KiB), allocated once
  // The listings of the searches in progress (find first lists the directory once; find next
  // steps through the listing). A fixed ring: a program that starts many searches drops the
  // oldest; a search that reached its end gives its memory back.
  struct Search {
    uint32_t dta = 0;  // linear address of the DTA find first used
    uint16_t serial = 0;
    std::vector<DirEntry> entries;
  };
  static constexpr std::size_t kMaxSearchEntries = 0xFFFF;  // the DTA's index is a word
  std::array<Search, 16> searches_{};
  std::size_t next_search_ = 0;
  uint16_t search_serial_ = 0;
};

}  // namespace fmres::dos
