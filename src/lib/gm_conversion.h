// A General MIDI file converted for the driver, as `fmres convert` and `render --gm` convert it:
// the same checks of the source, the same bank, the same song limit on the result. Shared by a
// machine's fmres_load_gm_song and the handle-less fmres_convert_gm.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lib/session.h"

namespace fmres::lib {

// The converted Standard MIDI File. Throws LibError: FMRES_ERR_BAD_BANK when the bank cannot be
// read, FMRES_ERR_BAD_SONG when the file cannot be converted or the result is past the limit.
std::vector<uint8_t> convert_gm(std::span<const uint8_t> bytes, const GmSettings& gm);

}  // namespace fmres::lib
