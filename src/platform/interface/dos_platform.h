// The one interface through which the resident driver reaches the PC it runs on.
//
// It is deliberately small and says nothing about how the PC is made: our emulated PC implements
// it (platform/pc.h), and an emulator that wants to offer the driver as a built-in service can
// implement it over its own CPU, memory and I/O. Every operation below states what the outside
// must do for the driver to behave as on real hardware.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/interface/far_ptr.h"
#include "platform/interface/registers.h"

namespace fmres::platform {

// A routine of the driver's code that the PC enters as an interrupt handler (through a vector)
// or as a far routine. It runs with the CPU state of the moment (registers()); the PC performs the
// entry (FLAGS, CS and IP pushed) before it and the IRET after it returns.
using Routine = std::function<void()>;

class DosPlatform {
 public:
  virtual ~DosPlatform() = default;

  // --- I/O ports -------------------------------------------------------------------------------
  // One hardware access per call, in program order, never merged or skipped (a discarded read is
  // a delay the hardware needs). Each access takes the bus's I/O time; a hardware interrupt that
  // becomes due may be taken right after it when the interrupt flag is set.
  virtual uint8_t inp(uint16_t port) = 0;
  virtual void outp(uint16_t port, uint8_t value) = 0;

  // --- CPU state ------------------------------------------------------------------------------
  // The registers of the code now running: inside an interrupt routine, the interrupted code's
  // registers as they stood at entry (the routine must give them back as it found them, SS:SP
  // included, unless its contract says otherwise).
  virtual Registers& registers() = 0;

  // --- Memory (1 MiB, real-mode addressing) ---------------------------------------------------
  virtual uint8_t peek(FarPtr at) = 0;
  virtual void poke(FarPtr at, uint8_t value) = 0;
  // Copies n bytes from src to dst, byte by byte in ascending order, each address advancing by
  // its offset (as REP MOVSB does).
  virtual void copy(FarPtr dst, FarPtr src, uint16_t n) = 0;

  // --- Interrupt flag --------------------------------------------------------------------------
  // PUSHF/CLI: returns FLAGS as they were and clears the interrupt flag.
  virtual uint16_t save_flags_and_disable() = 0;
  // POPF: restores the saved flags; if that sets the interrupt flag, a pending hardware interrupt
  // is taken at once.
  virtual void restore_flags(uint16_t saved) = 0;
  virtual void disable_interrupts() = 0;  // CLI
  virtual void enable_interrupts() = 0;   // STI: a pending hardware interrupt is taken at once

  // --- Routines and vectors ---------------------------------------------------------------------
  // Makes `routine` the code found at `at` (inside the program's own code segment). Called once per
  // routine while the program starts; vectors and far calls then name it by address.
  virtual void define_routine(FarPtr at, Routine routine) = 0;
  // PUSHF + CALL FAR: enters the routine at `routine` as an interrupt handler would be entered and
  // returns once its IRET has run. An address that holds no routine is a machine fault.
  virtual void call_as_interrupt(FarPtr routine) = 0;

  // --- DOS services -----------------------------------------------------------------------------
  virtual FarPtr get_vector(uint8_t number) = 0;                // INT 21h, AH = 35h
  virtual void set_vector(uint8_t number, FarPtr handler) = 0;  // INT 21h, AH = 25h
  // INT 21h, AH = 31h: ends the running program, keeping `paragraphs` paragraphs from its PSP on.
  // On the host the caller returns normally afterwards and must do nothing more.
  virtual void stay_resident(uint8_t exit_code, uint16_t paragraphs) = 0;
};

}  // namespace fmres::platform
