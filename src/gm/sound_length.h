// How long each instrument of a bank keeps sounding, measured on the emulated chip.
#pragma once

#include <array>

#include "gm/bank.h"

namespace fmres::gm {

using SoundLengths = std::array<SoundLength, 128>;

struct BankSoundLengths {
  SoundLengths melodic{};     // by GM program number
  SoundLengths percussion{};  // by MIDI key on channel 10
};

// Measures every present instrument of the bank once (absent ones stay 0).
BankSoundLengths measure_sound_lengths(const Bank& bank);

}  // namespace fmres::gm
