// The resident program: installs the service interrupt 0x65, stays resident, and decodes each
// client call into the FM driver, the sequencer, or the few words this program owns (the result
// address, the loop flag and the mute switch).
//
// A service call runs on the client's stack with hardware interrupts disabled throughout; it gives
// back every register and flag exactly as the client had them. The only answers are single bytes
// written to the result address that function 6 registered.
#pragma once

#include <array>
#include <cstdint>

#include "fm/fmcard.h"
#include "fm/outchip.h"
#include "platform/interface/dos_platform.h"
#include "platform/interface/far_ptr.h"
#include "platform/interface/program_image.h"
#include "sequencer/midi_play.h"
#include "service/data_layout.h"
#include "service/service_api.h"
#include "timer/timer_service.h"

namespace fmres::service {

class ResidentDriver {
 public:
  explicit ResidentDriver(platform::DosPlatform& pc);
  ResidentDriver(const ResidentDriver&) = delete;
  ResidentDriver& operator=(const ResidentDriver&) = delete;

  // The program as the loader places it (sizes and initialised data of data_layout.h).
  static platform::ProgramImage image();

  // The program's entry, run by the loader with CS, DS = SS and ES = PSP set: defines the
  // routines, hooks interrupt 0x65 and stays resident (exit code 0). The vector found there
  // before is not kept: the driver cannot be removed.
  void main();

  // The service interrupt's handler, as the machine enters it through vector 0x65.
  void handle();

  // Mute switch: 0 mutes (every voice to volume 0 and released), anything else restores the
  // volumes the sequencer recorded. Notes released by a mute are not started again.
  void Volume_OnOff(int16_t flag);

  // --- State, for inspection -------------------------------------------------------------------
  uint8_t selezione() const { return selezione_; }
  uint16_t Segm() const { return Segm_; }
  uint16_t Info() const { return Info_; }
  uint16_t Ofst() const { return Ofst_; }
  platform::FarPtr risultato() const { return risultato_; }
  int16_t volume_flag() const { return volume_flag_; }
  // Where timbro lives (DS:kTimbroOffset); valid once main has run.
  platform::FarPtr timbro() const { return {data_segment_, layout::kTimbroOffset}; }
  platform::FarPtr handle_address() const { return {code_segment_, layout::kHandleOffset}; }
  uint16_t code_segment() const { return code_segment_; }
  uint16_t data_segment() const { return data_segment_; }

  fm::Outchip& outchip() { return outchip_; }
  fm::FmCard& fm() { return fmcard_; }
  const fm::FmCard& fm() const { return fmcard_; }
  timer::TimerService& timer() { return timer_; }
  sequencer::MidiPlay& midi() { return midi_; }
  const sequencer::MidiPlay& midi() const { return midi_; }

 private:
  // Step 4 of a call: perform function `selezione` with the stored arguments.
  void dispatch();
  // Functions 0 and 3 answer with one byte; with no result address registered there is nowhere
  // to put it (0000:0000 is the interrupt vector table), so nothing is written.
  void write_result(uint8_t value);
  // Function 11: the 56 bytes at Segm:Ofst into timbro, then the voice's timbre from there.
  void load_timbre();

  // The caller's stack, as a compiled interrupt routine uses it to save what it changes.
  void push(uint16_t value);
  uint16_t pop();

  platform::DosPlatform& pc_;

  // State of the service interface.
  uint8_t selezione_ = 0;
  uint16_t Segm_ = 0;
  uint16_t Info_ = 0;
  uint16_t Ofst_ = 0;
  platform::FarPtr risultato_{};
  int16_t volume_flag_ = 1;

  uint16_t code_segment_ = 0;
  uint16_t data_segment_ = 0;

  fm::Outchip outchip_;
  fm::FmCard fmcard_;
  timer::TimerService timer_;
  sequencer::MidiPlay midi_;
};

}  // namespace fmres::service
