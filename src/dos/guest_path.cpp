/*
 * Resolves guest paths purely as text, so a result may name something that does not exist.
 * parse_guest_path strips the drive letter, starts from the root or a copy of the current
 * directory and applies the components in turn: to_dir_name puts names in 11-character form and
 * find_device picks out devices. What is left at the end is split into the directories and the
 * final name. host_dir_name brings host file names to the same form, so that matches can compare
 * the two character by character. No state is kept between calls.
 */
#include "dos/guest_path.h"

#include <algorithm>

namespace fmres::dos {

namespace {

constexpr DirName kBlankName = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// A space is refused, so a blank in a DirName is padding and display_name can stop at the first
// one. Bytes from 0x80 up pass, and upper() leaves them unchanged.
bool allowed_in_name(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

// Fills `field` (8 or 3 characters) from `text`, truncating as DOS does; '*' fills the rest with
// '?'.
bool fill_field(std::string_view text, bool wildcards, char* field, std::size_t size) {
  // `at` stops at `size` but the loop goes on, so excess characters are dropped yet still checked:
  // LONGFILENAME gives LONGFILE, while a forbidden character in the dropped part still fails the
  // name. On failure the field may be partly filled.
  std::size_t at = 0;
  for (const char c : text) {
    if (c == '*' && wildcards) {
      while (at < size) field[at++] = '?';
      return true;  // DOS ignores what follows a '*' in its field
    }
    if (c == '?' && wildcards) {
      if (at < size) field[at++] = '?';
      continue;
    }
    if (!allowed_in_name(c)) return false;
    if (at < size) field[at++] = upper(c);
  }
  return true;
}

struct DeviceName {
  std::string_view base;
  Device device;  // kNone: a device a guest may not open
};

constexpr std::array<DeviceName, 12> kDevices = {{
    {"CON", Device::kCon},
    {"NUL", Device::kNul},
    {"AUX", Device::kNone},
    {"PRN", Device::kNone},
    {"COM1", Device::kNone},
    {"COM2", Device::kNone},
    {"COM3", Device::kNone},
    {"COM4", Device::kNone},
    {"LPT1", Device::kNone},
    {"LPT2", Device::kNone},
    {"LPT3", Device::kNone},
    {"CLOCK$", Device::kNone},
}};

// The extension is blanked before the comparison, so CON.TXT is the console just as CON is.
const DeviceName* find_device(const DirName& name) {
  const std::string base = display_name(DirName{name[0], name[1], name[2], name[3], name[4],
                                                name[5], name[6], name[7], ' ', ' ', ' '});
  for (const DeviceName& device : kDevices) {
    if (device.base == base) return &device;
  }
  return nullptr;
}

}  // namespace

std::string display_name(const DirName& name) {
  std::string out;
  for (std::size_t i = 0; i < 8 && name[i] != ' '; ++i) out += name[i];
  if (name[8] != ' ') {
    out += '.';
    for (std::size_t i = 8; i < 11 && name[i] != ' '; ++i) out += name[i];
  }
  return out;
}

bool to_dir_name(std::string_view component, bool wildcards, DirName& out) {
  if (component.empty() || component == "." || component == "..") return false;
  // Without a dot the whole component is the base. "song.midi" becomes "SONG    MID", and "NAME."
  // passes with a blank extension, the same as "NAME".
  const std::size_t dot = component.find('.');
  const std::string_view base = component.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view{} : component.substr(dot + 1);
  if (base.empty() || ext.find('.') != std::string_view::npos) return false;
  out = kBlankName;
  return fill_field(base, wildcards, out.data(), 8) &&
         fill_field(ext, wildcards, out.data() + 8, 3);
}

bool host_dir_name(std::string_view host_name, DirName& out) {
  const std::size_t dot = host_name.find('.');
  const std::string_view base = host_name.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view{} : host_name.substr(dot + 1);
  // Lengths are checked here because to_dir_name would truncate: LONGFILENAME.MID would show up as
  // LONGFILE.MID. Case is not checked, so song.mid and SONG.MID on the host give the same name.
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;  // "NAME." is not a DOS name
  if (ext.find('.') != std::string_view::npos) return false;
  return to_dir_name(host_name, false, out);
}

bool matches(const DirName& pattern, const DirName& name) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  }
  return true;
}

ParsedPath parse_guest_path(std::string_view text, std::span<const DirName> cwd,
                            PathRequest request) {
  ParsedPath result;
  const auto fail = [&result](DosError error) {
    result.error = error;
    result.path = GuestPath{};
    return result;
  };
  if (text.empty() || text.size() > kMaxPathLength) return fail(DosError::kPathNotFound);

  // The drive letter alone does not make a path absolute: "C:X.MID" is still resolved against
  // `cwd`, "C:\X.MID" from the root.
  if (text.size() >= 2 && text[1] == ':') {
    if (upper(text[0]) != 'C') return fail(DosError::kPathNotFound);
    text.remove_prefix(2);
  }
  std::vector<DirName> components;
  const bool absolute = !text.empty() && (text[0] == '\\' || text[0] == '/');
  if (absolute) {
    text.remove_prefix(1);
  } else {
    components.assign(cwd.begin(), cwd.end());
  }

  // Split into components; an empty one (doubled separator, leading "\\") is malformed, except
  // a single trailing separator on a directory path.
  std::vector<std::string_view> parts;
  // "A\\B" yields an empty middle part, which to_dir_name refuses below. After "A\" the text is
  // empty and the loop ends without adding a part, which is accepted for a directory request only.
  while (!text.empty()) {
    const std::size_t sep = text.find_first_of("\\/");
    parts.push_back(text.substr(0, sep));
    if (sep == std::string_view::npos) break;
    text.remove_prefix(sep + 1);
    if (text.empty() && !request.directory) return fail(DosError::kPathNotFound);
  }

  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    const bool last = i + 1 == parts.size();
    if (part == ".") continue;
    // ".." drops the component before it without asking whether that directory exists. From SONGS,
    // "..\X.MID" leaves just X.MID; a second ".." would find nothing to drop and fail.
    if (part == "..") {
      if (components.empty()) return fail(DosError::kPathNotFound);
      components.pop_back();
      continue;
    }
    DirName name{};
    if (!to_dir_name(part, request.wildcards && last, name)) {
      return fail(DosError::kPathNotFound);
    }
    // A device must be the last component of a file request, so "CON\X" is a path not found. Its
    // name is still pushed, so the result carries both the device and a name.
    if (const DeviceName* device = find_device(name)) {
      if (!last || request.directory) return fail(DosError::kPathNotFound);
      if (device->device == Device::kNone) return fail(DosError::kAccessDenied);
      result.path.device = device->device;
    }
    components.push_back(name);
  }

  // A path that ends in "." or ".." names the directory it leads to.
  const bool ends_in_dots = !parts.empty() && (parts.back() == "." || parts.back() == "..");
  // With the current directory SONGS\OLD, a directory request for ".." leaves SONGS, returned as
  // the name with no directories above it. If nothing is left, the path is the root and `name`
  // stays unused.
  if (components.empty() || (ends_in_dots && request.directory)) {
    if (!request.directory) return fail(DosError::kPathNotFound);
    result.path.is_root = components.empty();
    if (!result.path.is_root) {
      result.path.name = components.back();
      components.pop_back();
    }
    result.path.directories = std::move(components);
    return result;
  }
  if (ends_in_dots) return fail(DosError::kPathNotFound);
  result.path.name = components.back();
  components.pop_back();
  result.path.directories = std::move(components);
  return result;
}

}  // namespace fmres::dos
