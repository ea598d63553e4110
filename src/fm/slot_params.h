// The driver's copy of every slot's operator parameters (paramSlot) and the writers that compose
// chip registers from it. The chip is never read back: each register value is composed afresh
// from the stored row and the voice layer's state, so changing one field keeps the register's
// other fields, and a volume change always starts from the stored, unscaled level.
#pragma once

#include <array>
#include <cstdint>

#include "fm/fm_state.h"
#include "fm/operator_params.h"
#include "fm/outchip.h"

namespace fmres::fm {

class SlotParams {
 public:
  using Row = std::array<uint8_t, kSlotParams>;

  // `state` is the voice layer's state (mode, rhythm keys, depths, wave-select enable,
  // volumes); it is only read here.
  SlotParams(Outchip& chip, const FmState& state) : chip_(chip), state_(state) {}

  const std::array<Row, kSlots>& paramSlot() const { return paramSlot_; }

  // Loads the piano set into every slot (and the drum sets into slots 12-17 in percussive mode)
  // and writes every slot's registers.
  void InitSlotParams();

  // Stores the low 8 bits of `val` as parameter `prm` of `slot` and writes its register.
  // prm 14-17 have no place in a row: they only rewrite their chip-wide register (0xBD or 0x08)
  // from the current state, as SndSetPrm does. prm above 17 (or negative) and a slot outside
  // 0-17 are ignored.
  void SetASlotParam(int16_t slot, int16_t prm, int16_t val);

  // Loads parameters 0-12 of `slot` from 13 words (their low 8 bits) and its wave select from
  // `waveSel` AND 3, then writes all of its registers. A slot outside 0-17 or a null `param` is
  // ignored.
  void SetSlotParam(uint16_t slot, const uint16_t* param, uint16_t waveSel);
  // As SetSlotParam, from 13 bytes (a 14th byte is never read).
  void SetCharSlotParam(uint16_t slot, const uint8_t* cParam, uint16_t waveSel);

  // Writes the register that parameter `prm` (0-17) of `slot` belongs to. `prm` compares as
  // unsigned: above 17, or negative, nothing is written; so too for a slot outside 0-17.
  void SndSetPrm(int16_t slot, int16_t prm);
  // Writes 0xBD, 0x08 and every register of `slot`.
  void SndSetAllPrm(uint16_t slot);

  // One register each. A slot outside 0-17 writes nothing.
  void SndSAVEK(uint16_t slot);        // 0x20 group: AM, vibrato, sustain hold, KSR, multiple
  void SndSKslLevel(uint16_t slot);    // 0x40 group: key scale level and scaled output level
  void SndSAttDecay(uint16_t slot);    // 0x60 group
  void SndSSusRelease(uint16_t slot);  // 0x80 group
  void SndWaveSelect(uint16_t slot);   // 0xE0 group, 0 while wave select is disabled
  void SndSFeedFm(uint16_t slot);      // 0xC0 + channel; modulators only
  void SndSAmVibRhythm();              // 0xBD
  void SndSNoteSel();                  // 0x08

  // The output level (0-63 attenuation) that SndSKslLevel writes for `slot`: the stored level,
  // scaled by the owning voice's volume when the slot is heard directly.
  uint8_t ScaledLevel(uint16_t slot) const;

 private:
  Outchip& chip_;
  const FmState& state_;
  std::array<Row, kSlots> paramSlot_{};
};

}  // namespace fmres::fm
