// The resident driver's limits, as its clients must know them: how many voices each mode has,
// the ranges of volume, bend and bend range, the sequencer's track limit and the size of a timbre.
// Code inside and outside the driver names these numbers only through this header.
#pragma once

#include <cstdint>

namespace fmres::limits {

// Voices: melodic mode has one per chip channel; percussive mode adds the drums as voices 6-10.
inline constexpr int kMelodicVoices = 9;
inline constexpr int kPercussiveVoices = 11;
inline constexpr int kFirstDrumVoice = 6;  // bass drum; then snare drum, tom-tom, cymbal, hi-hat
// MIDI channels 0-10 drive voices 0-10 one to one when the sequencer plays a file.
inline constexpr int kSequencerVoices = kPercussiveVoices;

inline constexpr uint16_t kMaxVolume = 127;
inline constexpr uint16_t kNoPitchBend = 0x2000;
inline constexpr uint16_t kMaxPitchBend = 0x3FFF;
// Semitones of a full bend.
inline constexpr uint16_t kMinPitchBendRange = 1;
inline constexpr uint16_t kMaxPitchBendRange = 12;

// Tracks set up from one file; a header that announces more plays only the first ones.
inline constexpr uint16_t kMaxTracks = 64;

// A timbre array (function 11, the card's own MIDI event): two slots' 13 parameters, then their
// two wave selects.
inline constexpr int kTimbreWords = 28;
inline constexpr int kTimbreBytes = 2 * kTimbreWords;

}  // namespace fmres::limits
