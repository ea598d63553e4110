// The card's own MIDI event, as files made for the driver carry it: a sequencer-specific meta
// event (FF 7F) whose data opens with the card maker's manufacturer ID, then a 16-bit code
// (high byte first) and the code's data. The sequencer acts on it; the inspector counts it; the
// General MIDI converter writes it.
#pragma once

#include <array>
#include <cstdint>

namespace fmres::card_events {

inline constexpr std::array<uint8_t, 3> kMakerId = {0x00, 0x00, 0x3F};
inline constexpr int16_t kCodeTimbre = 1;      // voice, then a 28-word timbre array
inline constexpr int16_t kCodeMode = 2;        // 0 melodic, else percussive
inline constexpr int16_t kCodePitchRange = 3;  // semitones of a full bend

}  // namespace fmres::card_events
