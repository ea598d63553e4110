// Constant maps from voices to slots and drum key bits, for melodic and percussive mode.
#pragma once

#include <array>
#include <cstdint>

#include "fm/fm_state.h"

namespace fmres::fm {

inline constexpr uint8_t kNoSlot = 255;  // a one-slot voice has no second slot

// A voice's slots: the first is the modulator of a two-slot voice, or the only slot of a drum.
struct SlotPair {
  uint8_t first;
  uint8_t second;
};

// Melodic mode: voice n is channel n. Voices 9 and 10 do not exist in this mode.
inline constexpr std::array<SlotPair, kMelodicVoices> slotMVoice = {
    {{0, 3}, {1, 4}, {2, 5}, {6, 9}, {7, 10}, {8, 11}, {12, 15}, {13, 16}, {14, 17}}};

// Percussive mode: voices 0-5 as before, 6 bass drum (two slots), 7 snare drum, 8 tom-tom,
// 9 cymbal, 10 hi-hat (one slot each).
inline constexpr std::array<SlotPair, kPercussiveVoices> slotPVoice = {{{0, 3},
                                                                        {1, 4},
                                                                        {2, 5},
                                                                        {6, 9},
                                                                        {7, 10},
                                                                        {8, 11},
                                                                        {12, 15},
                                                                        {16, kNoSlot},
                                                                        {14, kNoSlot},
                                                                        {17, kNoSlot},
                                                                        {13, kNoSlot}}};

inline constexpr int kFirstDrumVoice = 6;
inline constexpr int kBassDrum = 6;
inline constexpr int kSnareDrum = 7;
inline constexpr int kTomTom = 8;
inline constexpr int kCymbal = 9;
inline constexpr int kHiHat = 10;

// Key bits in register 0xBD of the drums, voices 6-10.
inline constexpr std::array<uint8_t, 5> percMasks = {0x10, 0x08, 0x04, 0x02, 0x01};

}  // namespace fmres::fm
