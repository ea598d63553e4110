// Guest path strings ("C:\SONGS\E1M1.MID", "..\x.mid", "/a/b") turned into a path on drive C:,
// before anything on the host is looked at. Everything a program can write is judged here:
// drive letters, separators (\ and /), "." and "..", 8.3 names, wildcards and device names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_error.h"

namespace fmres::dos {

// A name in the 11-character form DOS compares: 8 characters of base and 3 of extension, upper
// case, blank-filled ("SONG    MID"). Wildcard patterns carry '?' (a '*' fills its field).
using DirName = std::array<char, 11>;

// "SONG.MID" for "SONG    MID" (no dot when there is no extension).
std::string display_name(const DirName& name);
// The 11-character form of one path component as DOS reads it: upper-cased, the base truncated to
// 8 and the extension to 3 characters. False for "", ".", "..", names with a second dot, leading
// dots or characters DOS does not allow in names ('*' and '?' only when `wildcards`).
bool to_dir_name(std::string_view component, bool wildcards, DirName& out);
// The form of a host file name, only when it is already a valid 8.3 name (no truncation): host
// files with longer names are not visible on the drive.
bool host_dir_name(std::string_view host_name, DirName& out);
// FCB-style match: '?' in the pattern matches any character (blank included).
bool matches(const DirName& pattern, const DirName& name);

enum class Device : uint8_t { kNone, kCon, kNul };

struct GuestPath {
  std::vector<DirName> directories;  // from the root
  DirName name{};                    // the last component (unused when `is_root`)
  bool is_root = false;              // the path names the root directory itself
  Device device = Device::kNone;     // CON or NUL (in any directory, with any extension)
};

struct PathRequest {
  bool wildcards = false;  // the last component may hold '?' and '*' (find first)
  bool directory =
      false;  // the path names a directory: a trailing separator and the root are allowed
};

// Longest path string DOS takes, terminator excluded.
inline constexpr std::size_t kMaxPathLength = 127;

struct ParsedPath {
  DosError error = DosError::kNone;
  GuestPath path;
};

// Resolves `text` against the current directory `cwd` (components from the root). Errors: another
// drive letter, an empty or malformed component, ".." above the root and a path too long give
// kPathNotFound; a device other than CON and NUL gives kAccessDenied.
ParsedPath parse_guest_path(std::string_view text, std::span<const DirName> cwd,
                            PathRequest request = {});

}  // namespace fmres::dos
