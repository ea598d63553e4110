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

#include "fm/chip_port.h"
#include "fm/fm_driver.h"
#include "platform/interface/dos_platform.h"
#include "platform/interface/far_ptr.h"
#include "platform/interface/program_image.h"
#include "sequencer/sequencer.h"
#include "service/data_layout.h"
#include "service_api/service_calls.h"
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
  void handle_service_call();

  // Mute switch: 0 mutes (every voice to volume 0 and released), anything else restores the
  // volumes the sequencer recorded. Notes released by a mute are not started again.
  void set_volume_enabled(int16_t enabled);

  // --- State, for inspection -------------------------------------------------------------------
  // The last call's AH, BX, CX and DX, recorded before it is decoded (also for an AH that names no
  // function). What BX, CX and DX mean depends on the function (service_api/service_calls.h).
  uint8_t call_function() const { return call_function_; }
  uint16_t call_bx() const { return call_bx_; }
  uint16_t call_cx() const { return call_cx_; }
  uint16_t call_dx() const { return call_dx_; }
  platform::FarPtr result_address() const { return result_address_; }
  int16_t volume_enabled() const { return volume_enabled_; }
  // Where function 11 stages a timbre (DS:kTimbreStagingOffset); valid once main has run.
  platform::FarPtr timbre_staging() const { return {data_segment_, layout::kTimbreStagingOffset}; }
  platform::FarPtr service_handler_address() const {
    return {code_segment_, layout::kServiceHandlerOffset};
  }
  uint16_t code_segment() const { return code_segment_; }
  uint16_t data_segment() const { return data_segment_; }

  fm::ChipPort& chip_port() { return chip_port_; }
  fm::FmCard& fm() { return fm_; }
  const fm::FmCard& fm() const { return fm_; }
  timer::TimerService& timer() { return timer_; }
  sequencer::Sequencer& midi() { return sequencer_; }
  const sequencer::Sequencer& midi() const { return sequencer_; }

 private:
  // Performs the recorded call's function with its recorded arguments.
  void dispatch();
  // Functions 0 and 3 answer with one byte; with no result address registered there is nowhere
  // to put it (0000:0000 is the interrupt vector table), so nothing is written.
  void write_result(uint8_t value);
  // Function 11: the 56 bytes at BX:DX into the staging copy, then voice CX's timbre from there.
  void load_timbre();

  // The caller's stack, as a compiled interrupt routine uses it to save what it changes.
  void push(uint16_t value);
  uint16_t pop();

  platform::DosPlatform& pc_;

  // State of the service interface (see the accessors).
  uint8_t call_function_ = 0;
  uint16_t call_bx_ = 0;
  uint16_t call_cx_ = 0;
  uint16_t call_dx_ = 0;
  platform::FarPtr result_address_{};
  int16_t volume_enabled_ = 1;

  uint16_t code_segment_ = 0;
  uint16_t data_segment_ = 0;

  fm::ChipPort chip_port_;
  fm::FmCard fm_;
  timer::TimerService timer_;
  sequencer::Sequencer sequencer_;
};

}  // namespace fmres::service
