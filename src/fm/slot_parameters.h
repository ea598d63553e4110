// The driver's copy of every slot's operator parameters and the writers that compose
// chip registers from it. The chip is never read back: each register value is composed afresh
// from the stored row and the voice layer's state, so changing one field keeps the register's
// other fields, and a volume change always starts from the stored, unscaled level.
#pragma once

#include <array>
#include <cstdint>

#include "fm/chip_port.h"
#include "fm/fm_state.h"
#include "fm/operator_parameters.h"

namespace fmres::fm {

class SlotParameters {
 public:
  using Row = std::array<uint8_t, kSlotParameters>;

  // `state` is the voice layer's state (mode, rhythm keys, depths, wave-select enable,
  // volumes); it is only read here.
  SlotParameters(ChipPort& chip, const FmState& state) : chip_(chip), state_(state) {}

  const std::array<Row, kSlots>& parameters() const { return parameters_; }

  // Loads the piano set into every slot (and the drum sets into slots 12-17 in percussive mode)
  // and writes every slot's registers.
  void load_default_operators();

  // Stores the low 8 bits of `value` as `parameter` of `slot` and writes its register.
  // Parameters 14-17 have no place in a row: they only rewrite their chip-wide register (0xBD or
  // 0x08) from the current state, as write_parameter does. A parameter above 17 (or negative) and
  // a slot outside 0-17 are ignored.
  void set_slot_parameter(int16_t slot, int16_t parameter, int16_t value);

  // Loads parameters 0-12 of `slot` from 13 words (their low 8 bits) and its wave select from
  // `wave_select` AND 3, then writes all of its registers. A slot outside 0-17 or a null `words` is
  // ignored.
  void set_slot(uint16_t slot, const uint16_t* words, uint16_t wave_select);
  // As set_slot, from 13 bytes (a 14th byte is never read).
  void set_slot_from_bytes(uint16_t slot, const uint8_t* bytes, uint16_t wave_select);

  // Writes the register that `parameter` (0-17) of `slot` belongs to. `parameter` compares as
  // unsigned: above 17, or negative, nothing is written; so too for a slot outside
  // 0-17.
  void write_parameter(int16_t slot, int16_t parameter);
  // Writes 0xBD, 0x08 and every register of `slot`.
  void write_all_parameters(uint16_t slot);

  // One register each. A slot outside 0-17 writes nothing.
  // 0x20 group: tremolo, vibrato, sustain hold, key scale rate, frequency multiple.
  void write_tremolo_vibrato_multiple(uint16_t slot);
  // 0x40 group: key scale level and the scaled output level.
  void write_scaling_and_level(uint16_t slot);
  void write_attack_decay(uint16_t slot);         // 0x60 group
  void write_sustain_release(uint16_t slot);      // 0x80 group
  void write_wave_select(uint16_t slot);          // 0xE0 group, 0 while wave select is disabled
  void write_feedback_connection(uint16_t slot);  // 0xC0 + channel; modulators only
  void write_depths_and_rhythm();                 // 0xBD
  void write_note_select();                       // 0x08

  // The output level (0-63 attenuation) that write_scaling_and_level writes for `slot`: the stored
  // level, scaled by the owning voice's volume when the slot is heard directly.
  uint8_t scaled_output_level(uint16_t slot) const;

 private:
  ChipPort& chip_;
  const FmState& state_;
  std::array<Row, kSlots> parameters_{};
};

}  // namespace fmres::fm
