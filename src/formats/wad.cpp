/*
 * Reads Doom WAD archives by two routes: read_wad copies each lump out of an image held in memory,
 * while read_wad_lump seeks within the file to fetch just one. Both check the header, then that
 * the directory fits, before they touch an entry, and both report trouble as WadError. The music
 * and freedoom functions sit on top of read_wad and pick lumps mainly by their first bytes. No
 * state is kept between calls.
 */
#include "formats/wad.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fmres::formats {

namespace {

// The caller must have checked that four bytes exist at `at`. Widening each byte to uint32_t first
// keeps the shift by 24 out of signed int; 0C 00 00 00 gives 12.
uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

bool starts_with(std::span<const uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) ==
           std::toupper(static_cast<unsigned char>(y));
  });
}

}  // namespace

bool is_wad_header(std::span<const uint8_t> head) {
  return starts_with(head, "IWAD") || starts_with(head, "PWAD");
}

bool is_wad_file(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  uint8_t head[4] = {};
  // A file shorter than four bytes fails the read and so counts as no WAD rather than as an error.
  return in.read(reinterpret_cast<char*>(head), sizeof head) && is_wad_header(head);
}

const char* wad_music_format_name(WadMusicFormat format) {
  switch (format) {
    case WadMusicFormat::kMidi:
      return "MIDI";
    case WadMusicFormat::kMus:
      return "MUS";
    case WadMusicFormat::kOther:
      break;
  }
  return "other";
}

std::vector<WadMusicLump> wad_music_lumps(const std::filesystem::path& file) {
  std::vector<WadMusicLump> music;
  for (WadLump& lump : read_wad(file)) {
    WadMusicFormat format = WadMusicFormat::kOther;
    // Content decides before the name, so a MIDI lump is kept whatever it is called; the D_ prefix
    // matters only for data of neither known kind, which is kept as kOther.
    if (starts_with(lump.data, "MThd")) {
      format = WadMusicFormat::kMidi;
    } else if (starts_with(lump.data, "MUS\x1a")) {
      format = WadMusicFormat::kMus;
    } else if (!same_name(lump.name.substr(0, 2), "D_")) {
      continue;
    }
    music.push_back({std::move(lump.name), format, std::move(lump.data)});
  }
  return music;
}

std::vector<WadLump> read_wad(std::span<const uint8_t> bytes, std::string_view source) {
  if (bytes.size() < 12 || !is_wad_header(bytes)) {
    throw WadError(fmt::format("'{}' is not a WAD file (no IWAD/PWAD header)", source));
  }
  const uint64_t count = le32(bytes, 4);
  const uint64_t directory = le32(bytes, 8);
  // Both operands are 64-bit, so 32-bit header values cannot wrap the sum. Two lumps with a
  // directory at 12 need 12 + 32 = 44 bytes. Passing this check also bounds `count` by the file's
  // size before the reserve.
  if (directory + count * 16 > bytes.size()) {
    throw WadError(fmt::format("'{}': the lump directory runs past the end of the file", source));
  }
  std::vector<WadLump> lumps;
  lumps.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    const size_t entry = static_cast<size_t>(directory + i * 16);
    const uint64_t pos = le32(bytes, entry);
    const uint64_t size = le32(bytes, entry + 4);
    const char* name = reinterpret_cast<const char*>(bytes.data() + entry + 8);
    WadLump lump;
    // A name of the full eight characters has no terminating zero, so the scan must stop at eight.
    lump.name.assign(name, strnlen(name, 8));
    if (pos + size > bytes.size()) {
      throw WadError(fmt::format("'{}': lump {} runs past the end of the file", source, lump.name));
    }
    lump.data.assign(bytes.begin() + static_cast<ptrdiff_t>(pos),
                     bytes.begin() + static_cast<ptrdiff_t>(pos + size));
    lumps.push_back(std::move(lump));
  }
  return lumps;
}

std::vector<WadLump> read_wad(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw WadError(fmt::format("cannot open '{}'", file.string()));
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  return read_wad(bytes, file.string());
}

std::optional<std::vector<uint8_t>> read_wad_lump(const std::filesystem::path& file,
                                                  std::string_view name) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw WadError(fmt::format("cannot open '{}'", file.string()));
  std::error_code ec;
  const uint64_t file_size = std::filesystem::file_size(file, ec);
  if (ec) throw WadError(fmt::format("cannot read '{}'", file.string()));
  auto read_at = [&](uint64_t pos, size_t count) {
    std::vector<uint8_t> bytes(count);
    in.seekg(static_cast<std::streamoff>(pos));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    if (!in) throw WadError(fmt::format("cannot read '{}'", file.string()));
    return bytes;
  };
  // A file under 12 bytes yields an empty header, so it is reported as not a WAD instead of as a
  // failed read.
  const std::vector<uint8_t> header = file_size >= 12 ? read_at(0, 12) : std::vector<uint8_t>{};
  if (header.size() < 12 || !is_wad_header(header)) {
    throw WadError(fmt::format("'{}' is not a WAD file (no IWAD/PWAD header)", file.string()));
  }
  const uint64_t count = le32(header, 4);
  const uint64_t directory = le32(header, 8);
  if (directory + count * 16 > file_size) {
    throw WadError(
        fmt::format("'{}': the lump directory runs past the end of the file", file.string()));
  }
  const std::vector<uint8_t> entries = read_at(directory, static_cast<size_t>(count * 16));
  for (size_t entry = 0; entry < entries.size(); entry += 16) {
    const char* entry_name = reinterpret_cast<const char*>(entries.data() + entry + 8);
    if (!same_name(std::string_view(entry_name, strnlen(entry_name, 8)), name)) continue;
    const uint64_t pos = le32(entries, entry);
    const uint64_t size = le32(entries, entry + 4);
    // Only the matching entry is checked, so a bad lump elsewhere does not stop this lookup,
    // whereas read_wad would throw.
    if (pos + size > file_size) {
      throw WadError(
          fmt::format("'{}': lump {} runs past the end of the file", file.string(), name));
    }
    // A zero-size lump returns an empty vector, which differs from the nullopt of a missing name.
    return read_at(pos, static_cast<size_t>(size));
  }
  return std::nullopt;
}

std::vector<CorpusSong> freedoom_songs(const std::filesystem::path& dir) {
  std::vector<CorpusSong> songs;
  for (const char* wad : {"freedoom1.wad", "freedoom2.wad"}) {
    const auto path = dir / wad;
    std::error_code ec;
    // A missing WAD is skipped, but one that is present and malformed still throws from read_wad.
    if (!std::filesystem::exists(path, ec)) continue;
    for (auto& lump : read_wad(path)) {
      if (lump.data.size() >= 4 && std::memcmp(lump.data.data(), "MThd", 4) == 0) {
        songs.push_back({std::string(wad) + ":" + lump.name, std::move(lump.data)});
      }
    }
  }
  return songs;
}

}  // namespace fmres::formats
