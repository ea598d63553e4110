/*
 * Lays out, in one segment of guest memory, the tables that DOS programs read directly, and
 * answers the matching country questions for the host side. write clears the segment up to kEnd,
 * then fills each table at its fixed offset and links them by far pointers. set_current_directory
 * later replaces the path in C:'s entry, so it has to come after write, which would wipe it.
 * country_info and upper_case touch no guest memory but draw on the same constants.
 */
#include "dos/dos_tables.h"

#include <array>
#include <string>

namespace fmres::dos::tables {

namespace {

using platform::FarPtr;

constexpr FarPtr kFarReturn{kSegment, 0x0002};  // RETF: the devices' strategy and interrupt entries
// The offsets are packed by hand, and each table must end before the next begins. A device header
// takes 18 bytes, so CON at 70h is followed by AUX at 82h.
constexpr FarPtr kConDevice{kSegment, 0x0070};
constexpr FarPtr kAuxDevice{kSegment, 0x0082};
constexpr FarPtr kPrnDevice{kSegment, 0x0094};
constexpr FarPtr kClockDevice{kSegment, 0x00A6};
constexpr FarPtr kBlockDevice{kSegment, 0x00B8};
constexpr FarPtr kDriveParameters{kSegment, 0x00D0};
constexpr FarPtr kFileTable{kSegment, 0x0100};
constexpr FarPtr kCurrentDirectories{kSegment, 0x0230};
constexpr FarPtr kDiskBufferInfo{kSegment, 0x0340};
constexpr FarPtr kFcbTable{kSegment, 0x0350};
constexpr FarPtr kEnd{kSegment, 0x0530};
constexpr FarPtr kNone{0xFFFF, 0xFFFF};  // the end of a chain

constexpr uint16_t kFileTableEntries = 5;
constexpr uint16_t kFileTableEntryBytes = 0x3B;
constexpr uint16_t kCurrentDirectoryBytes = 0x58;
constexpr uint8_t kDrives = 3;  // A:, B: (not there) and C:
constexpr uint8_t kDriveC = 2;
constexpr uint16_t kPhysicalDrive = 0x4000;

// Upper case of 80h-FFh in code page 437: accented letters become their capitals, or the plain
// capital letter where the code page has no accented one.
constexpr std::array<uint8_t, 128> kUpperHigh = [] {
  // Starts as the identity, so a character without a pair maps to itself. Slot 0 stands for 80h:
  // 82h sits in slot 2 and becomes 90h.
  std::array<uint8_t, 128> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(0x80 + i);
  constexpr std::pair<uint8_t, uint8_t> kPairs[] = {
      {0x81, 0x9A}, {0x82, 0x90}, {0x83, 'A'}, {0x84, 0x8E}, {0x85, 'A'},
      {0x86, 0x8F}, {0x87, 0x80}, {0x88, 'E'}, {0x89, 'E'},  {0x8A, 'E'},
      {0x8B, 'I'},  {0x8C, 'I'},  {0x8D, 'I'}, {0x91, 0x92}, {0x93, 'O'},
      {0x94, 0x99}, {0x95, 'O'},  {0x96, 'U'}, {0x97, 'U'},  {0x98, 'Y'},
      {0xA0, 'A'},  {0xA1, 'I'},  {0xA2, 'O'}, {0xA3, 'U'},  {0xA4, 0xA5},
  };
  for (const auto& [from, to] : kPairs) table[from - 0x80] = to;
  return table;
}();

// The sort weight of each character: letters by their plain capital, the currency signs with '$'.
constexpr std::array<uint8_t, 256> kCollating = [] {
  // Characters of equal weight sort together: 'e', 'E', 82h and 90h all weigh as 'E'. The rest
  // keep their own code.
  std::array<uint8_t, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i);
  for (std::size_t c = 'a'; c <= 'z'; ++c) table[c] = static_cast<uint8_t>(c - 'a' + 'A');
  constexpr std::pair<uint8_t, char> kPlain[] = {
      {0x80, 'C'}, {0x81, 'U'}, {0x82, 'E'}, {0x83, 'A'}, {0x84, 'A'}, {0x85, 'A'}, {0x86, 'A'},
      {0x87, 'C'}, {0x88, 'E'}, {0x89, 'E'}, {0x8A, 'E'}, {0x8B, 'I'}, {0x8C, 'I'}, {0x8D, 'I'},
      {0x8E, 'A'}, {0x8F, 'A'}, {0x90, 'E'}, {0x91, 'A'}, {0x92, 'A'}, {0x93, 'O'}, {0x94, 'O'},
      {0x95, 'O'}, {0x96, 'U'}, {0x97, 'U'}, {0x98, 'Y'}, {0x99, 'O'}, {0x9A, 'U'}, {0x9B, '$'},
      {0x9C, '$'}, {0x9D, '$'}, {0x9E, '$'}, {0x9F, '$'}, {0xA0, 'A'}, {0xA1, 'I'}, {0xA2, 'O'},
      {0xA3, 'U'}, {0xA4, 'N'}, {0xA5, 'N'},
  };
  for (const auto& [from, to] : kPlain) table[from] = static_cast<uint8_t>(to);
  return table;
}();

// cmp al, 80h / jb done / push bx / mov bx, table - 80h / cs xlatb / pop bx / done: retf
constexpr uint16_t kUpperBytes = kUpperCaseTable.off + 2;
// The jump skips the 7 bytes between itself and the RETF, so a changed instruction needs a new
// distance. The base is lowered by 80h because XLATB adds the whole of AL: with the bytes at 362h,
// BX is 2E2h, and AL = 81h reads 363h, the second entry. The CS prefix works because routine and
// table share kSegment.
constexpr uint8_t kCaseMapCode[] = {0x3C,
                                    0x80,
                                    0x72,
                                    0x07,
                                    0x53,
                                    0xBB,
                                    static_cast<uint8_t>((kUpperBytes - 0x80) & 0xFF),
                                    static_cast<uint8_t>((kUpperBytes - 0x80) >> 8),
                                    0x2E,
                                    0xD7,
                                    0x5B,
                                    0xCB};

// The filename terminator table (65h 05h): permissible characters 00h-FFh, those from 00h to 20h
// excluded, and the characters that end a name.
constexpr std::string_view kTerminators = ".\"/\\[]:|<>+=;,";

void write_text(platform::Memory& memory, FarPtr at, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    memory.write(at.offset_by(static_cast<int32_t>(i)), static_cast<uint8_t>(text[i]));
  }
}

