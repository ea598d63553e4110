// The 14 parameters kept for every slot, and the built-in operator sets that every mode change
// loads: a piano on all channels, and in percussive mode the six drum operators.
#pragma once

#include <array>
#include <cstdint>

namespace fmres::fm {

inline constexpr int kSlotParams = 14;    // indices 0-13 of a paramSlot row
inline constexpr int kTimbreParams = 13;  // indices 0-12 come from a timbre; 13 is the wave select
inline constexpr int kGlobalParamLast = 17;  // 14-17 name the chip-wide registers 0xBD and 0x08

// Parameter indices of a slot row.
inline constexpr int opKeyScaleLevel = 0;
inline constexpr int opFreqMultiple = 1;
inline constexpr int opFeedback = 2;
inline constexpr int opAttackRate = 3;
inline constexpr int opSustainLevel = 4;
inline constexpr int opSustainHold = 5;
inline constexpr int opDecayRate = 6;
inline constexpr int opReleaseRate = 7;
inline constexpr int opOutputLevel = 8;
inline constexpr int opTremolo = 9;
inline constexpr int opVibrato = 10;
inline constexpr int opRateScaling = 11;
inline constexpr int opFmConnection = 12;
inline constexpr int opWaveSelect = 13;
// Chip-wide indices accepted by SndSetPrm: 14, 15 and 17 live in 0xBD, 16 in 0x08.
inline constexpr int prmAmDepth = 14;
inline constexpr int prmVibDepth = 15;
inline constexpr int prmNoteSel = 16;
inline constexpr int prmPercussion = 17;

using OperatorSet = std::array<uint8_t, kSlotParams>;

inline constexpr OperatorSet pianoParamsOp0 = {1, 1, 3, 15, 5, 0, 1, 3, 15, 0, 0, 0, 1, 0};
inline constexpr OperatorSet pianoParamsOp1 = {0, 1, 1, 15, 7, 0, 2, 4, 0, 0, 0, 1, 0, 0};
inline constexpr OperatorSet bdOpr0 = {0, 0, 0, 10, 4, 0, 8, 12, 11, 0, 0, 0, 1, 0};
inline constexpr OperatorSet bdOpr1 = {0, 0, 0, 13, 4, 0, 6, 15, 0, 0, 0, 0, 1, 0};
inline constexpr OperatorSet sdOpr = {0, 12, 0, 15, 11, 0, 8, 5, 0, 0, 0, 0, 0, 0};
inline constexpr OperatorSet tomOpr = {0, 4, 0, 15, 11, 0, 7, 5, 0, 0, 0, 0, 0, 0};
inline constexpr OperatorSet cymbOpr = {0, 1, 0, 15, 11, 0, 5, 5, 0, 0, 0, 0, 0, 0};
inline constexpr OperatorSet hhOpr = {0, 1, 0, 15, 11, 0, 7, 5, 0, 0, 0, 0, 0, 0};

}  // namespace fmres::fm
