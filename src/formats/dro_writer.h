// Exports a run's OPL2 register writes as a DOSBox raw OPL capture, version 2.0 (hardware: one
// OPL2), which DOSBox-oriented tools and many chip-music players read.
//
// Time in a DRO counts whole milliseconds. Each write is placed at the millisecond of its own
// master clock, floor(t * 1000 / 14318180), and the delays between writes are differences of
// those indices, so the rounding never adds up: every write is within one millisecond of its
// true time.
//
// Registers are written through a code map of at most 128 entries (codes 0x00-0x7F, in the order
// the registers are first written). Readers test the two delay codes before the map, so they must
// be codes the map does not use: with up to 126 registers they are the two codes after the map;
// with 127 or 128 they are 0x80 and 0x81 (codes with bit 7 set would address a second chip, which
// an OPL2 capture never has). A run that writes more than 128 distinct registers (only possible
// when registers the YM3812 does not have are written) loses its writes to those absent
// registers, which change nothing on the chip; dropped_writes() counts them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "formats/export_clock.h"
#include "formats/output_target.h"
#include "platform/devices/clock.h"
#include "platform/devices/machine_observer.h"

namespace fmres::formats {

// Whether the YM3812 has register `reg` (test, timers, control, CSM/keyboard split, the 18
// operators' five banks, the 9 channels' three banks and the rhythm register).
bool ym3812_has_register(uint8_t reg);

class DroWriter final : public platform::MachineObserver {
 public:
  static constexpr size_t kMaxCodes = 128;

  // The millisecond index of master clock `at`: floor(at * 1000 / 14318180), exact.
  static uint64_t millisecond_index(platform::Ticks at);

  // Opens `target` at once (formats/output_target.h; throws std::runtime_error naming it).
  explicit DroWriter(std::filesystem::path target);

  // Writes must come in clock order (std::logic_error otherwise, naming both clocks).
  void on_opl_write(platform::Ticks at, uint8_t reg, uint8_t value) override;
  // The song ends at `at`: the file's length runs to there.
  void on_finish(platform::Ticks at) override;

  // The complete file as commit() writes it. Throws std::runtime_error when the song is too long
  // for the format's 32-bit length or pair count.
  std::vector<uint8_t> build() const;
  // Writes build() to the target. Throws std::runtime_error naming the file on failure,
  // std::logic_error when already committed.
  void commit();

  const std::filesystem::path& target() const { return file_.target(); }
  // Standard output or a device: written in place (formats/output_target.h).
  bool streamed() const { return file_.streamed(); }
  // Writes to registers the YM3812 does not have, left out because the code map was full.
  uint64_t dropped_writes() const;

 private:
  struct Write {
    uint64_t millisecond;
    uint8_t reg;
    uint8_t value;
  };

  // The registers that get codes, in the order of their first write.
  std::vector<uint8_t> code_map() const;

  OutputTarget file_;
  std::vector<Write> writes_;
  ExportClock clock_;
};

}  // namespace fmres::formats
