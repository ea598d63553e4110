// The register map of the OPL2 (YM3812) as its data sheet lays it out: the chip-wide registers,
// the five per-operator groups and the three per-channel groups, their bit fields, and the place
// of every operator cell (slot) and channel in them.
//
// These are facts of the chip, not choices of any program: the driver composes its writes from
// them, the chip model decodes them, and the observers, exporters and the General MIDI code read
// register logs with them. Header-only constants, so the driver can use them while seeing nothing
// else of the machine.
#pragma once

#include <array>
#include <cstdint>

namespace fmres::opl2 {

inline constexpr int kChannels = 9;  // two-operator channels
inline constexpr int kSlots = 18;    // operator cells, two per channel
inline constexpr int kRegisters = 256;

// --- Ports (relative to the card's I/O base) -------------------------------------------------
inline constexpr uint16_t kDefaultBase = 0x388;
inline constexpr uint16_t kAddressPort = 0;  // write: register address; read: status
inline constexpr uint16_t kDataPort = 1;

// Status byte (read from the address port). Bits 4-0 read 0.
inline constexpr uint8_t kStatusIrq = 0x80;     // either unmasked timer overflowed
inline constexpr uint8_t kStatusTimer1 = 0x40;  // timer 1 overflowed
inline constexpr uint8_t kStatusTimer2 = 0x20;  // timer 2 overflowed

// --- Chip-wide registers ---------------------------------------------------------------------
inline constexpr uint8_t kTestRegister = 0x01;
inline constexpr uint8_t kWaveSelectEnable = 0x20;  // bit of 0x01: the 0xE0 group takes effect
inline constexpr uint8_t kTimer1Preset = 0x02;      // counts up in steps of 80 us
inline constexpr uint8_t kTimer2Preset = 0x03;      // counts up in steps of 320 us
inline constexpr uint8_t kTimerControl = 0x04;
inline constexpr uint8_t kTimerResetFlags = 0x80;  // bits of 0x04
inline constexpr uint8_t kTimer1Mask = 0x40;
inline constexpr uint8_t kTimer2Mask = 0x20;
inline constexpr uint8_t kTimer2Start = 0x02;
inline constexpr uint8_t kTimer1Start = 0x01;
inline constexpr uint8_t kKeyboardSplit = 0x08;  // CSM mode (bit 7) and note select (bit 6)
inline constexpr uint8_t kCsmMode = 0x80;
inline constexpr uint8_t kNoteSelect = 0x40;
inline constexpr uint8_t kRhythm = 0xBD;        // depths, rhythm mode and the five drum keys
inline constexpr uint8_t kTremoloDepth = 0x80;  // bits of 0xBD
inline constexpr uint8_t kVibratoDepth = 0x40;
inline constexpr uint8_t kRhythmMode = 0x20;
inline constexpr uint8_t kBassDrumKey = 0x10;
inline constexpr uint8_t kSnareDrumKey = 0x08;
inline constexpr uint8_t kTomTomKey = 0x04;
inline constexpr uint8_t kCymbalKey = 0x02;
inline constexpr uint8_t kHiHatKey = 0x01;

// --- Per-operator groups: base + slot offset -------------------------------------------------
inline constexpr uint8_t kTremoloVibratoSustainKsrMultiple = 0x20;
inline constexpr uint8_t kTremolo = 0x80;  // bits of the 0x20 group
inline constexpr uint8_t kVibrato = 0x40;
inline constexpr uint8_t kSustaining = 0x20;  // envelope holds at the sustain level
inline constexpr uint8_t kKeyScaleRate = 0x10;
inline constexpr uint8_t kMultipleMask = 0x0F;
inline constexpr uint8_t kKeyScaleLevelOutputLevel = 0x40;
inline constexpr uint8_t kKeyScaleLevelMask = 0xC0;  // bits 7-6 of the 0x40 group
inline constexpr uint8_t kOutputLevelMask = 0x3F;    // attenuation in steps of 0.75 dB
inline constexpr uint8_t kAttackDecay = 0x60;        // attack rate bits 7-4, decay rate 3-0
inline constexpr uint8_t kSustainRelease = 0x80;     // sustain level bits 7-4, release rate 3-0
inline constexpr uint8_t kWaveSelect = 0xE0;
inline constexpr uint8_t kWaveSelectMask = 0x03;

// --- Per-channel groups: base + channel ------------------------------------------------------
inline constexpr uint8_t kFrequencyLow = 0xA0;  // F-number bits 7-0
inline constexpr uint8_t kKeyOnBlockFrequencyHigh = 0xB0;
inline constexpr uint8_t kKeyOn = 0x20;      // bits of the 0xB0 group
inline constexpr uint8_t kBlockMask = 0x1C;  // octave, bits 4-2
inline constexpr int kBlockShift = 2;
inline constexpr uint8_t kFrequencyHighMask = 0x03;  // F-number bits 9-8
inline constexpr uint8_t kFeedbackConnection = 0xC0;
inline constexpr uint8_t kFeedbackMask = 0x0E;  // bits 3-1
inline constexpr int kFeedbackShift = 1;
inline constexpr uint8_t kAdditive = 0x01;  // connection: both operators heard

// --- Where slots and channels sit ------------------------------------------------------------
// Offset of each slot inside the per-operator groups (0x20, 0x40, 0x60, 0x80, 0xE0).
inline constexpr std::array<uint8_t, kSlots> kSlotOffset = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
                                                            0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
                                                            0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
// The channel each slot belongs to.
inline constexpr std::array<uint8_t, kSlots> kSlotChannel = {0, 1, 2, 0, 1, 2, 3, 4, 5,
                                                             3, 4, 5, 6, 7, 8, 6, 7, 8};
// True for a channel's second operator (the carrier, which is heard); the first is the modulator.
inline constexpr std::array<bool, kSlots> kSlotIsCarrier = {false, false, false, true, true, true,
                                                            false, false, false, true, true, true,
                                                            false, false, false, true, true, true};
// An operator group's offset (0x00-0x15, with gaps) back to its slot; -1 where no slot sits.
constexpr int slot_at_offset(uint8_t offset) {
  for (int slot = 0; slot < kSlots; ++slot) {
    if (kSlotOffset[slot] == offset) return slot;
  }
  return -1;
}
// The slot offset of a channel's modulator and carrier.
constexpr uint8_t modulator_offset(int channel) {
  return static_cast<uint8_t>(channel % 3 + channel / 3 * 8);
}
constexpr uint8_t carrier_offset(int channel) {
  return static_cast<uint8_t>(modulator_offset(channel) + 3);
}

// Percussive mode: the five drums and the cells that sound them. The bass drum uses both slots of
// channel 6; the others one slot each of channels 7 and 8.
inline constexpr int kBassDrumChannel = 6;
inline constexpr int kSnareDrumSlot = 16;  // carrier of channel 7
inline constexpr int kTomTomSlot = 14;     // modulator of channel 8
inline constexpr int kCymbalSlot = 17;     // carrier of channel 8
inline constexpr int kHiHatSlot = 13;      // modulator of channel 7

}  // namespace fmres::opl2
