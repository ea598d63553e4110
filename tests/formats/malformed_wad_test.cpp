// Broken WAD archives read from memory: each is refused with a WadError that names the archive,
// never read past its end.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/wad.h"

namespace fmres::formats {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds small WAD images byte by byte and feeds them to read_wad. Numbers are stored low byte
// first, so the images do not depend on the host's byte order. The count and directory offset
// given to wad() are written unchecked, which lets a case claim more than its bytes hold.
void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A header (`kind`, lump count, directory offset) followed by `rest`.
Bytes wad(const char* kind, uint32_t count, uint32_t directory, const Bytes& rest = {}) {
  // Takes four characters without the terminator; with the two numbers the header is 12 bytes, so
  // a directory offset of 12 points straight at `rest`.
  Bytes b(kind, kind + 4);
  put32(b, count);
  put32(b, directory);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

Bytes entry(uint32_t pos, uint32_t size, const char* name) {
  Bytes e;
  put32(e, pos);
  put32(e, size);
  const std::string n(name);
  // Short names are padded with zeros and longer ones cut at eight, making each entry 16 bytes.
  for (size_t i = 0; i < 8; ++i) e.push_back(i < n.size() ? static_cast<uint8_t>(n[i]) : 0);
  return e;
}

struct BrokenWad {
  const char* name;
  Bytes bytes;
  const char* message;  // part of the error
};

TEST(MalformedWad, EveryBrokenArchiveIsRefusedByName) {
  // One header and one entry make 28 bytes, so a 29-byte lump at 0 is one byte too long. The
  // values near 2^32 would wrap in 32-bit sums: 0xFFFFFFFF + 2 gives 1, which looks in range.
  const BrokenWad cases[] = {
      {"empty", {}, "is not a WAD file"},
      {"short header", Bytes{'P', 'W', 'A', 'D', 1, 0}, "is not a WAD file"},
      {"wrong magic", wad("XWAD", 0, 12), "is not a WAD file"},
      {"directory past the end", wad("PWAD", 1, 12), "directory runs past the end"},
      {"count of 2^32-1", wad("IWAD", 0xFFFFFFFF, 12, entry(0, 0, "A")), "directory runs past"},
      {"directory offset near 2^32", wad("PWAD", 1, 0xFFFFFFF8, entry(0, 0, "A")),
       "directory runs past"},
      {"lump past the end", wad("PWAD", 1, 12, entry(0, 29, "BIG")), "lump BIG runs past"},
      {"lump offset near 2^32", wad("PWAD", 1, 12, entry(0xFFFFFFFF, 2, "FAR")),
       "lump FAR runs past"},
  };
  for (const BrokenWad& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      read_wad(c.bytes, "broken.wad");
      ADD_FAILURE() << "accepted";
    } catch (const WadError& e) {
      EXPECT_NE(std::string(e.what()).find("broken.wad"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(MalformedWad, LumpNamesStopAtEightCharactersWithoutATerminator) {
  // The header promises two entries but only one is here; the second is appended below.
  const Bytes bytes = wad("PWAD", 2, 12, entry(0, 4, "ABCDEFGHIJ"));
  Bytes two = bytes;
  const Bytes second = entry(4, 0, "Z");
  two.insert(two.end(), second.begin(), second.end());
  const auto lumps = read_wad(two, "names.wad");
  ASSERT_EQ(lumps.size(), 2u);
  EXPECT_EQ(lumps[0].name, "ABCDEFGH");
  // The lump at offset 0 with size 4 covers the archive's own magic.
  EXPECT_EQ(lumps[0].data, (Bytes{'P', 'W', 'A', 'D'}));
  EXPECT_EQ(lumps[1].name, "Z");
}

}  // namespace
}  // namespace fmres::formats
