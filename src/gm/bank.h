// The instrument bank of the General MIDI conversion: every instrument as the driver's timbre
// arrays, whatever file format it was read from (see the readers in src/formats/).
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "service_api/driver_limits.h"

namespace fmres::gm {

// The driver's timbre array, exactly as function 11 and the file's timbre event (code 1) take it:
// words 0-12 the first slot's (modulator's) operator parameters, 13-25 the second slot's
// (carrier's), 26 and 27 their wave selects.
using Timbre = std::array<uint16_t, limits::kTimbreWords>;

struct BankVoice {
  Timbre timbre{};
  int16_t note_offset = 0;  // semitones added to the key before it is played
};

struct Instrument {
  std::string name;      // may be empty
  bool present = false;  // the bank defines this slot
  std::array<BankVoice, 2> voices{};
  bool double_voice = false;  // voices[1] sounds together with voices[0]
  // Pitch of voices[1] relative to voices[0], in cents (from the fine tune).
  int16_t detune_cents = 0;
  bool fixed_pitch = false;  // always plays fixed_note, whatever the key
  uint8_t fixed_note = 0;    // a MIDI note number
  // Semitones the bank's format adds to every note offset so that the instrument sounds at the
  // GM note's pitch on the driver (which plays MIDI notes at standard pitch). OP2 banks are
  // written for a player whose notes sound an octave above standard pitch, so their instruments
  // that follow the key take +12; fixed-pitch instruments and other formats take 0.
  int16_t pitch_shift = 0;
};

// The driver's frequency tables hold MIDI notes 12-107; notes outside move by octaves into them.
inline constexpr int kLowestDriverNote = 12, kHighestDriverNote = 107;
inline int within_driver_range(int note) {
  while (note < kLowestDriverNote) note += 12;
  while (note > kHighestDriverNote) note -= 12;
  return note;
}

// The MIDI note that voice `voice` of `instrument` plays on the driver for source key `key`.
inline int played_note(const Instrument& instrument, int voice, int key) {
  return within_driver_range((instrument.fixed_pitch ? instrument.fixed_note : key) +
                             instrument.voices[static_cast<size_t>(voice)].note_offset +
                             instrument.pitch_shift);
}

// How long an instrument keeps sounding, measured on the emulated chip (see sound_length.h).
struct SoundLength {
  // From key-on until it falls silent while the key is held (UINT32_MAX: it sustains).
  uint32_t held_ms = 0;
  uint32_t release_ms = 0;  // from key-off (after a long hold) until it falls silent
  // From key-on until it has sounded: its level has come within 6 dB of the loudest point of its
  // attack. A key-off sooner would end the note before it is heard.
  uint32_t sounded_ms = 0;
  // An instrument that never sounds (a carrier at full attenuation, an attack rate of 0).
  bool silent() const { return held_ms == 0; }
};

struct Bank {
  std::string source;                        // file name and format, for messages
  std::array<Instrument, 128> melodic{};     // by GM program number
  std::array<Instrument, 128> percussion{};  // by MIDI key on channel 10 (OP2 fills 35-81)
  // What the bank asks for that the driver cannot play, one sentence each, for the user.
  std::vector<std::string> warnings;
};

// A bank file that cannot be read: the message says what is wrong and where, e.g.
// "bank.op2: record 17 is truncated (byte 648 of 6300)". The command line exits with status 2.
class BankError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace fmres::gm