// A header holds only the offsets of its strategy and interrupt entries, taken in its own segment,
// so kFarReturn must lie in the same segment as the headers. The name is padded with spaces to 8
// characters; a longer one would run past the header.
void write_device(platform::Memory& memory, FarPtr at, FarPtr next, uint16_t attributes,
                  std::string_view name) {
  memory.write_far_ptr(at, next);
  memory.write_word(at.offset_by(4), attributes);
  memory.write_word(at.offset_by(6), kFarReturn.off);
  memory.write_word(at.offset_by(8), kFarReturn.off);
  memory.fill(at.offset_by(10), 8, ' ');
  write_text(memory, at.offset_by(10), name);
}

// Derives the figures of a FAT16 disk, counting in 512-byte sectors. With 1000 clusters of 8
// sectors the shift is 3; each FAT takes (2000 + 4 + 511) / 512 = 4 sectors, the 4 bytes being two
// reserved entries. The root directory then starts at 1 + 2 * 4 = 9, and the data 32 sectors later
// at 41, since 512 entries of 32 bytes fill 32 sectors.
void write_drive_parameters(platform::Memory& memory, const DriveQuota::FreeSpace& space) {
  const FarPtr at = kDriveParameters;
  const uint16_t sectors_per_cluster = space.sectors_per_cluster;
  uint8_t shift = 0;
  while ((1u << shift) < sectors_per_cluster) ++shift;
  const auto fat_sectors =
      static_cast<uint16_t>((uint32_t{space.total_clusters} * 2 + 2 * 2 + 511) / 512);
  const auto first_directory_sector = static_cast<uint16_t>(1 + 2 * fat_sectors);
  memory.write(at, kDriveC);
  memory.write(at.offset_by(0x01), 0);
  memory.write_word(at.offset_by(0x02), space.bytes_per_sector);
  memory.write(at.offset_by(0x04), static_cast<uint8_t>(sectors_per_cluster - 1));
  memory.write(at.offset_by(0x05), shift);
  memory.write_word(at.offset_by(0x06), 1);    // reserved sectors
  memory.write(at.offset_by(0x08), 2);         // FATs
  memory.write_word(at.offset_by(0x09), 512);  // root directory entries
  memory.write_word(at.offset_by(0x0B), static_cast<uint16_t>(first_directory_sector + 32));
  // Cluster numbers start at 2, so the highest is the count plus one: 1000 clusters run from 2 to
  // 1001.
  memory.write_word(at.offset_by(0x0D), static_cast<uint16_t>(space.total_clusters + 1));
  memory.write_word(at.offset_by(0x0F), fat_sectors);
  memory.write_word(at.offset_by(0x11), first_directory_sector);
  memory.write_far_ptr(at.offset_by(0x13), kBlockDevice);
  memory.write(at.offset_by(0x17), 0xF8);  // media: a hard disk
  memory.write(at.offset_by(0x18), 0);
  memory.write_far_ptr(at.offset_by(0x19), kNone);
  memory.write_word(at.offset_by(0x1D), 2);
  memory.write_word(at.offset_by(0x1F), space.available_clusters);
}

