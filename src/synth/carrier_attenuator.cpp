#include "synth/carrier_attenuator.h"

#include <algorithm>
#include <utility>

namespace fmres::synth {
namespace {

// Operator slots as register offsets (0x20 + offset ...), 0-0x15 with gaps.
constexpr int kSlots = 0x16;
constexpr uint8_t kRhythmBit = 0x20;

bool is_slot(int offset) {
  return offset >= 0 && offset < kSlots && (offset & 7) < 6;
}
// The channel an operator slot belongs to, and whether it is the channel's second operator.
int channel_of(int slot) {
  return (slot >> 3) * 3 + (slot & 7) % 3;
}
bool is_second(int slot) {
  return (slot & 7) >= 3;
}
int first_slot_of(int channel) {
  return (channel / 3) * 8 + channel % 3;
}

}  // namespace

CarrierAttenuator::CarrierAttenuator(int steps, int rhythm_steps, ChipWrite chip)
    : steps_(steps), rhythm_steps_(rhythm_steps), chip_(std::move(chip)) {}

void CarrierAttenuator::reset() {
  registers_.fill(0);
}

bool CarrierAttenuator::is_carrier(int slot) const {
  if (is_second(slot)) return true;
  const int channel = channel_of(slot);
  // In rhythm mode the first operators of channels 7 and 8 are the hi-hat and the tom-tom,
  // which sound on their own.
  if ((registers_[0xBD] & kRhythmBit) != 0 && channel >= 7) return true;
  return (registers_[0xC0 + channel] & 1) != 0;  // additive: both operators are heard
}

void CarrierAttenuator::send_level(int slot) {
  const auto reg = static_cast<uint8_t>(0x40 + slot);
  uint8_t value = registers_[reg];
  if (is_carrier(slot)) {
    const bool rhythm = (registers_[0xBD] & kRhythmBit) != 0 && channel_of(slot) >= 6;
    const int level = std::min(63, (value & 0x3F) + (rhythm ? rhythm_steps_ : steps_));
    value = static_cast<uint8_t>((value & 0xC0) | level);
  }
  chip_(reg, value);
}

void CarrierAttenuator::write(uint8_t reg, uint8_t value) {
  const bool rhythm_before = (registers_[0xBD] & kRhythmBit) != 0;
  const bool connection_before = (registers_[reg] & 1) != 0;
  registers_[reg] = value;
  if (is_slot(reg - 0x40)) {
    send_level(reg - 0x40);
    return;
  }
  chip_(reg, value);
  if (reg >= 0xC0 && reg <= 0xC8 && connection_before != ((value & 1) != 0)) {
    send_level(first_slot_of(reg - 0xC0));
  } else if (reg == 0xBD && rhythm_before != ((value & kRhythmBit) != 0)) {
    for (int channel = 6; channel <= 8; ++channel) {
      send_level(first_slot_of(channel));
      send_level(first_slot_of(channel) + 3);
    }
  }
}

}  // namespace fmres::synth
