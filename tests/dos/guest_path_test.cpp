// Guest path strings judged before the host is looked at: what each resolves to on drive C:, and
// which are refused with which DOS error.
#include "dos/guest_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fmres::dos {
namespace {

// Feeds path text and a current directory to the parser and compares the printed outcome with a
// table. The parser takes the current directory as a list of padded 8.3 names, so this helper
// converts plain text first. The resolve helper then flattens a result, either a path or an error
// number, into one string, which lets one column state both. The later tests check the length
// limit, wildcard patterns against host names, and which host names a guest may see. No test here
// creates a file.
DirName name_of(const std::string& text) {
  DirName name{};
  EXPECT_TRUE(to_dir_name(text, true, name)) << text;
  return name;
}

// The path as "\DIR\SUB\NAME.EXT" ("\" for the root), or the error's number.
std::string resolve(const std::string& text, const std::vector<std::string>& cwd_names,
                    PathRequest request = {}) {
  // Outermost directory first: {"A", "B"} stands for \A\B.
  std::vector<DirName> cwd;
  for (const std::string& part : cwd_names) cwd.push_back(name_of(part));
  const ParsedPath parsed = parse_guest_path(text, cwd, request);
  // Errors 3 and 5 are DOS's path not found and access denied. The path is not read after an
  // error.
  if (parsed.error != DosError::kNone) {
    return "error " + std::to_string(static_cast<int>(parsed.error));
  }
  std::string out;
  for (const DirName& dir : parsed.path.directories) {
    out += '\\';
    out += display_name(dir);
  }
  // The root has no last component, so no name is added. With ".." from \A, both parts stay empty
  // and the last line supplies "\".
  if (!parsed.path.is_root) {
    out += '\\';
    out += display_name(parsed.path.name);
  }
  // A device keeps the path it was named with, so the suffix is added to the path rather than
  // replacing it.
  if (parsed.path.device == Device::kCon) out += " (CON)";
  if (parsed.path.device == Device::kNul) out += " (NUL)";
  return out.empty() ? "\\" : out;
}

struct PathCase {
  const char* text;
  std::vector<std::string> cwd;
  const char* expected;
};

TEST(GuestPathTest, FilePathsResolveAgainstTheCurrentDirectoryOrAreRefused) {
  const PathCase cases[] = {
      {"song.mid", {}, "\\SONG.MID"},
      {"SONG.MID", {"MUSIC"}, "\\MUSIC\\SONG.MID"},
      {"c:song.mid", {"MUSIC"}, "\\MUSIC\\SONG.MID"},
      {"C:\\Music\\Song.Mid", {"OTHER"}, "\\MUSIC\\SONG.MID"},
      {"/music/song.mid", {}, "\\MUSIC\\SONG.MID"},  // '/' is a separator, never a host root
      {"..\\x.mid", {"A", "B"}, "\\A\\X.MID"},
      {".\\.\\x", {"A"}, "\\A\\X"},
      {"longfilename.text", {}, "\\LONGFILE.TEX"},  // DOS truncates each field
      {"name.", {}, "\\NAME"},
      {"..\\x", {}, "error 3"},         // above the root
      {"a\\..\\..\\x", {}, "error 3"},  // above the root, by a detour
      {"\\..", {}, "error 3"},
      {"d:\\x.mid", {}, "error 3"},  // another drive
      {"a:x", {}, "error 3"},
      {"\\\\server\\share\\x", {}, "error 3"},
      {"a\\\\b", {}, "error 3"},
      {"dir\\", {}, "error 3"},  // a file path cannot end in a separator
      {"", {}, "error 3"},
      {".", {}, "error 3"},
      {"a.b.c", {}, "error 3"},
      {".hidden", {}, "error 3"},
      {"bad|name", {}, "error 3"},
      {"wild*.mid", {}, "error 3"},  // no wildcards outside a search
      {"with space", {}, "error 3"},
      {"con", {}, "\\CON (CON)"},
      {"sub\\nul.txt", {}, "\\SUB\\NUL.TXT (NUL)"},
      {"prn", {}, "error 5"},
      {"aux.dat", {}, "error 5"},
      {"com1", {}, "error 5"},
      {"LPT2", {}, "error 5"},
      {"clock$", {}, "error 5"},
      {"con\\x", {}, "error 3"},  // a device is no directory
      {"\xE9t\xE9.mid", {}, "\\\xE9T\xE9.MID"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(resolve(c.text, c.cwd), c.expected) << "path \"" << c.text << "\"";
  }
}

TEST(GuestPathTest, DirectoryPathsMayNameTheRootAndEndInASeparator) {
  // With directory set, "..", "." and a trailing separator are complete paths, while "nul" gives
  // error 3 because a device is no directory.
  const PathRequest dir{.wildcards = false, .directory = true};
  const PathCase cases[] = {
      {"\\", {"A"}, "\\"},       {"c:\\", {"A"}, "\\"},        {"..", {"A"}, "\\"},
      {"..", {"A", "B"}, "\\A"}, {"sub\\", {"A"}, "\\A\\SUB"}, {".", {"A"}, "\\A"},
      {"..", {}, "error 3"},     {"nul", {}, "error 3"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(resolve(c.text, c.cwd, dir), c.expected) << "path \"" << c.text << "\"";
  }
}

TEST(GuestPathTest, LongPathsAreRefusedAtTheLimit) {
  std::string path;
  while (path.size() + 9 <= kMaxPathLength) path += "\\ABCDEFGH";
  // The loop stops with fewer than nine characters missing, so the padding only lengthens the last
  // component and adds no separator.
  path.resize(kMaxPathLength, 'X');  // the last component becomes long and is truncated
  EXPECT_EQ(parse_guest_path(path, {}).error, DosError::kNone);
  // The limit itself is accepted and one character more is refused, whatever truncation would make
  // of it.
  EXPECT_EQ(parse_guest_path(path + "X", {}).error, DosError::kPathNotFound);
}

TEST(GuestPathTest, WildcardsFillTheirFieldAndMatchAsDosDoes) {
  const PathRequest search{.wildcards = true, .directory = false};
  const ParsedPath star = parse_guest_path("*.mid", {}, search);
  ASSERT_EQ(star.error, DosError::kNone);
  // All eleven raw characters are compared, without a dot: the star becomes eight question marks,
  // then comes MID.
  EXPECT_EQ(std::string(star.path.name.begin(), star.path.name.end()), "????????MID");
  const ParsedPath all = parse_guest_path("*.*", {}, search);
  ASSERT_EQ(all.error, DosError::kNone);

  struct MatchCase {
    const char* pattern;
    const char* host;
    bool matches;
  };
  // Question marks also match padding blanks, so "*.*" finds "noext". A pattern without an
  // extension has blanks there, so "*" misses "has.ext". In "e?m1.*" against "e2m10", the fifth
  // character 0 meets a blank and fails.
  const MatchCase cases[] = {
      {"*.mid", "e1m1.mid", true},  {"*.mid", "E1M1.MID", true}, {"*.mid", "x.mi", false},
      {"e?m1.*", "e2m1.mus", true}, {"e?m1.*", "e2m10", false},  {"*", "noext", true},
      {"*", "has.ext", false},      {"*.*", "noext", true},      {"a*b.*", "axxb", true},
  };
  for (const MatchCase& c : cases) {
    const ParsedPath pattern = parse_guest_path(c.pattern, {}, search);
    ASSERT_EQ(pattern.error, DosError::kNone) << c.pattern;
    DirName host{};
    ASSERT_TRUE(host_dir_name(c.host, host)) << c.host;
    EXPECT_EQ(matches(pattern.path.name, host), c.matches) << c.pattern << " vs " << c.host;
  }
}

// Host names are hidden where guest text would be shortened: "longfilename.text" from a program
// becomes LONGFILE.TEX, but a host file with such a long name is not shown. Likewise "name." is
// accepted from a guest and hidden on the host.
TEST(GuestPathTest, OnlyHostNamesThatAreAlready83NamesAreVisible) {
  DirName out{};
  EXPECT_TRUE(host_dir_name("song.mid", out));
  EXPECT_EQ(display_name(out), "SONG.MID");
  for (const char* hidden : {"longfilename.mid", "song.midi", ".profile", "a.b.c", "name.",
                             "has space.txt", "", "x+y.txt"}) {
    EXPECT_FALSE(host_dir_name(hidden, out)) << hidden;
  }
}

}  // namespace
}  // namespace fmres::dos
