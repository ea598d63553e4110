// Loading a program: its environment block, then the largest free block for the PSP and the
// image. A .COM is copied to PSP:0100 with SP at the top of its 64 KiB (a zero word pushed, so a
// RET reaches the INT 20h at PSP:0000; the image ends below that word); an MZ .EXE is relocated to
// the paragraph after the PSP and its block cut down to what the header asks (minimum and maximum
// allocation).
#include <algorithm>

#include "dos/guest_dos_state.h"
#include "dos/program_file.h"
#include "platform/machine_fault.h"

namespace fmres::dos {

namespace {

constexpr uint16_t kPspParagraphs = 0x10;
constexpr uint16_t kComEntry = 0x0100;
constexpr std::size_t kMaxTail = 126;
constexpr std::size_t kExeHeaderBytes = 0x1C;

uint16_t word_at(std::span<const uint8_t> bytes, std::size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::string hex4(uint32_t value) {
  return platform::hex(value, 4) + "h";
}

}  // namespace

uint16_t GuestDosState::build_environment(std::string_view name) {
  // "PATH=C:\" , an empty string ending the variables, a count of 1 and the program's full name.
  std::string block("PATH=C:\\");
  block += '\0';
  block += '\0';
  block += '\x01';
  block += '\0';
  block += "C:\\";
  block += name;
  block += '\0';
  const auto paragraphs = static_cast<uint16_t>((block.size() + 15) / 16);
  const Arena::Result env = arena_->allocate(paragraphs, 8);
  if (env.error != DosError::kNone) throw LoadError("not enough memory for the environment");
  pc_.memory().fill({env.segment, 0}, paragraphs * 16u, 0);
  pc_.memory().write_bytes({env.segment, 0},
                           std::span(reinterpret_cast<const uint8_t*>(block.data()), block.size()));
  return env.segment;
}

void GuestDosState::build_psp(uint16_t segment, uint16_t end, uint16_t environment,
                              std::span<const std::string> args) {
  platform::Memory& memory = pc_.memory();
  const platform::FarPtr at{segment, 0};
  memory.fill(at, 0x100, 0);
  memory.write(at, 0xCD);  // INT 20h
  memory.write(at.offset_by(1), 0x20);
  memory.write_word(at.offset_by(2), end);
  // Terminate, Ctrl-Break and critical-error addresses as they were when the program started.
  memory.write_far_ptr(at.offset_by(0x0A), memory.interrupt_vector(0x22));
  memory.write_far_ptr(at.offset_by(0x0E), memory.interrupt_vector(0x23));
  memory.write_far_ptr(at.offset_by(0x12), memory.interrupt_vector(0x24));
  memory.write_word(at.offset_by(0x16), segment);  // its own parent, as for a shell
  // Handle table: 0-2 the console, 3 and 4 NUL, the rest closed.
  const uint8_t table[kHandles] = {1,    1,    1,    0,    2,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  memory.write_bytes(at.offset_by(0x18), table);
  memory.write_word(at.offset_by(0x2C), environment);
  memory.write_word(at.offset_by(0x32), kHandles);
  memory.write_far_ptr(at.offset_by(0x34), {segment, 0x18});
  memory.write(at.offset_by(0x50), 0xCD);  // INT 21h; RETF
  memory.write(at.offset_by(0x51), 0x21);
  memory.write(at.offset_by(0x52), 0xCB);
  // The first two arguments as unopened FCBs (default drive, blank-filled names).
  for (std::size_t i = 0; i < 2; ++i) {
    const platform::FarPtr fcb = at.offset_by(i == 0 ? 0x5C : 0x6C);
    DirName name{};
    std::fill(name.begin(), name.end(), ' ');
    if (i < args.size()) {
      DirName parsed{};
      if (to_dir_name(args[i], true, parsed)) name = parsed;
    }
    for (std::size_t c = 0; c < name.size(); ++c) {
      memory.write(fcb.offset_by(static_cast<int32_t>(1 + c)), static_cast<uint8_t>(name[c]));
    }
  }
  std::string tail;
  for (const std::string& arg : args) {
    tail += ' ';
    tail += arg;
  }
  memory.write(at.offset_by(0x80), static_cast<uint8_t>(tail.size()));
  memory.write_bytes(at.offset_by(0x81),
                     std::span(reinterpret_cast<const uint8_t*>(tail.data()), tail.size()));
  memory.write(at.offset_by(static_cast<int32_t>(0x81 + tail.size())), '\r');
}

uint32_t GuestDosState::free_program_bytes() {
  if (!arena_) return 0;
  const uint16_t largest = arena_->largest_free();
  return largest > kPspParagraphs ? (largest - kPspParagraphs) * 16u : 0;
}

void GuestDosState::load_image(std::span<const uint8_t> image, std::string_view name,
                               std::span<const std::string> args) {
  if (!arena_) throw LoadError("DOS services are not installed");
  if (psp != 0) throw LoadError("a program is already loaded");
  std::size_t tail_size = 0;
  for (const std::string& arg : args) {
    if (arg.find_first_of(std::string_view("\r\0", 2)) != std::string::npos) {
      throw LoadError("argument '" + arg + "' holds a CR or NUL, which a DOS command line cannot");
    }
    tail_size += 1 + arg.size();
  }
  if (tail_size > kMaxTail) {
    throw LoadError("command line is " + std::to_string(tail_size) +
                    " characters long; DOS passes at most " + std::to_string(kMaxTail));
  }
  DirName dir_name{};
  const std::string program_name =
      host_dir_name(name, dir_name) ? display_name(dir_name) : std::string(name);

  const uint16_t environment = build_environment(program_name);
  const Arena::Result block = arena_->allocate_largest(8);
  if (block.error != DosError::kNone) {
    arena_->free(environment);
    throw LoadError("no memory left for the program");
  }
  try {
    const bool exe = image.size() >= 2 &&
                     ((image[0] == 'M' && image[1] == 'Z') || (image[0] == 'Z' && image[1] == 'M'));
    const uint16_t paragraphs = arena_->size_of(block.segment);
    if (exe) {
      load_exe(image, block.segment, paragraphs);
    } else {
      load_com(image, block.segment, paragraphs);
    }
  } catch (...) {
    arena_->free(block.segment);
    arena_->free(environment);
    throw;
  }
  psp = block.segment;
  arena_->set_owner(block.segment, psp);
  arena_->set_owner(environment, psp);
  arena_->set_name(block.segment, program_name.substr(0, program_name.find('.')));
  build_psp(psp, static_cast<uint16_t>(psp + arena_->size_of(psp)), environment, args);
  dta_ = {psp, 0x80};
  cwd_.clear();
}

void GuestDosState::load_com(std::span<const uint8_t> image, uint16_t block, uint16_t paragraphs) {
  if (image.size() > kMaxComBytes) {
    throw LoadError(".COM program is " + std::to_string(image.size()) + " bytes; at most " +
                    std::to_string(kMaxComBytes) +
                    " fit in its segment below its stack word at FFFEh");
  }
  const auto needed = static_cast<uint32_t>((kComEntry + image.size() + 2 + 15) / 16);
  if (needed > paragraphs) {
    throw LoadError("not enough memory: the program needs " + std::to_string(needed) +
                    " paragraphs, " + std::to_string(paragraphs) + " are free");
  }
  pc_.memory().write_bytes({block, kComEntry}, image);
  const uint16_t top =
      paragraphs >= 0x1000 ? uint16_t{0xFFFE} : static_cast<uint16_t>(paragraphs * 16 - 2);
  pc_.memory().write_word({block, top}, 0);
  platform::Registers& r = regs();
  r = platform::Registers{};
  r.cs = r.ds = r.es = r.ss = block;
  r.ip = kComEntry;
  r.sp = top;
  r.flags = platform::kFlagsFixed | platform::kFlagInterrupt;
}

void GuestDosState::load_exe(std::span<const uint8_t> image, uint16_t block, uint16_t paragraphs) {
  if (image.size() < kExeHeaderBytes) throw LoadError(".EXE header is cut short");
  const uint16_t last_page_bytes = word_at(image, 0x02);
  const uint16_t pages = word_at(image, 0x04);
  const uint16_t relocation_count = word_at(image, 0x06);
  const uint16_t header_paragraphs = word_at(image, 0x08);
  const uint16_t min_alloc = word_at(image, 0x0A);
  const uint16_t max_alloc = word_at(image, 0x0C);
  const uint16_t initial_ss = word_at(image, 0x0E);
  const uint16_t initial_sp = word_at(image, 0x10);
  const uint16_t initial_ip = word_at(image, 0x14);
  const uint16_t initial_cs = word_at(image, 0x16);
  const uint16_t relocation_table = word_at(image, 0x18);

  if (last_page_bytes > 511) {
    throw LoadError(".EXE header: bytes in last page " + std::to_string(last_page_bytes) +
                    " (at most 511)");
  }
  const uint32_t header_bytes = header_paragraphs * 16u;
  uint32_t file_bytes = pages * 512u - (last_page_bytes != 0 ? 512u - last_page_bytes : 0u);
  if (pages == 0 || file_bytes < header_bytes) {
    throw LoadError(".EXE header: " + std::to_string(pages) + " pages cannot hold a " +
                    std::to_string(header_bytes) + "-byte header");
  }
  // A file shorter than its header says loads what is there.
  file_bytes = std::min<uint32_t>(file_bytes, static_cast<uint32_t>(image.size()));
  if (file_bytes < header_bytes) {
    throw LoadError(".EXE is " + std::to_string(image.size()) + " bytes, shorter than its " +
                    std::to_string(header_bytes) + "-byte header");
  }
  const uint32_t load_bytes = file_bytes - header_bytes;
  const uint32_t load_paragraphs = (load_bytes + 15) / 16;
  const uint32_t needed = kPspParagraphs + load_paragraphs + min_alloc;
  if (needed > paragraphs) {
    throw LoadError("not enough memory: the program needs " + std::to_string(needed) +
                    " paragraphs (image and minimum allocation), " + std::to_string(paragraphs) +
                    " are free");
  }
  const uint32_t wanted =
      std::min<uint32_t>(kPspParagraphs + load_paragraphs + max_alloc, paragraphs);
  arena_->resize(block, static_cast<uint16_t>(std::max(wanted, needed)));
  const uint32_t size = arena_->size_of(block);
  const auto load_segment = static_cast<uint16_t>(block + kPspParagraphs);

  pc_.memory().write_bytes({load_segment, 0}, image.subspan(header_bytes, load_bytes));
  const uint32_t block_end = (uint32_t{block} + size) * 16;
  if (uint32_t{relocation_table} + relocation_count * 4u > image.size()) {
    throw LoadError(".EXE relocation table (" + std::to_string(relocation_count) + " entries at " +
                    hex4(relocation_table) + ") runs past the end of the file");
  }
  for (uint32_t i = 0; i < relocation_count; ++i) {
    const std::size_t entry = relocation_table + i * 4u;
    const uint16_t offset = word_at(image, entry);
    const uint16_t segment = word_at(image, entry + 2);
    const platform::FarPtr at{static_cast<uint16_t>(load_segment + segment), offset};
    const uint32_t linear = (uint32_t{load_segment} + segment) * 16 + offset;
    if (linear + 2 > block_end) {
      throw LoadError(".EXE relocation " + std::to_string(i) + " at " + hex4(segment) + ":" +
                      hex4(offset) + " lies outside the program's memory");
    }
    pc_.memory().write_word(at, static_cast<uint16_t>(pc_.memory().read_word(at) + load_segment));
  }
  platform::Registers& r = regs();
  r = platform::Registers{};
  r.cs = static_cast<uint16_t>(load_segment + initial_cs);
  r.ip = initial_ip;
  r.ss = static_cast<uint16_t>(load_segment + initial_ss);
  r.sp = initial_sp;
  r.ds = r.es = block;
  r.flags = platform::kFlagsFixed | platform::kFlagInterrupt;
}

}  // namespace fmres::dos
