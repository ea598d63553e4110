// Exports a run's OPL2 register writes as a VGM 1.51 file for one YM3812 (3,579,545 Hz), the
// format general-purpose chip-music players understand.
//
// Time in a VGM counts 44,100 Hz samples. Each write is placed at the sample index of its own
// master clock, floor(t * 44100 / 14318180), and the waits between writes are differences of
// those indices, so the rounding never adds up however long the song: every write is within one
// sample of its true time. The command stream is kept in memory and the file written on commit(),
// in one piece (formats/output_target.h: a file replaces its target only when complete; standard
// output or a device gets the whole file at the end).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/export_clock.h"
#include "formats/output_target.h"
#include "platform/devices/clock.h"
#include "platform/devices/machine_observer.h"

namespace fmres::formats {

// True for a name ending in .vgz (any case): such a VGM is written gzip-compressed.
bool is_vgz_name(const std::filesystem::path& file);
// `data` as one gzip member, as .vgz files hold it.
std::vector<uint8_t> gzip_compress(const std::vector<uint8_t>& data);

class VgmWriter final : public platform::MachineObserver {
 public:
  static constexpr uint32_t kSampleRate = 44'100;
  static constexpr uint32_t kYm3812Clock = 3'579'545;
  static constexpr uint32_t kHeaderSize = 0x80;

  // The sample index of master clock `at`: floor(at * 44100 / 14318180), exact for every clock.
  static uint64_t sample_index(platform::Ticks at);

  // Opens `target` at once (formats/output_target.h; throws std::runtime_error naming it when
  // that fails). With a `title`, the file carries a GD3 tag: track name = title, system
  // "IBM PC", made by "fmres" (UTF-8 is converted to the tag's UTF-16).
  VgmWriter(std::filesystem::path target, std::optional<std::string> title);

  // Writes must come in clock order (std::logic_error otherwise, naming both clocks).
  void on_opl_write(platform::Ticks at, uint8_t reg, uint8_t value) override;
  // The song ends at `at`: the file's length runs to there.
  void on_finish(platform::Ticks at) override;

  // Makes the file loop back to the first write after clock `after` (may be called before or
  // after that write was seen; the last call wins). Without a write after it, or when that write
  // falls on the file's last sample (a loop of no length), the file does not loop.
  void set_loop_start(platform::Ticks after);
  // Makes the file one pass of a looping song: it loops back to the first write after clock
  // `after` and ends at clock `end`, where the pass ends; writes after `end` (the tail) are left
  // out. The last call of this or set_loop_start() wins.
  void set_loop(platform::Ticks after, platform::Ticks end);

  // The complete file as commit() writes it. Throws std::runtime_error when the song is too long
  // for the format's 32-bit sample count or file size.
  std::vector<uint8_t> build() const;
  // Writes build() to the target, gzip-compressed when its name ends in .vgz. Throws
  // std::runtime_error naming the file on failure, std::logic_error when already committed.
  void commit();

  const std::filesystem::path& target() const { return file_.target(); }
  // Standard output or a device: written in place (formats/output_target.h).
  bool streamed() const { return file_.streamed(); }
  uint64_t writes() const { return marks_.size(); }

 private:
  // Where a write's command starts in the stream, to find the loop point afterwards.
  struct WriteMark {
    platform::Ticks at;
    uint32_t offset;
  };

  OutputTarget file_;
  std::optional<std::string> title_;
  std::vector<uint8_t> commands_;  // from the start of the data, without the end command
  std::vector<WriteMark> marks_;
  uint64_t samples_written_ = 0;  // the sample index the commands so far reach
  ExportClock clock_;
  std::optional<platform::Ticks> loop_after_;
  std::optional<platform::Ticks> loop_end_;
};

}  // namespace fmres::formats