// Some fields lie before the address programs are given, hence the negative offsets. The NUL
// header is embedded here, not pointed to, and heads the device chain that goes on with CON.
void write_list_of_lists(platform::Memory& memory, uint16_t first_block) {
  const FarPtr at = kListOfLists;
  memory.write_word(at.offset_by(-0x0C), 3);  // sharing retries
  memory.write_word(at.offset_by(-0x0A), 1);  // and their delay
  memory.write_word(at.offset_by(-0x02), first_block);
  memory.write_far_ptr(at.offset_by(0x00), kDriveParameters);
  memory.write_far_ptr(at.offset_by(0x04), kFileTable);
  memory.write_far_ptr(at.offset_by(0x08), kClockDevice);
  memory.write_far_ptr(at.offset_by(0x0C), kConDevice);
  memory.write_word(at.offset_by(0x10), 512);  // the largest sector
  memory.write_far_ptr(at.offset_by(0x12), kDiskBufferInfo);
  memory.write_far_ptr(at.offset_by(0x16), kCurrentDirectories);
  memory.write_far_ptr(at.offset_by(0x1A), kFcbTable);
  memory.write(at.offset_by(0x20), 1);        // block devices
  memory.write(at.offset_by(0x21), kDrives);  // LASTDRIVE
  write_device(memory, at.offset_by(0x22), kConDevice, 0x8004, "NUL");
  memory.write_word(at.offset_by(0x3F), 15);      // BUFFERS
  memory.write(at.offset_by(0x43), kDriveC + 1);  // booted from C:
  memory.write(at.offset_by(0x44), 1);            // a 386 or later
}

void write_current_directories(platform::Memory& memory) {
  for (uint8_t drive = 0; drive < kDrives; ++drive) {
    const FarPtr at = kCurrentDirectories.offset_by(drive * kCurrentDirectoryBytes);
    memory.write(at, static_cast<uint8_t>('A' + drive));
    write_text(memory, at.offset_by(1), ":\\");
    // A: and B: keep the zero flag word left by the clearing in write, which marks them as not
    // valid.
    if (drive != kDriveC) continue;
    memory.write_word(at.offset_by(0x43), kPhysicalDrive);
    memory.write_far_ptr(at.offset_by(0x45), kDriveParameters);
    memory.write_far_ptr(at.offset_by(0x4B), kNone);
    memory.write_word(at.offset_by(0x4F), 2);  // what a program shows starts at the backslash
  }
}

void write_country_tables(platform::Memory& memory) {
  memory.write_word(kUpperCaseTable, 128);
  for (std::size_t i = 0; i < kUpperHigh.size(); ++i) {
    memory.write(kUpperCaseTable.offset_by(static_cast<int32_t>(2 + i)), kUpperHigh[i]);
  }
  memory.write_bytes(kCaseMapRoutine, kCaseMapCode);
  const FarPtr t = kFileNameTerminators;
  // The length does not count itself: 8 header bytes and 14 characters give 22.
  memory.write_word(t, static_cast<uint16_t>(8 + kTerminators.size()));
  const uint8_t header[] = {0x01, 0x00, 0xFF, 0x00,
                            0x00, 0x20, 0x02, static_cast<uint8_t>(kTerminators.size())};
  memory.write_bytes(t.offset_by(2), header);
  write_text(memory, t.offset_by(2 + sizeof header), kTerminators);
  memory.write_word(kCollatingTable, 256);
  memory.write_bytes(kCollatingTable.offset_by(2), kCollating);
  memory.fill(kDbcsTable, 4, 0);
}

}  // namespace

