// Loads a timbre into a voice through the resident driver's function 11, as a client does, and
// reads back what the emulated chip then holds for that voice.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <ostream>

#include "gm/bank.h"
#include "gm/opl_registers.h"
#include "host/client.h"
#include "host/machine.h"
#include "service_api/service_calls.h"

namespace fmres::testing {

// What the chip holds for melodic voice `voice` (0-8): its two slots' registers and 0xC0 + voice.
inline gm::OplVoiceRegisters voice_image(host::Machine& machine, int voice) {
  const auto& chip = machine.pc().opl();
  const int modulator = voice / 3 * 8 + voice % 3;  // register offset of the voice's first slot
  auto op = [&](int offset) {
    return gm::OplOperatorRegisters{chip.register_value(static_cast<uint8_t>(0x20 + offset)),
                                    chip.register_value(static_cast<uint8_t>(0x40 + offset)),
                                    chip.register_value(static_cast<uint8_t>(0x60 + offset)),
                                    chip.register_value(static_cast<uint8_t>(0x80 + offset)),
                                    chip.register_value(static_cast<uint8_t>(0xE0 + offset))};
  };
  return {op(modulator), op(modulator + 3),
          chip.register_value(static_cast<uint8_t>(0xC0 + voice))};
}

class DriverImage {
 public:
  DriverImage() {
    machine_.client().call({.ah = service::function_number(service::ServiceFunction::kResetCard)});
  }  // reset: melodic mode, volumes 127

  // The registers of melodic voice `voice` (0-8) after loading `timbre` into it.
  gm::OplVoiceRegisters load(const gm::Timbre& timbre, int voice) {
    std::array<uint8_t, 56> bytes{};
    for (size_t w = 0; w < timbre.size(); ++w) {
      bytes[2 * w] = static_cast<uint8_t>(timbre[w]);
      bytes[2 * w + 1] = static_cast<uint8_t>(timbre[w] >> 8);
    }
    host::Client& client = machine_.client();
    const platform::FarPtr at = client.free_area();
    client.write(at, bytes);
    client.call({.ah = service::function_number(service::ServiceFunction::kLoadTimbre),
                 .bx = at.seg,
                 .cx = static_cast<uint16_t>(voice + 1),
                 .dx = at.off});
    return voice_image(machine_, voice);
  }

 private:
  host::Machine machine_;
};

// A bank's bytes as an OPL2 holds them after the driver wrote them (see opl_registers.h).
inline gm::OplVoiceRegisters as_opl2_holds(gm::OplVoiceRegisters r) {
  r.modulator.waveform &= gm::kWaveformBits;
  r.carrier.waveform &= gm::kWaveformBits;
  r.feedback_connection &= gm::kFeedbackConnectionBits;
  return r;
}

}  // namespace fmres::testing

namespace fmres::gm {
// Failure messages show the register bytes.
inline void PrintTo(const OplVoiceRegisters& r, std::ostream* os) {
  auto op = [&](const OplOperatorRegisters& o) {
    *os << fmt::format("20:{:02X} 40:{:02X} 60:{:02X} 80:{:02X} E0:{:02X}",
                       o.tremolo_vibrato_sustain_ksr_multiple, o.key_scale_output_level,
                       o.attack_decay, o.sustain_release, o.waveform);
  };
  *os << "{modulator ";
  op(r.modulator);
  *os << ", carrier ";
  op(r.carrier);
  *os << fmt::format(", C0:{:02X}}}", r.feedback_connection);
}
}  // namespace fmres::gm
