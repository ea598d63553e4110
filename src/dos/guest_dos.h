// DOS for guest programs: the services a .COM or .EXE expects from DOS and the BIOS, as host
// routines on the emulated PC, over a sandboxed drive C:.
//
// The routines are entered through the real vector table (INT 0, 10h-17h, 1Ah, 20h-29h, 2Fh, 33h),
// so a program may hook any of them and chain on; every other vector leads to the BIOS's IRET, as
// on a PC whose firmware filled the table at boot. They live in the ROM (F000:xxxx) or the DOS
// area below the arena, never in memory a program is given. Each takes the emulated time an
// AT-class PC spends in it (service_time.h). Routines that wait for a key set the interrupt flag
// and let emulated time pass (Pc::wait_until) until a key is there, so the timer and the resident
// driver keep running meanwhile.
//
// Nothing outside the drive directory is ever opened, created or deleted: guest paths are resolved
// component by component under a directory descriptor of the drive, never following a symlink out
// of it; refusals come back to the program as the DOS error codes it expects.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "dos/dos_error.h"
#include "platform/devices/clock.h"
#include "platform/devices/memory.h"
#include "platform/pc.h"

namespace fmres::dos {

// How a guest program ended.
struct Exit {
  // kCtrlBreak: Ctrl-C read by DOS, and INT 23h's default handler ended the program.
  enum class Reason {
    kExited,
    kStayedResident,
    kDivideOverflow,
    kCtrlBreak
  } reason = Reason::kExited;
  uint8_t code = 0;  // AL of INT 21h 4Ch/31h; 0 for INT 20h, 27h, divide overflow and Ctrl-C
};

// A keyboard: keys as the BIOS gives them (scan code << 8 | ASCII).
class KeySource {
 public:
  virtual ~KeySource() = default;
  // The key available at emulated time `now`, if any; take() removes it.
  virtual std::optional<uint16_t> peek(platform::Ticks now) = 0;
  virtual void take() = 0;
  // The emulated time at which the next key arrives (platform::Pc::kNever if none is scheduled or
  // the time is not known in advance, as for a terminal), so that a wait for a key can end there.
  virtual platform::Ticks next_key_time() const = 0;
};

struct GuestDosOptions {
  std::filesystem::path drive;  // C:\ ; nothing outside it is ever opened, created or deleted
  bool read_only = false;       // every create, write, delete and rename is refused (error 5)
  // Bytes the run's files may grow by in all (DriveQuota): writes past it are cut short, as on a
  // full disk, and INT 21h 36h reports what is left as the free space.
  uint64_t drive_limit = uint64_t{1} << 30;
  KeySource* keys = nullptr;  // nullptr: no keyboard (reads wait until the cap)
  // A wait for a key never goes past this clock: it returns without a key (AX = 0) and the runner,
  // finding the clock at the cap, stops the program.
  platform::Ticks cap = platform::Pc::kNever;
  // A key source whose next_key_time() is unknown (a terminal) is polled this often while a
  // program waits for a key (emulated time; one BIOS tick by default).
  platform::Ticks key_poll_interval = 65536 * platform::kTicksPerPitClock;
  std::function<void(std::string_view)> console;  // guest output, CR LF already turned into '\n'
  std::function<void(std::string_view)> diagnostics;  // "invalid function" notes etc. (stderr)
};

// The program could not be loaded: the message says what and where; error() is what DOS tells a
// program whose child could not be loaded so (bad format, not enough memory, ...).
class LoadError : public std::runtime_error {
 public:
  explicit LoadError(const std::string& what, DosError error = DosError::kBadFormat)
      : std::runtime_error(what), error_(error) {}
  DosError error() const { return error_; }

 private:
  DosError error_;
};

class GuestDosState;  // the services' state (handles, arena, DTA, ...), defined in the sources

class GuestDos {
 public:
  // Routine addresses (each has 3 bytes no guest data uses, for the CPU's entry stub).
  static constexpr platform::FarPtr kDos21Entry{0x0070, 0x0010};
  static constexpr platform::FarPtr kDos20Entry{0x0070, 0x0014};
  static constexpr platform::FarPtr kDivideErrorEntry{0x0070, 0x0018};
  static constexpr platform::FarPtr kCtrlBreakEntry{0x0070, 0x001C};      // INT 23h
  static constexpr platform::FarPtr kCriticalErrorEntry{0x0070, 0x0020};  // INT 24h
  static constexpr platform::FarPtr kKeepEntry{0x0070, 0x0024};           // INT 27h
  static constexpr platform::FarPtr kFastOutputEntry{0x0070, 0x0028};     // INT 29h
  static constexpr platform::FarPtr kMultiplexEntry{0x0070, 0x002C};      // INT 2Fh
  // INT 25h and 26h return with RETF, the flags left on the stack: real code, not a routine.
  static constexpr platform::FarPtr kAbsoluteDiskCode{0x0070, 0x0030};
  static constexpr platform::FarPtr kVideoEntry{platform::kRomSegment, 0xF065};       // INT 10h
  static constexpr platform::FarPtr kEquipmentEntry{platform::kRomSegment, 0xF84D};   // INT 11h
  static constexpr platform::FarPtr kMemorySizeEntry{platform::kRomSegment, 0xF841};  // INT 12h
  static constexpr platform::FarPtr kKeyboardEntry{platform::kRomSegment, 0xE82E};    // INT 16h
  static constexpr platform::FarPtr kTimeOfDayEntry{platform::kRomSegment, 0xFE6E};   // INT 1Ah
  static constexpr platform::FarPtr kDiskEntry{platform::kRomSegment, 0xEC59};        // INT 13h
  static constexpr platform::FarPtr kSerialEntry{platform::kRomSegment, 0xE739};      // INT 14h
  static constexpr platform::FarPtr kSystemEntry{platform::kRomSegment, 0xF859};      // INT 15h
  static constexpr platform::FarPtr kPrinterEntry{platform::kRomSegment, 0xEFD2};     // INT 17h
  static constexpr platform::FarPtr kMouseEntry{platform::kRomSegment,
                                                0xFF40};  // INT 33h, no mouse

  GuestDos(platform::Pc& pc, GuestDosOptions options);
  ~GuestDos();
  GuestDos(const GuestDos&) = delete;
  GuestDos& operator=(const GuestDos&) = delete;

  // Defines the BIOS and DOS routines, points their vectors at them and every vector still empty
  // (0000:0000) at the BIOS's IRET. Call it after the resident driver has been installed (INT 21h
  // 25h/35h/31h behave as the machine's own DOS did for it); its vectors stay as they are.
  void install();

  // Loads a .COM or MZ .EXE (host path), builds its environment (COMSPEC, PATH and the program's
  // name), PSP and command tail (args joined by single spaces with a leading space), and sets the
  // CPU registers for its entry. Throws LoadError (message says what and where).
  void load(const std::filesystem::path& program, std::span<const std::string> args);
  // The same from an image in memory; `name` is the program's 8.3 name on drive C: (e.g.
  // "PLAY.EXE"), used for the environment.
  void load_image(std::span<const uint8_t> image, std::string_view name,
                  std::span<const std::string> args);

  // Called once the program has ended (4Ch, INT 20h, 31h, divide overflow); the runner uses it
  // to stop the CPU.
  void set_on_exit(std::function<void()> on_exit);
  const std::optional<Exit>& exit() const;

  // PSP segment of the loaded program (0 before load()).
  uint16_t psp() const;

 private:
  std::unique_ptr<GuestDosState> state_;
};

}  // namespace fmres::dos
