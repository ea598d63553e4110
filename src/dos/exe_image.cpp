/*
 * Turns the bytes of an MZ file into a checked description, then into relocated code in guest
 * memory. parse_exe does the header and table checks, and place_exe relies on them: it reads
 * relocation entries without testing their bounds, so both must be given the same image. The
 * description's load image is a view into those bytes, not a copy, so they must outlive it.
 */
#include "dos/exe_image.h"

#include <algorithm>
#include <string>

#include "dos/guest_dos.h"
#include "platform/devices/machine_fault.h"

namespace fmres::dos {

namespace {

constexpr std::size_t kHeaderBytes = 0x1C;

// Little-endian; the caller must already know that `at` + 1 lies inside `bytes`.
uint16_t word_at(std::span<const uint8_t> bytes, std::size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::string hex4(uint32_t value) {
  return platform::hex(value, 4) + "h";
}

}  // namespace

bool is_exe(std::span<const uint8_t> image) {
  return image.size() >= 2 &&
         ((image[0] == 'M' && image[1] == 'Z') || (image[0] == 'Z' && image[1] == 'M'));
}

ExeImage parse_exe(std::span<const uint8_t> image) {
  if (image.size() < kHeaderBytes) throw LoadError(".EXE header is cut short");
  const uint16_t last_page_bytes = word_at(image, 0x02);
  const uint16_t pages = word_at(image, 0x04);
  const uint16_t header_paragraphs = word_at(image, 0x08);
  if (last_page_bytes > 511) {
    throw LoadError(".EXE header: bytes in last page " + std::to_string(last_page_bytes) +
                    " (at most 511)");
  }
  const uint32_t header_bytes = header_paragraphs * 16u;
  // A last-page count of 0 means a full page: 3 pages with 100 give 1536 - 412 = 1124 bytes. With
  // 0 pages the subtraction can wrap to a huge value, hence the separate test for that below.
  uint32_t file_bytes = pages * 512u - (last_page_bytes != 0 ? 512u - last_page_bytes : 0u);
  if (pages == 0 || file_bytes < header_bytes) {
    throw LoadError(".EXE header: " + std::to_string(pages) + " pages cannot hold a " +
                    std::to_string(header_bytes) + "-byte header");
  }
  // A file shorter than its header says loads what is there.
  file_bytes = std::min<uint32_t>(file_bytes, static_cast<uint32_t>(image.size()));
  // Tested again because the clamp may have cut the size below the header, and the subtraction for
  // the load image would wrap.
  if (file_bytes < header_bytes) {
    throw LoadError(".EXE is " + std::to_string(image.size()) + " bytes, shorter than its " +
                    std::to_string(header_bytes) + "-byte header");
  }
  ExeImage exe;
  exe.load = image.subspan(header_bytes, file_bytes - header_bytes);
  exe.relocation_count = word_at(image, 0x06);
  exe.min_alloc = word_at(image, 0x0A);
  exe.max_alloc = word_at(image, 0x0C);
  exe.initial_ss = word_at(image, 0x0E);
  exe.initial_sp = word_at(image, 0x10);
  exe.initial_ip = word_at(image, 0x14);
  exe.initial_cs = word_at(image, 0x16);
  exe.relocation_table = word_at(image, 0x18);
  if (uint32_t{exe.relocation_table} + exe.relocation_count * 4u > image.size()) {
    throw LoadError(".EXE relocation table (" + std::to_string(exe.relocation_count) +
                    " entries at " + hex4(exe.relocation_table) +
                    ") runs past the end of the file");
  }
  return exe;
}

void place_exe(platform::Memory& memory, std::span<const uint8_t> image, const ExeImage& exe,
               uint16_t segment, uint16_t factor, uint32_t end) {
  // Must precede the loop, which adds the factor to words already in memory.
  memory.write_bytes({segment, 0}, exe.load);
  for (uint32_t i = 0; i < exe.relocation_count; ++i) {
    const std::size_t entry = exe.relocation_table + i * 4u;
    const uint16_t offset = word_at(image, entry);
    const uint16_t relocated = word_at(image, entry + 2);
    const platform::FarPtr at{static_cast<uint16_t>(segment + relocated), offset};
    // Kept in 32 bits, so a segment sum past FFFFh shows as an address of 100000h or more instead
    // of wrapping low as `at` does. Segment 1000h with entry 0002:0005 gives 10025h.
    const uint32_t linear = (uint32_t{segment} + relocated) * 16 + offset;
    if (linear + 2 > end) {
      throw LoadError(".EXE relocation " + std::to_string(i) + " at " + hex4(relocated) + ":" +
                      hex4(offset) + " lies outside the program's memory");
    }
    memory.write_word(at, static_cast<uint16_t>(memory.read_word(at) + factor));
  }
}

}  // namespace fmres::dos
