// Construction, the program image and the resident entry point.
#include "service/resident_driver.h"

namespace fmres::service {

// Members are built in header order, so the sequencer receives a finished driver and timer. The
// callback names sequencer_ before it is built, so it must not run during construction.
ResidentDriver::ResidentDriver(platform::DosPlatform& pc)
    : pc_(pc),
      chip_port_(pc),
      fm_(chip_port_),
      timer_(
          pc, [this] { return sequencer_.on_timer(); }, layout::kTimerStackEnd),
      sequencer_(pc, fm_, timer_, volume_enabled_) {}

platform::ProgramImage ResidentDriver::image() {
  platform::ProgramImage image;
  image.code_bytes = layout::kCodeBytes;
  // The data ends at kTimerStackEnd, the same offset the constructor hands to the timer.
  image.initialised_data.assign(layout::kInitialisedDataBytes, 0);
  for (uint16_t i = 0; i < layout::kTimerStackBytes; ++i) {
    image.initialised_data[layout::kTimerStackOffset + i] = layout::kTimerStackFill;
  }
  image.zeroed_data_bytes = layout::kZeroedDataBytes;
  image.stack_bytes = layout::kStartupStackBytes;
  return image;
}

void ResidentDriver::main() {
  const platform::Registers& regs = pc_.registers();
  code_segment_ = regs.cs;
  data_segment_ = regs.ds;

  // Both routine addresses use code_segment_, so it is stored first; the vector is set once its
  // routine is defined.
  pc_.define_routine(service_handler_address(), [this] { handle_service_call(); });
  timer_.define_routines({code_segment_, layout::kTimerHandlerOffset});
  pc_.set_vector(kServiceInterrupt, service_handler_address());

  // Keep everything from the PSP up to the paragraph holding the stack pointer, and 50 more.
  const platform::Registers& now = pc_.registers();
  // ES must still hold the PSP here. With SS 400 paragraphs above it and SP at 0A40, 400 + 164 +
  // 50 = 614 paragraphs stay.
  const uint16_t psp = now.es;
  const auto paragraphs =
      static_cast<uint16_t>(now.ss + now.sp / 16 - psp + layout::kResidentSlackParagraphs);
  pc_.stay_resident(0, paragraphs);
}

}  // namespace fmres::service
