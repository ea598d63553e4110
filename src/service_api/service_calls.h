// The service interrupt as its clients see it: the interrupt number, the function numbers (AH)
// and the bytes the driver writes to the registered result address. Clients (the player, the
// script runner, live play, tests, fuzz targets, DOS programs) name functions through this header
// only; the handler decodes them with the same names.
#pragma once

#include <cstdint>

namespace fmres::service {

inline constexpr uint8_t kServiceInterrupt = 0x65;
inline constexpr uint16_t kCardIoBase = 0x388;  // function 0 always tests and resets the card there

// AH of a service call. BX, CX and DX carry the arguments; every register comes back unchanged.
enum class ServiceFunction : uint8_t {
  kResetCard = 0,          // result: kCardPresent or kCardAbsent
  kInstallTimer = 1,       //
  kPlayFile = 2,           // BX:DX the Standard MIDI File in the client's memory
  kQueryPlaying = 3,       // result: kPlaying or kStopped
  kStopPlaying = 4,        //
  kRemoveTimer = 5,        //
  kSetResultAddress = 6,   // BX:DX the result byte (0000:0000: none)
  kSetMode = 7,            // DX 0 melodic, else percussive
  kWaveSelect = 8,         // DX 0 off, else on
  kPitchBendRange = 9,     // DX semitones (clamped to 1-12)
  kGlobalParameters = 10,  // BX tremolo depth, CX vibrato depth, DX note select
  kLoadTimbre = 11,        // CX voice (from 1), BX:DX the 28-word timbre array
  kVoiceVolume = 12,       // BX voice, DX volume (clamped to 127)
  kVoicePitchBend = 13,    // BX voice, DX bend (0x2000 none, clamped to 0x3FFF)
  kNoteOn = 14,            // BX voice, DX MIDI note
  kNoteOff = 15,           // BX voice
  kToggleMute = 16,        //
  kLooping = 17,           // BX 0 off, else on
};
inline constexpr uint8_t kLastFunction = 17;  // AH above this does nothing

constexpr uint8_t function_number(ServiceFunction function) {
  return static_cast<uint8_t>(function);
}

// Result bytes.
inline constexpr uint8_t kCardAbsent = 0;
inline constexpr uint8_t kCardPresent = 1;
inline constexpr uint8_t kStopped = 0;
inline constexpr uint8_t kPlaying = 1;

}  // namespace fmres::service
