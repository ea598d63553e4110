// The "#OPL_II#" General MIDI bank: 175 instrument records of 36 bytes, then 175 names of 32
// bytes. Records 0-127 are the melodic programs, 128-174 the drums for keys 35-81. A record:
//   0  flags (16 bits): 0x0001 fixed pitch, 0x0004 double voice
//   2  fine tune of the second voice, 128 = none, in 1/64 semitone
//   3  fixed note (a MIDI note)
//   4  first voice, 20 second voice, 16 bytes each:
//        modulator 0x20, 0x60, 0x80, 0xE0, key-scale bits (0x40 bits 7-6), output level,
//        feedback/connection (0xC0), carrier 0x20, 0x60, 0x80, 0xE0, key-scale bits,
//        output level, an unused byte, the note offset (signed 16 bits, semitones)
// Multi-byte values are little-endian. Register 0x40 is the key-scale bits' top two bits with the
// output level's low six; other flag bits are not used.
// The note offsets are written for a player whose notes sound an octave above standard MIDI
// pitch: with them as they stand, a sustained A4 on 76 of freedoom's 128 melodic programs sounds
// at 220 Hz (the fundamental of its render), on 10 more an octave lower still. Instruments that
// follow the key therefore take the octave back (pitch_shift +12); fixed-pitch ones (the drums)
// play their fixed note and offset as they stand.
#include <fmt/format.h>

#include <cmath>
#include <cstring>

#include "gm/bank_bytes.h"
#include "gm/bank_file.h"
#include "gm/opl_registers.h"
#include "platform/interface/opl2_register_map.h"

namespace fmres::gm {

namespace {

constexpr char kMagic[] = "#OPL_II#";
constexpr size_t kMagicSize = 8;
constexpr int kInstruments = 175;
constexpr int kMelodic = 128;
constexpr int kFirstDrumKey = 35;
constexpr size_t kRecordSize = 36;
constexpr size_t kNameSize = 32;
constexpr size_t kVoiceSize = 16;
constexpr uint16_t kFlagFixedPitch = 0x0001;
constexpr uint16_t kFlagDoubleVoice = 0x0004;
constexpr int kNoFineTune = 128;
constexpr int kOctaveAboveStandard = 12;

// The 0x40 byte from the record's separate key-scale and output-level bytes.
uint8_t level_byte(uint8_t key_scale, uint8_t output_level) {
  return static_cast<uint8_t>((key_scale & opl2::kKeyScaleLevelMask) |
                              (output_level & opl2::kOutputLevelMask));
}

BankVoice read_voice(std::span<const uint8_t> v) {
  OplVoiceRegisters r;
  r.modulator = {v[0], level_byte(v[4], v[5]), v[1], v[2], v[3]};
  r.feedback_connection = v[6];
  r.carrier = {v[7], level_byte(v[11], v[12]), v[8], v[9], v[10]};
  return {timbre_from_registers(r), static_cast<int16_t>(le16(v, 14))};
}

}  // namespace

Bank read_op2_bank(std::span<const uint8_t> bytes, std::string_view source) {
  const BankBytes in(bytes, source);
  if (bytes.size() < kMagicSize || std::memcmp(bytes.data(), kMagic, kMagicSize) != 0) {
    in.fail("not an OPL2 General MIDI bank (it does not begin with \"#OPL_II#\")");
  }
  Bank bank;
  bank.source = fmt::format("{} (OPL2 General MIDI bank)", source);
  auto instrument = [&](int i) -> Instrument& {
    return i < kMelodic ? bank.melodic[i] : bank.percussion[kFirstDrumKey + i - kMelodic];
  };
  for (int i = 0; i < kInstruments; ++i) {
    const size_t at = kMagicSize + static_cast<size_t>(i) * kRecordSize;
    const auto record = in.take(at, kRecordSize, fmt::format("instrument record {}", i));
    Instrument& ins = instrument(i);
    const uint16_t flags = le16(record, 0);
    ins.present = true;
    ins.fixed_pitch = (flags & kFlagFixedPitch) != 0;
    ins.double_voice = (flags & kFlagDoubleVoice) != 0;
    ins.detune_cents = static_cast<int16_t>(std::lround((record[2] - kNoFineTune) * 100.0 / 64.0));
    ins.fixed_note = record[3];
    ins.pitch_shift = static_cast<int16_t>(ins.fixed_pitch ? 0 : kOctaveAboveStandard);
    ins.voices[0] = read_voice(record.subspan(4, kVoiceSize));
    ins.voices[1] = read_voice(record.subspan(4 + kVoiceSize, kVoiceSize));
  }
  const size_t names = kMagicSize + kInstruments * kRecordSize;
  for (int i = 0; i < kInstruments; ++i) {
    instrument(i).name = text_field(in.take(names + static_cast<size_t>(i) * kNameSize, kNameSize,
                                            fmt::format("the name of instrument {}", i)));
  }
  return bank;
}

}  // namespace fmres::gm
