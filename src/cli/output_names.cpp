/*
 * Decides where each song's output goes: to the one file a value names, or into a directory under
 * the song's own name. names_directory() makes that choice for the checks, the creation and the
 * final paths alike, so all must be given the same number of songs. check_output_names() creates
 * nothing and belongs before create_output_directories(), which would turn a mistaken all.wav into
 * a directory.
 */
#include "cli/output_names.h"

#include <fmt/format.h>

#include <set>
#include <system_error>

#include "cli/output_kinds.h"
#include "formats/output_target.h"

namespace fmres::cli {

bool names_directory(const std::string& value, size_t songs) {
  // Tested first, or with several songs "-" would count as a directory of that name.
  if (formats::is_standard_output(value)) return false;
  // Several songs make any other value a directory, even one that does not exist yet. A single
  // song needs a trailing slash or an existing directory.
  if (songs > 1 || value.ends_with('/')) return true;
  std::error_code ec;
  return std::filesystem::is_directory(value, ec);
}

std::optional<std::filesystem::path> output_for(const OutputSpec& spec,
                                                const std::filesystem::path& song, size_t songs) {
  if (spec.value.empty()) return std::nullopt;
  if (!names_directory(spec.value, songs)) return std::filesystem::path(spec.value);
  // For value "out", song "music/a.mid" and extension ".wav" in a batch, this gives "out/a.wav";
  // the song's own directory is dropped.
  std::filesystem::path name = song.filename();
  name.replace_extension(spec.extension);
  return std::filesystem::path(spec.value) / name;
}

namespace {

// True when `value` ends in the extension of one kind of output file (cli/output_kinds.h).
bool names_an_output_file(const std::string& value) {
  const std::string extension = std::filesystem::path(value).extension().string();
  for (const OutputKindRow& row : kOutputKinds) {
    for (const std::string_view known : row.file_extensions) {
      // Rows with fewer than three extensions are padded with empty ones, which would match a
      // value without an extension. The comparison is exact, so ".WAV" does not match.
      if (!known.empty() && extension == known) return true;
    }
  }
  return false;
}

}  // namespace

std::string check_output_names(const std::vector<OutputSpec>& specs,
                               const std::vector<std::string>& songs) {
  for (const OutputSpec& spec : specs) {
    if (formats::is_standard_output(spec.value) && songs.size() > 1) {
      return "standard output (-) takes the output of one song; render the songs one at a time";
    }
    if (spec.value.empty() || !names_directory(spec.value, songs.size())) continue;
    std::error_code ec;
    // "-o all.wav a.mid b.mid" is a mistake, not a request for a directory named all.wav.
    if (!spec.value.ends_with('/') && !std::filesystem::is_directory(spec.value, ec) &&
        names_an_output_file(spec.value)) {
      return fmt::format(
          "with several songs each output option names a directory, not the file '{}' (write "
          "'{}/' to mean a directory)",
          spec.value, spec.value);
    }
    if (std::filesystem::exists(spec.value, ec) && !std::filesystem::is_directory(spec.value, ec)) {
      return fmt::format("cannot use '{}' as the output directory: it is not a directory",
                         spec.value);
    }
    // Songs from different directories can meet here: a/x.mid and b/x.mid both become x.wav. The
    // set is new for each spec, so only clashes within one option are found.
    std::set<std::filesystem::path> seen;
    for (const std::string& song : songs) {
      // Has a value here, since empty spec values were skipped above.
      const auto file = output_for(spec, song, songs.size());
      if (!seen.insert(file->lexically_normal()).second) {
        return fmt::format("two songs would both write '{}'; render them separately",
                           file->string());
      }
    }
  }
  return {};
}

std::string create_output_directories(const std::vector<OutputSpec>& specs,
                                      const std::vector<std::string>& songs) {
  for (const OutputSpec& spec : specs) {
    if (spec.value.empty() || !names_directory(spec.value, songs.size())) continue;
    std::error_code ec;
    std::filesystem::create_directories(spec.value, ec);
    // A directory that already exists is no error. When creation fails, `ec` still holds its
    // reason, as the second test is then not run.
    if (ec || !std::filesystem::is_directory(spec.value, ec)) {
      return fmt::format("cannot use '{}' as the output directory{}", spec.value,
                         ec ? ": " + ec.message() : "");
    }
  }
  return {};
}

}  // namespace fmres::cli