void write(platform::Memory& memory, const Facts& facts) {
  // Comes first because the helpers rely on zeros in the fields they skip, such as the file table
  // entries and the FCB table's count. The InDOS flag starts at zero this way too.
  memory.fill({kSegment, 0}, kEnd.off, 0);
  memory.write(kFarReturn, 0xCB);
  uint16_t first_block = facts.arena_start;
  if (facts.arena_start > facts.driver_psp) {
    // The resident driver's block heads the chain, as DOS's own and its drivers' blocks do.
    first_block = static_cast<uint16_t>(facts.driver_psp - 1);
    // The next block is at this segment plus the size plus one. With the PSP at 100h and the arena
    // at 180h, this block is at FFh with size 80h, and FFh + 80h + 1 = 180h. 'M' says that another
    // block follows.
    const FarPtr mcb{first_block, 0};
    memory.write(mcb, 'M');
    memory.write_word(mcb.offset_by(1), facts.driver_psp);
    memory.write_word(mcb.offset_by(3),
                      static_cast<uint16_t>(facts.arena_start - facts.driver_psp));
    memory.fill(mcb.offset_by(5), 11, 0);
    write_text(memory, mcb.offset_by(8), "FMRES");
  }
  write_list_of_lists(memory, first_block);
  write_device(memory, kConDevice, kAuxDevice, 0x8013, "CON");
  write_device(memory, kAuxDevice, kPrnDevice, 0x8000, "AUX");
  write_device(memory, kPrnDevice, kClockDevice, 0xA0C0, "PRN");
  write_device(memory, kClockDevice, kBlockDevice, 0x8008, "CLOCK$");
  write_device(memory, kBlockDevice, kNone, 0x0000, "");
  // A block device has its unit count where a character device has its name, so the spaces from
  // write_device are cleared before the count goes in.
  memory.fill(kBlockDevice.offset_by(10), 8, 0);
  memory.write(kBlockDevice.offset_by(10), 1);  // one unit: drive C:
  write_drive_parameters(memory, facts.space);
  memory.write_far_ptr(kFileTable, kNone);
  memory.write_word(kFileTable.offset_by(4), kFileTableEntries);
  // After a 6-byte header, 100h + 6 + 5 * 3Bh = 22Dh, just below the directories at 230h.
  static_assert(kFileTable.off + 6 + kFileTableEntries * kFileTableEntryBytes <=
                kCurrentDirectories.off);
  write_current_directories(memory);
  memory.write_far_ptr(kFcbTable, kNone);
  write_country_tables(memory);
}

// The whole 43h-byte field is cleared first; otherwise "C:\" written over "C:\SONGS" would still
// read as the old path. Cutting at 42h characters keeps a final zero, and the flags at 43h stay
// untouched.
void set_current_directory(platform::Memory& memory, std::string_view path) {
  const FarPtr at = kCurrentDirectories.offset_by(kDriveC * kCurrentDirectoryBytes);
  memory.fill(at, 0x43, 0);
  write_text(memory, at, path.substr(0, 0x42));
}

std::array<uint8_t, kCountryInfoBytes> country_info() {
  std::array<uint8_t, kCountryInfoBytes> info{};
  // Dates month, day, year (0 at 00h); the currency symbol before the amount, no space (0 at
  // 0Fh), with cents; a 12-hour clock (0 at 11h).
  info[0x02] = '$';
  info[0x07] = ',';  // thousands
  info[0x09] = '.';  // decimals
  info[0x0B] = '-';  // date
  info[0x0D] = ':';  // time
  info[0x10] = 2;
  // A far pointer in little-endian order, offset before segment: 04h, 00h, 80h, 00h. The routine
  // is there only once write has stored it.
  info[0x12] = static_cast<uint8_t>(kCaseMapRoutine.off);
  info[0x13] = static_cast<uint8_t>(kCaseMapRoutine.off >> 8);
  info[0x14] = static_cast<uint8_t>(kCaseMapRoutine.seg);
  info[0x15] = static_cast<uint8_t>(kCaseMapRoutine.seg >> 8);
  info[0x16] = ',';  // lists
  return info;
}

// Shares its high table with the copy in guest memory, so host and guest agree on 80h-FFh. The
// guest routine leaves 'a' to 'z' alone, while this function raises them as well.
uint8_t upper_case(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 'A');
  return c >= 0x80 ? kUpperHigh[c - 0x80] : c;
}

}  // namespace fmres::dos::tables
