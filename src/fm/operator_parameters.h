// The 14 parameters kept for every slot, and the built-in operator sets that every mode change
// loads: a piano on all channels, and in percussive mode the six drum operators.
#pragma once

#include <array>
#include <cstdint>

namespace fmres::fm {

inline constexpr int kSlotParameters = 14;  // indices 0-13 of a slot's row
// Indices 0-12 come from a timbre; 13 is the wave select.
inline constexpr int kTimbreParameters = 13;
inline constexpr int kLastParameter = 17;  // 14-17 name the chip-wide registers 0xBD and 0x08

// Parameter indices of a slot row.
inline constexpr int kParamKeyScaleLevel = 0;
inline constexpr int kParamFrequencyMultiple = 1;
inline constexpr int kParamFeedback = 2;
inline constexpr int kParamAttackRate = 3;
inline constexpr int kParamSustainLevel = 4;
inline constexpr int kParamSustaining = 5;
inline constexpr int kParamDecayRate = 6;
inline constexpr int kParamReleaseRate = 7;
inline constexpr int kParamOutputLevel = 8;
inline constexpr int kParamTremolo = 9;
inline constexpr int kParamVibrato = 10;
inline constexpr int kParamKeyScaleRate = 11;
inline constexpr int kParamFmConnection = 12;
inline constexpr int kParamWaveSelect = 13;
// Chip-wide indices accepted by write_parameter: 14, 15 and 17 live in 0xBD, 16 in 0x08.
inline constexpr int kParamDeepTremolo = 14;
inline constexpr int kParamDeepVibrato = 15;
inline constexpr int kParamNoteSelect = 16;
inline constexpr int kParamPercussive = 17;

using OperatorSet = std::array<uint8_t, kSlotParameters>;

inline constexpr OperatorSet kPianoModulator = {1, 1, 3, 15, 5, 0, 1, 3, 15, 0, 0, 0, 1, 0};
inline constexpr OperatorSet kPianoCarrier = {0, 1, 1, 15, 7, 0, 2, 4, 0, 0, 0, 1, 0, 0};
inline constexpr OperatorSet kBassDrumModulator = {0, 0, 0, 10, 4, 0, 8, 12, 11, 0, 0, 0, 1, 0};
inline constexpr OperatorSet kBassDrumCarrier = {0, 0, 0, 13, 4, 0, 6, 15, 0, 0, 0, 0, 1, 0};
inline constexpr OperatorSet kSnareDrumOperator = {0, 12, 0, 15, 11, 0, 8, 5, 0, 0, 0, 0, 0, 0};
inline constexpr OperatorSet kTomTomOperator = {0, 4, 0, 15, 11, 0, 7, 5, 0, 0, 0, 0, 0, 0};
inline constexpr OperatorSet kCymbalOperator = {0, 1, 0, 15, 11, 0, 5, 5, 0, 0, 0, 0, 0, 0};
inline constexpr OperatorSet kHiHatOperator = {0, 1, 0, 15, 11, 0, 7, 5, 0, 0, 0, 0, 0, 0};

}  // namespace fmres::fm
