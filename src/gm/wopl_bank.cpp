// WOPL banks of the OPL bank-editing tools, versions 1-3. Header (19 bytes): "WOPL3-BANK\0",
// version (16 bits, little-endian), melodic and percussion bank counts (16 bits, big-endian),
// global flags (deep tremolo 0x01, deep vibrato 0x02), volume model. From version 2 on, 34 bytes
// of name and bank number per melodic, then per percussion bank. Then 128 instruments per
// melodic bank, then 128 per percussion bank, 62 bytes each (66 from version 3):
//   0  name (32 bytes)
//  32  note offsets of the first and second voice (signed 16 bits, big-endian, semitones)
//  36  velocity offset, second voice detune (signed, 1/64 semitone), percussion key
//  39  flags: 0x01 four operators, 0x02 two voices (each of two operators), 0x04 blank slot
//  40  feedback/connection (0xC0) of the first and second voice
//  42  four operators of 5 bytes (0x20, 0x40, 0x60, 0x80, 0xE0), carrier first: first voice's
//      carrier, its modulator, second voice's carrier, its modulator
//  62  (version 3) key-on and key-off delays in ms (16 bits each, big-endian)
// fmres takes the first melodic and the first percussion bank.
#include <fmt/format.h>

#include <cmath>

#include "gm/bank_bytes.h"
#include "gm/bank_file.h"
#include "gm/opl_registers.h"

namespace fmres::gm {

namespace {

constexpr size_t kHeaderSize = 19;
constexpr size_t kBankMetaSize = 34;
constexpr int kLatestVersion = 3;
constexpr uint8_t kFlagFourOperators = 0x01;
constexpr uint8_t kFlagTwoVoices = 0x02;
constexpr uint8_t kFlagBlank = 0x04;
constexpr uint8_t kDeepTremolo = 0x01;
constexpr uint8_t kDeepVibrato = 0x02;

OplOperatorRegisters read_operator(std::span<const uint8_t> op) {
  return {op[0], op[1], op[2], op[3], op[4]};
}

BankVoice read_voice(std::span<const uint8_t> ins, int voice) {
  OplVoiceRegisters r;
  const size_t ops = 42 + static_cast<size_t>(voice) * 10;
  r.carrier = read_operator(ins.subspan(ops, 5));
  r.modulator = read_operator(ins.subspan(ops + 5, 5));
  r.feedback_connection = ins[40 + static_cast<size_t>(voice)];
  return {timbre_from_registers(r), static_cast<int16_t>(be16(ins, 32 + 2 * voice))};
}

}  // namespace

Bank read_wopl_bank(std::span<const uint8_t> bytes, std::string_view source) {
  const BankBytes in(bytes, source);
  const auto header = in.take(0, kHeaderSize, "the WOPL header");
  if (std::string_view(reinterpret_cast<const char*>(header.data()), 11) !=
      std::string_view("WOPL3-BANK\0", 11)) {
    in.fail("not a WOPL bank (it does not begin with \"WOPL3-BANK\")");
  }
  const int version = le16(header, 11);
  if (version < 1 || version > kLatestVersion) {
    in.fail(fmt::format("WOPL version {} is not supported (fmres reads versions 1 to {})", version,
                        kLatestVersion));
  }
  const size_t melodic_banks = be16(header, 13);
  const size_t percussion_banks = be16(header, 15);
  const uint8_t global_flags = header[17];
  const size_t record_size = version >= 3 ? 66 : 62;

  Bank bank;
  bank.source = fmt::format("{} (WOPL bank, version {})", source, version);
  if (global_flags & (kDeepTremolo | kDeepVibrato)) {
    bank.warnings.push_back(
        "the bank asks for the deep tremolo or vibrato depth, which a song cannot set; the "
        "driver's normal depths apply");
  }
  size_t at = kHeaderSize + (version >= 2 ? (melodic_banks + percussion_banks) * kBankMetaSize : 0);
  in.take(kHeaderSize, at - kHeaderSize, "the WOPL bank names");
  int four_operator = 0;
  for (int set = 0; set < 2; ++set) {
    const size_t banks = set == 0 ? melodic_banks : percussion_banks;
    const char* kind = set == 0 ? "melodic" : "percussion";
    for (size_t b = 0; b < banks; ++b) {
      for (int i = 0; i < 128; ++i, at += record_size) {
        const auto record =
            in.take(at, record_size, fmt::format("{} instrument {} of bank {}", kind, i, b));
        if (b != 0) continue;  // only the first bank of each kind is used
        const uint8_t flags = record[39];
        if (flags & kFlagBlank) continue;
        Instrument& ins = set == 0 ? bank.melodic[i] : bank.percussion[i];
        ins.present = true;
        ins.name = text_field(record.subspan(0, 32));
        ins.voices[0] = read_voice(record, 0);
        ins.voices[1] = read_voice(record, 1);
        ins.double_voice = (flags & kFlagTwoVoices) != 0;
        ins.detune_cents =
            static_cast<int16_t>(std::lround(static_cast<int8_t>(record[37]) * 100.0 / 64.0));
        if (set == 1 && record[38] != 0) {
          ins.fixed_pitch = true;
          ins.fixed_note = record[38] & 0x7F;
        }
        if ((flags & kFlagFourOperators) && !ins.double_voice) ++four_operator;
      }
    }
  }
  if (four_operator > 0) {
    bank.warnings.push_back(fmt::format(
        "{} instrument(s) use four chained operators, which an OPL2 lacks; they play their "
        "first operator pair only",
        four_operator));
  }
  return bank;
}

}  // namespace fmres::gm
