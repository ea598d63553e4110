// Which operator cells (slots) each voice plays in melodic and percussive mode, which voice owns
// each slot in percussive mode, and the drums' key bits. Where slots sit on the chip (their
// register offsets, channels and operator roles) is the register map's (opl2_register_map.h).
#pragma once

#include <array>
#include <cstdint>

#include "fm/fm_state.h"
#include "platform/interface/opl2_register_map.h"
#include "service_api/driver_limits.h"

namespace fmres::fm {

inline constexpr uint8_t kNoSlot = 255;  // a one-slot voice has no second slot

// A voice's slots: the first is the modulator of a two-slot voice, or the only slot of a drum.
struct SlotPair {
  uint8_t first;
  uint8_t second;
};

// Melodic mode: voice n is channel n. Voices 9 and 10 do not exist in this mode.
inline constexpr std::array<SlotPair, kMelodicVoices> kMelodicVoiceSlots = {
    {{0, 3}, {1, 4}, {2, 5}, {6, 9}, {7, 10}, {8, 11}, {12, 15}, {13, 16}, {14, 17}}};

// Percussive mode: voices 0-5 as before, 6 bass drum (two slots), 7 snare drum, 8 tom-tom,
// 9 cymbal, 10 hi-hat (one slot each).
inline constexpr std::array<SlotPair, kPercussiveVoices> kPercussiveVoiceSlots = {
    {{0, 3},
     {1, 4},
     {2, 5},
     {6, 9},
     {7, 10},
     {8, 11},
     {12, 15},
     {opl2::kSnareDrumSlot, kNoSlot},
     {opl2::kTomTomSlot, kNoSlot},
     {opl2::kCymbalSlot, kNoSlot},
     {opl2::kHiHatSlot, kNoSlot}}};

// The voice that owns each slot in percussive mode: slots 12-17 belong to the drums
// (6 bass drum, 7 snare drum, 8 tom-tom, 9 cymbal, 10 hi-hat); the others to their channel.
inline constexpr std::array<uint8_t, kSlots> kPercussiveSlotVoice = {0, 1, 2, 0, 1,  2, 3, 4, 5,
                                                                     3, 4, 5, 6, 10, 8, 6, 7, 9};

using limits::kFirstDrumVoice;
inline constexpr int kBassDrum = 6;
inline constexpr int kSnareDrum = 7;
inline constexpr int kTomTom = 8;
inline constexpr int kCymbal = 9;
inline constexpr int kHiHat = 10;
static_assert(kBassDrum == kFirstDrumVoice && kBassDrum == opl2::kBassDrumChannel);

// Key bits in register 0xBD of the drums, voices 6-10.
inline constexpr std::array<uint8_t, 5> kDrumKeyBits = {
    opl2::kBassDrumKey, opl2::kSnareDrumKey, opl2::kTomTomKey, opl2::kCymbalKey, opl2::kHiHatKey};

}  // namespace fmres::fm
