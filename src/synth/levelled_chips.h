// The emulators whose output is louder than Nuked OPL3's (the reference level), wrapped so that
// they are turned down inside the chip, before they add the channels up and clip to 16 bits.
//
// How the levels were matched: every music lump of the freedoom 1 and 2 WADs (67 songs, melodic
// mode) rendered with `fmres render --gm --tail 0.5` at 44,100 Hz on each emulator, each song's
// peak compared with Nuked's, and the median difference taken (songs that clipped left out):
//   mame  +5.9 dB (spread +3.3 to +7.7; 15 songs clipped)  -> carriers 8 steps of 0.75 dB down
//   ken   +5.2 dB (spread +2.3 to +7.4; 11 songs clipped)  -> channel volume 0.62 (-4.2 dB)
//   woody +0.1 dB (spread -1.2 to +1.4)                    -> left as it is
// The rhythm section (examples/demo.mid, percussive mode) weighs differently. Against Nuked,
// MAME's rhythm voices are about 7.5 dB louder still than its melodic ones, so while rhythm mode
// is on its channels 6 to 8 get their own figure, matched on the demo. Ken's demo peaks only
// +3.3 dB over Nuked's, and its loudest freedoom song (freedoom2 D_DEAD) +3.6 dB: its volume sits
// between the demo and the median, so that the demo stays within 1 dB of the others and D_DEAD
// peaks at -0.4 dBFS, unclipped. Levelled, the loudest song peaks at -3.4 dBFS on MAME, -3.5 on
// Woody, -2.9 on Nuked; no freedoom song clips on any emulator.
#pragma once

#include <memory>

class Copl;

namespace fmres::synth {

inline constexpr int kMameCarrierSteps = 8;
inline constexpr int kMameRhythmCarrierSteps = 18;
inline constexpr float kKenVolume = 0.62F;

// MAME's YM3812 as a single OPL2 (16-bit mono), levelled.
std::unique_ptr<Copl> make_levelled_mame_chip(int rate);
// Ken Silverman's emulator (16-bit mono), levelled. Its channel volumes are process-wide, like the
// rest of its state.
std::unique_ptr<Copl> make_levelled_ken_chip(int rate);

}  // namespace fmres::synth
