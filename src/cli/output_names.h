// Where `fmres render` writes each song's outputs. An output option names a file when one song is
// rendered; with several songs (or when it names an existing directory, or ends in '/') it names
// a directory, and each song's output there takes the song's file name with the output's
// extension: `-o out/ a.mid b.mid` writes out/a.wav and out/b.wav. "-" is standard output, for
// one song only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fmres::cli {

struct OutputSpec {
  std::string value;      // as given on the command line; empty when the option is absent
  std::string extension;  // ".wav", ".log", ...: used when `value` names a directory
};

// True when `value` is to be taken as a directory for this number of songs.
bool names_directory(const std::string& value, size_t songs);

// The file for `song` from `spec`, or nothing when the option is absent.
std::optional<std::filesystem::path> output_for(const OutputSpec& spec,
                                                const std::filesystem::path& song, size_t songs);

// Checks, without touching the disk, what the options name for these songs. Returns an error
// message, or an empty string when all is well: refuses a file name where several songs need a
// directory, two songs that would write the same file, and standard output for several songs.
std::string check_output_names(const std::vector<OutputSpec>& specs,
                               const std::vector<std::string>& songs);

// Creates the directories that the options name (with several songs), once every check has
// passed. Returns an error message, or an empty string when all is well.
std::string create_output_directories(const std::vector<OutputSpec>& specs,
                                      const std::vector<std::string>& songs);

}  // namespace fmres::cli
