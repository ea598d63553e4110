// Files that hold one instrument, which every melodic program then plays: SBI instruments and
// the driver's own timbre array.
#include <fmt/format.h>

#include "fm/operator_parameters.h"
#include "gm/bank_bytes.h"
#include "gm/bank_file.h"
#include "gm/opl_registers.h"
#include "service_api/driver_limits.h"

namespace fmres::gm {

namespace {

Bank every_program(const Instrument& ins, std::string source) {
  Bank bank;
  bank.source = std::move(source);
  bank.melodic.fill(ins);
  return bank;
}

// The largest value of each of the 13 operator parameters, in parameter order.
constexpr std::array<uint16_t, fm::kTimbreParameters> kParamMax = {3,  15, 7, 15, 15, 1, 15,
                                                                   15, 63, 1, 1,  1,  1};
constexpr std::array<const char*, fm::kTimbreParameters> kParamNames = {
    "key scale level", "frequency multiple", "feedback",     "attack rate",  "sustain level",
    "sustain hold",    "decay rate",         "release rate", "output level", "tremolo",
    "vibrato",         "rate scaling",       "connection"};

}  // namespace

// "SBI\x1A", a 32-byte name, then the register bytes modulator/carrier 0x20, 0x40, 0x60, 0x80,
// 0xE0, and 0xC0; what follows (percussion use, transpose) is not used.
Bank read_sbi_instrument(std::span<const uint8_t> bytes, std::string_view source) {
  const BankBytes in(bytes, source);
  const auto magic = in.take(0, 4, "the SBI header");
  if (magic[0] != 'S' || magic[1] != 'B' || magic[2] != 'I' || magic[3] != 0x1A) {
    in.fail("not an SBI instrument (it does not begin with \"SBI\" and 0x1A)");
  }
  const auto name = in.take(4, 32, "the SBI instrument name");
  const auto r = in.take(36, 11, "the SBI register bytes");
  OplVoiceRegisters regs;
  regs.modulator = {r[0], r[2], r[4], r[6], r[8]};
  regs.carrier = {r[1], r[3], r[5], r[7], r[9]};
  regs.feedback_connection = r[10];
  Instrument ins;
  ins.present = true;
  ins.name = text_field(name);
  ins.voices[0].timbre = timbre_from_registers(regs);
  return every_program(ins, fmt::format("{} (SBI instrument)", source));
}

// 28 little-endian words exactly as function 11 takes them. Values outside a parameter's range
// would spill into the neighbouring bits of the register, so a file holding one is refused.
Bank read_timbre_file(std::span<const uint8_t> bytes, std::string_view source) {
  const BankBytes in(bytes, source);
  if (bytes.size() != limits::kTimbreBytes) {
    in.fail(fmt::format("a timbre array file holds 56 bytes (28 words); this one has {}",
                        bytes.size()));
  }
  Instrument ins;
  ins.present = true;
  for (size_t w = 0; w < ins.voices[0].timbre.size(); ++w) {
    const uint16_t value = le16(bytes, 2 * w);
    const bool wave = w >= 2 * fm::kTimbreParameters;
    const size_t param = w % fm::kTimbreParameters;
    const uint16_t max = wave ? 3 : kParamMax[param];
    if (value > max) {
      in.fail(fmt::format("word {} ({} of the {} slot) is {}; the driver takes 0 to {}", w,
                          wave ? "wave select" : kParamNames[param],
                          (wave ? w == 26 : w < fm::kTimbreParameters) ? "first" : "second", value,
                          max));
    }
    ins.voices[0].timbre[w] = value;
  }
  return every_program(ins, fmt::format("{} (timbre array)", source));
}

}  // namespace fmres::gm
