/*
 * Checks a MIDI file, loads the bank, converts the file with it and holds the result to the
 * driver's size limit. Failures the caller can act on become LibError with a bank or song status;
 * others pass through unchanged.
 */
#include "lib/gm_conversion.h"

#include <memory>
#include <string>

#include "gm/bank.h"
#include "gm/conversion_bank.h"
#include "gm/converter.h"
#include "midi/midi_info.h"

namespace fmres::lib {

std::vector<uint8_t> convert_gm(std::span<const uint8_t> bytes, const GmSettings& gm) {
  const midi::MidiInfo source = midi::inspect_midi(bytes);
  if (!source.playable()) throw LibError(FMRES_ERR_BAD_SONG, source.errors.front());
  std::unique_ptr<gm::ConversionBank> bank;
  try {
    bank = gm::load_conversion_bank(gm.bank_path);
  } catch (const gm::BankError& e) {
    throw LibError(FMRES_ERR_BAD_BANK, e.what());
  }
  gm::Conversion c;
  try {
    c = gm::convert_general_midi(bytes, bank->bank, bank->lengths,
                                 gm::ConvertOptions{.percussive = gm.percussive});
  } catch (const gm::ConvertError& e) {
    throw LibError(FMRES_ERR_BAD_SONG, e.what());
  }
  if (c.file.size() > midi::kMidiMaxSongBytes) {
    throw LibError(FMRES_ERR_BAD_SONG, "the conversion is " + std::to_string(c.file.size()) +
                                           " bytes, more than the driver's song limit of " +
                                           std::to_string(midi::kMidiMaxSongBytes) + " bytes");
  }
  // A member of a local is not moved implicitly on return, so without the move the whole file
  // would be copied.
  return std::move(c.file);
}

}  // namespace fmres::lib
