// One two-operator OPL voice as a bank stores it, register bytes as the chip takes them, and its
// conversion to the driver's timbre array.
//
// The driver composes every operator register from its 13 parameters, so a bank voice converts
// exactly, with these exceptions, all of which the driver owns or an OPL2 lacks:
// - 0x40 bits 5-0 (output level): the driver scales the level of every slot that is heard by the
//   voice volume; at volume 127 the bank's level comes out unchanged.
// - 0xE0 bits 7-2: an OPL2 has four waveforms; the OPL3 ones (4-7) keep their low two bits, as an
//   OPL2 chip itself would take the byte.
// - 0xC0 bits 7-4: the OPL3's output-channel bits; an OPL2 has one output.
// - 0xBD and 0x08 (tremolo and vibrato depth, rhythm, note select) are chip-wide and the driver's.
#pragma once

#include <cstdint>

#include "gm/bank.h"
#include "platform/interface/opl2_register_map.h"

namespace fmres::gm {

struct OplOperatorRegisters {
  uint8_t tremolo_vibrato_sustain_ksr_multiple = 0;  // 0x20 group
  uint8_t key_scale_output_level = 0;                // 0x40 group
  uint8_t attack_decay = 0;                          // 0x60 group
  uint8_t sustain_release = 0;                       // 0x80 group
  uint8_t waveform = 0;                              // 0xE0 group

  bool operator==(const OplOperatorRegisters&) const = default;
};

struct OplVoiceRegisters {
  OplOperatorRegisters modulator;
  OplOperatorRegisters carrier;
  uint8_t feedback_connection = 0;  // 0xC0 + channel: feedback in bits 3-1, additive in bit 0

  bool operator==(const OplVoiceRegisters&) const = default;
};

// The timbre array that makes the driver write these registers (at voice volume 127). The
// carrier's feedback and connection words, which the driver never writes, repeat the modulator's.
Timbre timbre_from_registers(const OplVoiceRegisters& voice);

// The registers the driver writes for this timbre into a voice at volume 127 (with wave select
// enabled): the inverse of timbre_from_registers for the bits an OPL2 holds.
OplVoiceRegisters registers_from_timbre(const Timbre& timbre);

// The bits of each register that the driver reproduces on an OPL2 (see above): a register image
// and a bank's bytes agree when they agree under these masks.
inline constexpr uint8_t kWaveformBits = opl2::kWaveSelectMask;
inline constexpr uint8_t kFeedbackConnectionBits = opl2::kFeedbackMask | opl2::kAdditive;

}  // namespace fmres::gm
