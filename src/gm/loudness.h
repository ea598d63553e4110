// The loudness rule of the conversion.
//
// General MIDI asks for a level in decibels of 40 log10(x / 127) for each of the note's velocity,
// the channel's volume (CC7) and its expression (CC11), added together: velocity 64 is about 12 dB
// below 127, and so are volume 64 and expression 64.
//
// The driver has one volume per voice, 0-127, which scales the loudness t = 63 - level of every
// slot that is heard (the carrier, and an additively connected modulator) linearly:
// t' = (volume * t + 64) / 128. One level step is 0.75 dB on the chip, so a volume below 127 takes
// 0.75 * t * (1 - volume / 128) dB off a slot whose timbre gives it loudness t. The rule therefore
// looks at the voice's timbre: for an attenuation of A dB it sets
//     volume = 128 * (1 - A / (0.75 * t))
// with t the carrier's loudness, rounded and limited to 1-127 (a note-on needs a volume of at least
// 1; volume 1 is silent). A quiet timbre (small t) leaves less room, and attenuations beyond its
// range end in silence, as they would on the chip.
#pragma once

#include <cstdint>

#include "gm/bank.h"

namespace fmres::gm {

// GM's attenuation in dB (0 = full) for a velocity, channel volume and expression (0-127 each).
double gm_attenuation_db(uint8_t velocity, uint8_t volume, uint8_t expression);

// The driver volume that gives `attenuation_db` to a voice whose heard slot has loudness
// `loudness` (63 - its output level, 0-63).
uint8_t driver_volume(double attenuation_db, int loudness);

// The loudness of the carrier of a timbre (words 13-25 are the carrier's; word 21 its level).
int carrier_loudness(const Timbre& timbre);

}  // namespace fmres::gm
