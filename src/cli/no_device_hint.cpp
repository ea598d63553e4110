#include "cli/no_device_hint.h"

#include <fmt/format.h>

#include <filesystem>

#include "cli/shell_quote.h"

namespace fmres::cli {

std::string no_device_message(const std::string& who, const std::string& reason,
                              const std::vector<std::string>& command) {
  return fmt::format("{}: no audio output device ({}); to write the audio to a file instead: {}\n",
                     who, reason, shell_command(command));
}

std::string wav_name_for(const std::string& input) {
  std::filesystem::path name = std::filesystem::path(input).filename();
  // "-" (standard input) and names with nothing left of them get a plain name.
  if (name.empty() || name == "-" || name == "." || name == "..") return "song.wav";
  name.replace_extension(".wav");
  return name.string();
}

}  // namespace fmres::cli
