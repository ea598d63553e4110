#include "cli/output_check.h"

#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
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
  // is what must be writable. Permission bits do not tell it all (a read-only file system, /proc,
  // /sys, root's writes): a file of our own made there and removed again does.
  if (::access(dir.c_str(), W_OK) != 0) return problem(std::strerror(errno));
  std::string probe = (dir / ".fmres-check-XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    return problem(
        fmt::format("no file can be made in '{}' ({})", dir.string(), std::strerror(errno)));
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

std::string file_identity(const std::filesystem::path& file) {
  // stat() rather than std::filesystem::equivalent(), which refuses devices and FIFOs: a device
  // named twice is one device written twice.
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) return fmt::format("inode {}:{}", st.st_dev, st.st_ino);
  std::error_code ec;
  std::filesystem::path full = std::filesystem::weakly_canonical(file, ec);
  if (ec) full = std::filesystem::absolute(file, ec).lexically_normal();
  return "path " + full.string();
}

std::string collision_problem(const std::vector<NamedFile>& inputs,
                              const std::vector<NamedFile>& outputs) {
  const auto counts = [](const NamedFile& f) {
    return !f.path.empty() && !formats::is_standard_output(f.path);
  };
  // Identities once each (a batch has many files), then a look-up per output.
  std::map<std::string, const NamedFile*> read, written;
  for (const NamedFile& in : inputs) {
    if (counts(in)) read.emplace(file_identity(in.path), &in);
  }
  for (const NamedFile& out : outputs) {
    if (!counts(out)) continue;
    const std::string identity = file_identity(out.path);
    if (const auto in = read.find(identity); in != read.end()) {
      return fmt::format("{} '{}' would overwrite the {} '{}'", out.option, out.path.string(),
                         in->second->option, in->second->path.string());
    }
    const auto [earlier, fresh] = written.emplace(identity, &out);
    if (fresh) continue;
    const NamedFile& first = *earlier->second;
    if (first.option == out.option) {
      return fmt::format("{} would write '{}' twice", out.option, out.path.string());
    }
    if (first.path == out.path) {
      return fmt::format("{} and {} both name '{}'; give each output a file of its own",
                         first.option, out.option, out.path.string());
    }
    return fmt::format("{} '{}' and {} '{}' are one file; give each output a file of its own",
                       first.option, first.path.string(), out.option, out.path.string());
  }
  return {};
}

std::string format_problem(const std::string& audio,
                           std::optional<formats::AudioFileFormat> format) {
  if (!format || audio.empty() || formats::written_in_place(audio)) return {};
  const auto named = formats::audio_format_from_extension(audio);
  if (!named || *named == *format) return {};
  return fmt::format("--format {} disagrees with -o '{}' (a {} file by its extension)",
                     formats::audio_file_extension(*format) + 1, audio,
                     formats::audio_file_extension(*named) + 1);
}

std::string standard_output_problem(std::span<const std::string> outputs) {
  const auto count = std::count_if(outputs.begin(), outputs.end(), [](std::string_view o) {
    return o == formats::kStandardOutputName;
  });
  if (count < 2) return {};
  return "only one output can go to standard output (-)";
}

}  // namespace fmres::cli
