#include "cli/output_check.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include "formats/audio_file.h"
#include "formats/output_target.h"

namespace fmres::cli {

std::string output_problem(const std::filesystem::path& file, OutputKind kind) {
  const auto problem = [&](const std::string& why) {
    return fmt::format("cannot write '{}': {}", file.string(), why);
  };
  if (formats::is_standard_output(file)) return {};
  std::filesystem::path target;
  try {
    target = formats::final_target(file);
  } catch (const std::exception& e) {
    return problem(e.what());
  }
  if (formats::written_in_place(file)) {
    // Written where it is (a device, a FIFO): only the thing itself must let us write.
    if (::access(target.c_str(), W_OK) != 0) return problem(std::strerror(errno));
    return {};
  }
  if (kind == OutputKind::kAudio) {
    try {
      formats::audio_output_format(file, formats::AudioFileFormat::kWav);
    } catch (const std::exception&) {
      return problem("unknown audio type (use .wav, .flac or .ogg)");
    }
  }
  std::error_code ec;
  if (file.filename().empty() || std::filesystem::is_directory(file, ec)) {
    return problem("it is a directory");
  }
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  if (!std::filesystem::is_directory(dir, ec)) {
    return problem(std::filesystem::exists(dir, ec)
                       ? fmt::format("'{}' is not a directory", dir.string())
                       : fmt::format("there is no directory '{}'", dir.string()));
  }
  // The outputs are written beside the file they end up as and renamed over it, so the directory
  // is what must be writable.
  if (::access(dir.c_str(), W_OK) != 0) return problem(std::strerror(errno));
  return {};
}

bool any_standard_output(std::initializer_list<std::string_view> outputs) {
  return std::any_of(outputs.begin(), outputs.end(),
                     [](std::string_view o) { return o == formats::kStandardOutputName; });
}

std::string standard_output_problem(std::initializer_list<std::string_view> outputs) {
  const auto count = std::count_if(outputs.begin(), outputs.end(), [](std::string_view o) {
    return o == formats::kStandardOutputName;
  });
  if (count < 2) return {};
  return "only one output can go to standard output (-)";
}

}  // namespace fmres::cli
