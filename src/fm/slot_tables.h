// Constant facts about the chip's 18 operator cells (slots): where each slot's registers sit,
// whether it is a channel's modulator or carrier, and which voice owns it in each mode.
#pragma once

#include <array>
#include <cstdint>

#include "fm/fm_state.h"

namespace fmres::fm {

// Register offset of each slot inside the per-slot groups 0x20, 0x40, 0x60, 0x80 and 0xE0.
inline constexpr std::array<uint8_t, kSlots> offsetSlot = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
                                                           0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
                                                           0x10, 0x11, 0x12, 0x13, 0x14, 0x15};

// 1 for a channel's second operator (the carrier, which is heard), 0 for the modulator.
inline constexpr std::array<uint8_t, kSlots> carrierSlot = {0, 0, 0, 1, 1, 1, 0, 0, 0,
                                                            1, 1, 1, 0, 0, 0, 1, 1, 1};

// The slot's channel: its voice in melodic mode, and the channel of register 0xC0 + channel.
inline constexpr std::array<uint8_t, kSlots> voiceMSlot = {0, 1, 2, 0, 1, 2, 3, 4, 5,
                                                           3, 4, 5, 6, 7, 8, 6, 7, 8};

// The voice that owns the slot in percussive mode: slots 12-17 belong to the drums
// (6 bass drum, 7 snare drum, 8 tom-tom, 9 cymbal, 10 hi-hat).
inline constexpr std::array<uint8_t, kSlots> voicePSlot = {0, 1, 2, 0, 1,  2, 3, 4, 5,
                                                           3, 4, 5, 6, 10, 8, 6, 7, 9};

}  // namespace fmres::fm
