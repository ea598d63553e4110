#include "host/render_job.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "host/machine.h"

namespace fmres::host {

namespace {

// The text log is written as the machine runs, so it goes to a temporary file beside its target
// and is renamed only when the render has succeeded (the audio, VGM and DRO writers do the same
// themselves).
class PendingLog {
 public:
  explicit PendingLog(const std::filesystem::path& target) : target_(target) {
    const std::filesystem::path dir =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    // Created with mode 0666 less the umask, as every other output (mkstemp would give 0600).
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
      std::string name = fmt::format(".{}.", target.filename().string());
      for (int i = 0; i < 6; ++i) name += kAlphabet[pick(entropy)];
      const std::filesystem::path candidate = dir / name;
      const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        ::close(fd);
        temporary_ = candidate;
        return;
      }
      error = errno;
    }
    throw std::runtime_error(fmt::format("cannot create the log file '{}': {}", target.string(),
                                         std::strerror(error)));
  }
  ~PendingLog() {
    if (!committed_) {
      std::error_code ignored;
      std::filesystem::remove(temporary_, ignored);
    }
  }
  PendingLog(const PendingLog&) = delete;
  PendingLog& operator=(const PendingLog&) = delete;

  const std::filesystem::path& temporary() const { return temporary_; }
  void commit() {
    std::error_code ec;
    std::filesystem::rename(temporary_, target_, ec);
    if (ec) {
      throw std::runtime_error(
          fmt::format("cannot write the log file '{}': {}", target_.string(), ec.message()));
    }
    committed_ = true;
  }

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  bool committed_ = false;
};

double to_dbfs(int peak) {
  return peak == 0 ? -120.0 : 20.0 * std::log10(static_cast<double>(peak) / 32768.0);
}

}  // namespace

RenderSummary render_song(std::span<const uint8_t> song, const RenderJobOptions& options,
                          const std::atomic<bool>* cancel, RenderProgress* progress) {
  OutputOptions outputs_options = options.outputs;
  std::optional<PendingLog> log;
  if (outputs_options.log) {
    log.emplace(*outputs_options.log);
    outputs_options.log = log->temporary();
  }

  Machine machine(options.machine);
  RunOutputs outputs(machine.pc(), outputs_options);
  Player player(machine, song, options.play);
  RenderSummary summary;

  player.start();
  const platform::Ticks no_limit = ~platform::Ticks{0};
  while (player.step(no_limit)) {
    if (progress) progress->store(machine.pc().now(), std::memory_order_relaxed);
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      summary.cancelled = true;
      return summary;  // the outputs' destructors remove their temporary files
    }
  }
  const PlayReport& report = player.report();
  if (options.play.looping && !report.restarts_after.empty()) {
    outputs.set_loop_start(report.restarts_after.front());
  }
  outputs.commit();
  if (log) log->commit();

  summary.end = report.end;
  summary.seconds = static_cast<double>(report.end) / static_cast<double>(platform::kMasterHz);
  summary.register_writes = outputs.register_writes();
  if (const synth::AudioLevels* levels = outputs.audio_levels()) {
    summary.has_audio = true;
    summary.peak = levels->peak;
    summary.peak_dbfs = to_dbfs(levels->peak);
    summary.clipped_samples = levels->clipped_samples;
  }
  summary.hit_cap = report.hit_cap;
  summary.play_throughs = report.play_throughs;
  summary.settling_violations = machine.pc().counters().opl_settling_violations;
  if (progress) progress->store(machine.pc().now(), std::memory_order_relaxed);
  return summary;
}

}  // namespace fmres::host
