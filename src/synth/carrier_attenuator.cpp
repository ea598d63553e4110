/*
 * Keeps a copy of the register file exactly as the machine wrote it and passes each write on,
 * raising the output level of the operators that are heard. Which operators those are depends on
 * the connection bits and the rhythm bit, so a change to either sends the affected level registers
 * again. Levels are worked out afresh from the unattenuated copy each time, so repeated sends
 * never add up.
 */
#include "synth/carrier_attenuator.h"

#include <algorithm>
#include <utility>

#include "platform/interface/opl2_register_map.h"

namespace fmres::synth {
namespace {

// The slot a write to the level group (0x40 + slot offset) sets, or -1 for any other register.
int level_slot_of(uint8_t reg) {
  // Without this test a lower register would wrap in the 8-bit cast: 0x20 would give offset 0xE0.
  if (reg < opl2::kKeyScaleLevelOutputLevel) return -1;
  return opl2::slot_at_offset(static_cast<uint8_t>(reg - opl2::kKeyScaleLevelOutputLevel));
}
int modulator_slot_of(int channel) {
  return opl2::slot_at_offset(opl2::modulator_offset(channel));
}
int carrier_slot_of(int channel) {
  return opl2::slot_at_offset(opl2::carrier_offset(channel));
}

}  // namespace

CarrierAttenuator::CarrierAttenuator(int steps, int rhythm_steps, ChipWrite chip)
    : steps_(steps), rhythm_steps_(rhythm_steps), chip_(std::move(chip)) {}

void CarrierAttenuator::reset() {
  // Clears only the copy; nothing is sent to the chip.
  registers_.fill(0);
}

bool CarrierAttenuator::rhythm_mode() const {
  return (registers_[opl2::kRhythm] & opl2::kRhythmMode) != 0;
}

bool CarrierAttenuator::is_carrier(int slot) const {
  if (opl2::kSlotIsCarrier[slot]) return true;
  // In rhythm mode the first operators of channels 7 and 8 are the hi-hat and the tom-tom,
  // which sound on their own.
  if (rhythm_mode() && (slot == opl2::kHiHatSlot || slot == opl2::kTomTomSlot)) return true;
  const int channel = opl2::kSlotChannel[slot];
  return (registers_[opl2::kFeedbackConnection + channel] & opl2::kAdditive) != 0;
}

void CarrierAttenuator::send_level(int slot) {
  const auto reg = static_cast<uint8_t>(opl2::kKeyScaleLevelOutputLevel + opl2::kSlotOffset[slot]);
  uint8_t value = registers_[reg];
  if (is_carrier(slot)) {
    const bool rhythm = rhythm_mode() && opl2::kSlotChannel[slot] >= opl2::kBassDrumChannel;
    // With 8 steps, 0x9E (key scale bits 0x80, level 30) becomes 0xA6 (level 38). The limit keeps
    // a large sum from spilling into the key scale bits.
    const int level = std::min(int{opl2::kOutputLevelMask}, (value & opl2::kOutputLevelMask) +
                                                                (rhythm ? rhythm_steps_ : steps_));
    value = static_cast<uint8_t>((value & opl2::kKeyScaleLevelMask) | level);
  }
  chip_(reg, value);
}

void CarrierAttenuator::write(uint8_t reg, uint8_t value) {
  // Both old states must be read before the copy is overwritten, or no change could be seen.
  const bool rhythm_before = rhythm_mode();
  const bool connection_before = (registers_[reg] & opl2::kAdditive) != 0;
  registers_[reg] = value;
  if (const int slot = level_slot_of(reg); slot >= 0) {
    send_level(slot);
    return;
  }
  chip_(reg, value);
  const int last_connection = opl2::kFeedbackConnection + opl2::kChannels - 1;
  if (reg >= opl2::kFeedbackConnection && reg <= last_connection &&
      connection_before != ((value & opl2::kAdditive) != 0)) {
    // The channel's second operator is a carrier under either connection, so only the modulator's
    // level can change.
    send_level(modulator_slot_of(reg - opl2::kFeedbackConnection));
  } else if (reg == opl2::kRhythm && rhythm_before != rhythm_mode()) {
    // Both operators are sent again, since even one that stays a carrier moves between the two
    // step counts.
    for (int channel = opl2::kBassDrumChannel; channel < opl2::kChannels; ++channel) {
      send_level(modulator_slot_of(channel));
      send_level(carrier_slot_of(channel));
    }
  }
}

}  // namespace fmres::synth
