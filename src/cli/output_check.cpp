#include "cli/output_check.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include "formats/audio_file.h"

namespace fmres::cli {

std::string output_problem(const std::filesystem::path& file, OutputKind kind) {
  const auto problem = [&](const std::string& why) {
    return fmt::format("cannot write '{}': {}", file.string(), why);
  };
  if (kind == OutputKind::kAudio) {
    try {
      formats::audio_file_format_for(file);
    } catch (const std::exception&) {
      return problem("unknown audio type (use .wav, .flac or .ogg)");
    }
  }
  std::error_code ec;
  if (file.filename().empty() || std::filesystem::is_directory(file, ec)) {
    return problem("it is a directory");
  }
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  if (!std::filesystem::is_directory(dir, ec)) {
    return problem(std::filesystem::exists(dir, ec)
                       ? fmt::format("'{}' is not a directory", dir.string())
                       : fmt::format("there is no directory '{}'", dir.string()));
  }
  // The outputs are written beside their target and renamed over it, so the directory is what
  // must be writable.
  if (::access(dir.c_str(), W_OK) != 0) return problem(std::strerror(errno));
  return {};
}

}  // namespace fmres::cli
