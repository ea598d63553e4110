// The boot-time DOS: the minimal DOS that the resident driver is started on and that host
// clients run beside. It offers the INT 21h functions that resident programs use (25h set vector,
// 35h get vector, 31h terminate and stay resident, 4Ch terminate), a memory arena and the program
// loader. Guest programs on the x86 core get the fuller DOS of src/dos, which takes over INT 21h
// and the arena above what this one has handed out.
//
// The arena hands out paragraphs from kArenaStart up to kArenaEnd (640 KiB). A running program
// owns everything from its PSP to the end of the arena; when it stays resident it keeps the
// paragraphs it asked for and the next program is loaded right above them. A client is host code
// that drives the machine after it has been loaded: it keeps exactly the paragraphs of its image.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/cpu/cpu.h"
#include "platform/devices/memory.h"
#include "platform/interface/far_ptr.h"
#include "platform/interface/program_image.h"

namespace fmres::platform {

class BootDos {
 public:
  static constexpr FarPtr kServiceEntry{0x0070, 0x0000};  // where INT 21h points
  static constexpr uint8_t kServiceVector = 0x21;
  static constexpr uint16_t kArenaStart = 0x0100;
  static constexpr uint16_t kArenaEnd = kConventionalMemoryEnd;

  BootDos(Memory& memory, Cpu& cpu);
  BootDos(const BootDos&) = delete;
  BootDos& operator=(const BootDos&) = delete;

  // Defines the INT 21h routine and points the vector at it.
  void install();

  // Loads `image` at the first free paragraph, enters it (CPU state as program_image.h says) and
  // runs `entry`, which must end with INT 21h function 31h. On return the CPU state is the one
  // before the load, as when DOS returns to the program that started it. A program that ends any
  // other way is a MachineFault; so is one that does not fit in the arena.
  ProgramLayout load_program(const ProgramImage& image, const std::function<void()>& entry);
  // Loads `image` as the running client: its paragraphs are kept, the CPU is set to its entry
  // state (interrupt flag set) and the host then runs it by calling the machine.
  ProgramLayout load_client(const ProgramImage& image);

  uint16_t first_free_paragraph() const { return first_free_; }
  // PSP of the program now running, 0 when none is.
  uint16_t running_psp() const { return running_psp_; }

 private:
  enum class Outcome : uint8_t { kRunning, kStayedResident, kTerminated };

  // Places the image at the first free paragraph and returns where it went.
  ProgramLayout place(const ProgramImage& image, uint16_t& paragraphs) const;
  void enter(const ProgramLayout& layout);
  void service();  // the INT 21h routine
  void stay_resident(uint16_t paragraphs);
  void terminate();

  Memory& memory_;
  Cpu& cpu_;
  uint16_t first_free_ = kArenaStart;
  uint16_t running_psp_ = 0;
  Outcome outcome_ = Outcome::kRunning;
};

}  // namespace fmres::platform
