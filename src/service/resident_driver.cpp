// Construction, the program image and the resident entry point.
#include "service/resident_driver.h"

namespace fmres::service {

// The callback given to timer_ reaches midi_, which is constructed after it, so it must not run
// before construction ends. midi_ keeps working with this object's own volume_flag_.
ResidentDriver::ResidentDriver(platform::DosPlatform& pc)
    : pc_(pc),
      outchip_(pc),
      fmcard_(outchip_),
      timer_(
          pc, [this] { return midi_.TIMEOUT(); }, layout::kTimerStackEnd),
      midi_(pc, fmcard_, timer_, volume_flag_) {}

platform::ProgramImage ResidentDriver::image() {
  platform::ProgramImage image;
  image.code_bytes = layout::kCodeBytes;
  image.initialised_data.assign(layout::kInitialisedDataBytes, 0);
  for (uint16_t i = 0; i < layout::kTimerStackBytes; ++i) {
    image.initialised_data[layout::kTimerStackOffset + i] = layout::kTimerStackFill;
  }
  image.zeroed_data_bytes = layout::kZeroedDataBytes;
  image.stack_bytes = layout::kStartupStackBytes;
  return image;
}

void ResidentDriver::main() {
  const platform::Registers& regs = pc_.cpu();
  code_segment_ = regs.cs;
  data_segment_ = regs.ds;

  // The segments must be stored first, since handle_address() is built from code_segment_. The
  // vector is set only once the routine behind it exists.
  pc_.define_routine(handle_address(), [this] { handle(); });
  timer_.define_routines({code_segment_, layout::kClkIntOffset});
  pc_.set_vector(kServiceInterrupt, handle_address());

  // Keep everything from the PSP up to the paragraph holding the stack pointer, and 50 more.
  const platform::Registers& now = pc_.cpu();
  const uint16_t psp = now.es;
  // With SS 0x190 paragraphs above the PSP and SP = 0x0A40, this gives 0x190 + 0xA4 + 0x32 = 0x266
  // paragraphs.
  const auto paragraphs =
      static_cast<uint16_t>(now.ss + now.sp / 16 - psp + layout::kResidentSlackParagraphs);
  pc_.stay_resident(0, paragraphs);
}

}  // namespace fmres::service
