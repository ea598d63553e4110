// Turns an OPL2 down inside the chip: every operator that reaches the output (the carriers) is
// played with its total level raised by a fixed number of 0.75 dB steps. The chip works in the
// log domain, so this scales its output exactly as a gain would, but before the emulator adds the
// channels up and clips the sum to 16 bits. Modulators are left alone: their level sets the
// timbre, not the loudness.
//
// Only the copy of the register file that the emulator sees changes; the writes fmres logs and
// exports stay the machine's own. An operator whose total level would pass 63 (the quietest the
// chip allows) stays at 63: only sounds already more than 40 dB down are affected.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "platform/interface/opl2_register_map.h"

namespace fmres::synth {

class CarrierAttenuator {
 public:
  // Sends the emulator one register write.
  using ChipWrite = std::function<void(uint8_t reg, uint8_t value)>;

  // `steps` for the melodic channels; `rhythm_steps` for the rhythm section's operators while
  // rhythm mode is on (some emulators give it more weight than the melodic voices).
  CarrierAttenuator(int steps, int rhythm_steps, ChipWrite chip);

  // One write from the machine; the chip receives it with the attenuation applied, followed by
  // the level registers of the operators it turned into or out of carriers.
  void write(uint8_t reg, uint8_t value);
  // Forgets the register file, as a chip reset does.
  void reset();

 private:
  bool rhythm_mode() const;
  // Slots are numbered 0-17 (opl2::kSlotOffset gives their place in the operator groups).
  bool is_carrier(int slot) const;
  void send_level(int slot);

  int steps_;
  int rhythm_steps_;
  ChipWrite chip_;
  std::array<uint8_t, opl2::kRegisters> registers_{};
};

}  // namespace fmres::synth
