// Doom WAD archives: a directory of named lumps. fmres reads them for the real MIDI music and the
// OPL2 instrument bank inside the freedoom game data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fmres::formats {

struct WadLump {
  std::string name;  // up to 8 characters
  std::vector<uint8_t> data;
};

class WadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads every lump of an IWAD or PWAD. Throws WadError naming the file and what is wrong (not a
// WAD, directory or lump outside the file) and when the file cannot be read.
std::vector<WadLump> read_wad(const std::filesystem::path& file);
// The same for a WAD already in memory; `source` names it in errors as the file name would.
std::vector<WadLump> read_wad(std::span<const uint8_t> bytes, std::string_view source);

// The data of the first lump called `name` (compared without regard to case, as lump names are
// upper case), reading only the header, the directory and that lump (a game WAD is tens of
// megabytes). Empty when there is no such lump; throws WadError as above.
std::optional<std::vector<uint8_t>> read_wad_lump(const std::filesystem::path& file,
                                                  std::string_view name);

// Whether bytes start with a WAD header ("IWAD" or "PWAD").
bool is_wad_header(std::span<const uint8_t> head);
// Whether `file` is an existing regular file that starts with a WAD header.
bool is_wad_file(const std::filesystem::path& file);

enum class WadMusicFormat { kMidi, kMus, kOther };
// "MIDI", "MUS" or "other".
const char* wad_music_format_name(WadMusicFormat format);

// A lump that holds music: its data is a Standard MIDI File or Doom's MUS, or its name follows
// Doom's naming of music lumps (D_...).
struct WadMusicLump {
  std::string name;
  WadMusicFormat format = WadMusicFormat::kOther;
  std::vector<uint8_t> data;
};
// The music lumps of a WAD, in directory order. Throws WadError as read_wad.
std::vector<WadMusicLump> wad_music_lumps(const std::filesystem::path& file);

// A Standard MIDI File found in the freedoom game data: "freedoom1.wad:D_E1M1" and its bytes.
struct CorpusSong {
  std::string name;
  std::vector<uint8_t> data;
};

// Where Debian's freedoom package puts its WADs.
inline const std::filesystem::path kFreedoomDir = "/usr/share/games/doom";

// Every lump whose data starts with "MThd" in the freedoom WADs found in `dir`, in WAD and
// directory order. Empty when the package is not installed.
std::vector<CorpusSong> freedoom_songs(const std::filesystem::path& dir = kFreedoomDir);

}  // namespace fmres::formats
