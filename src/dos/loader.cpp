// Loading a program: its environment block, then the largest free block for the PSP and the
// image. A .COM is copied to PSP:0100 with SP at the top of its 64 KiB (a zero word pushed, so a
// RET reaches the INT 20h at PSP:0000; the image ends below that word); an MZ .EXE is relocated to
// the paragraph after the PSP and its block cut down to what the header asks (minimum and maximum
// allocation).
#include <algorithm>

#include "dos/exe_image.h"
#include "dos/guest_dos_state.h"
#include "dos/program_file.h"
#include "platform/devices/machine_fault.h"
#include "platform/firmware/psp.h"

namespace fmres::dos {

using namespace std::string_view_literals;

namespace {

using platform::kPspParagraphs;
constexpr uint16_t kComEntry = 0x0100;
// A count byte, 126 characters and the closing CR make 128 bytes, which fills PSP:0080 to
// PSP:00FF.
constexpr std::size_t kMaxTail = 126;
constexpr uint16_t kDosOwner = 8;  // blocks DOS holds until a program owns them

}  // namespace

uint16_t GuestDosState::build_environment(std::string_view variables,
                                          std::string_view program_path) {
  // `variables` must already carry the NUL that ends the list. The bytes 01 00 after it are the
  // count word, low byte first.
  std::string block(variables);
  block += '\x01';
  block += '\0';
  block += program_path;
  block += '\0';
  const auto paragraphs = static_cast<uint16_t>((block.size() + 15) / 16);
  const Arena::Result env = arena_->allocate(paragraphs, kDosOwner);
  if (env.error != DosError::kNone) {
    throw LoadError("not enough memory for the environment", DosError::kInsufficientMemory);
  }
  // Clearing whole paragraphs first keeps old memory contents out of the tail of the last one.
  pc_.memory().fill({env.segment, 0}, paragraphs * 16u, 0);
  pc_.memory().write_bytes({env.segment, 0},
                           std::span(reinterpret_cast<const uint8_t*>(block.data()), block.size()));
  return env.segment;
}

// `segment` must be an arena block already at its final size, because the PSP records the block's
// end: a block at 2000h of 1000h paragraphs gives 3000h. This is why load_image calls it after
// place_program, which may shrink the block.
void GuestDosState::build_psp(uint16_t segment, uint16_t environment, std::span<const uint8_t> tail,
                              uint16_t parent) {
  platform::Memory& memory = pc_.memory();
  const platform::FarPtr at{segment, 0};
  // Its start as the boot-time DOS writes it too, then the rest of what DOS keeps there.
  platform::write_psp_start(memory, segment,
                            static_cast<uint16_t>(segment + arena_->size_of(segment)));
  // Terminate, Ctrl-Break and critical-error addresses as they were when the program started.
  memory.write_far_ptr(at.offset_by(platform::kPspTerminateAddress),
                       memory.interrupt_vector(platform::kTerminateAddressVector));
  memory.write_far_ptr(at.offset_by(platform::kPspCtrlBreakAddress),
                       memory.interrupt_vector(platform::kCtrlBreakVector));
  memory.write_far_ptr(at.offset_by(platform::kPspCriticalErrorAddress),
                       memory.interrupt_vector(platform::kCriticalErrorVector));
  memory.write_word(at.offset_by(platform::kPspParent), parent);
  // Handle table: 0-2 the console, 3 and 4 NUL, the rest closed.
  const uint8_t table[kHandles] = {1,    1,    1,    0,    2,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  memory.write_bytes(at.offset_by(platform::kPspHandleTable), table);
  memory.write_word(at.offset_by(platform::kPspEnvironment), environment);
  memory.write_word(at.offset_by(platform::kPspHandleCount), kHandles);
  memory.write_far_ptr(at.offset_by(platform::kPspHandleTablePointer),
                       {segment, platform::kPspHandleTable});
  memory.write(at.offset_by(platform::kPspDosCall), 0xCD);  // INT 21h; RETF
  memory.write(at.offset_by(platform::kPspDosCall + 1), 0x21);
  memory.write(at.offset_by(platform::kPspDosCall + 2), 0xCB);
  // Unopened FCBs (default drive, blank names) until the caller fills them.
  for (const uint16_t fcb : {platform::kPspFirstFcb, platform::kPspSecondFcb}) {
    // The offset of 1 skips the drive byte; the 11 blanks are 8 of name and 3 of extension.
    memory.fill(at.offset_by(fcb + 1), 11, ' ');
  }
  memory.write_bytes(
      at.offset_by(platform::kPspCommandTail),
      tail.first(std::min<std::size_t>(tail.size(), platform::kPspCommandTailBytes)));
}

uint32_t GuestDosState::free_program_bytes() {
  if (!arena_) return 0;
  const uint16_t largest = arena_->largest_free();
  // The comparison keeps the unsigned subtraction from wrapping when the largest block cannot even
  // hold a PSP.
  return largest > kPspParagraphs ? (largest - kPspParagraphs) * 16u : 0;
}

// Takes the largest free block under DOS's ownership and passes it to the program only after
// loading has succeeded. The caller must have allocated `environment` beforehand, and keeps it if
// this throws.
uint16_t GuestDosState::place_program(std::span<const uint8_t> image, std::string_view name,
                                      uint16_t environment) {
  const Arena::Result block = arena_->allocate_largest(kDosOwner);
  if (block.error != DosError::kNone) {
    throw LoadError("no memory left for the program", DosError::kInsufficientMemory);
  }
  try {
    const uint16_t paragraphs = arena_->size_of(block.segment);
    // The image's contents choose the loader; the extension in `name` plays no part.
    if (is_exe(image)) {
      load_exe(image, block.segment, paragraphs);
    } else {
      load_com(image, block.segment, paragraphs);
    }
  } catch (...) {
    arena_->free(block.segment);
    throw;
  }
  // A program's block is owned by its own PSP segment, and giving the environment the same owner
  // ties both blocks to one process.
  arena_->set_owner(block.segment, block.segment);
  arena_->set_owner(environment, block.segment);
  arena_->set_name(block.segment, name.substr(0, name.find('.')));
  return block.segment;
}

void GuestDosState::load_image(std::span<const uint8_t> image, std::string_view name,
                               std::span<const std::string> args) {
  if (!arena_) throw LoadError("DOS services are not installed");
  if (psp != 0) throw LoadError("a program is already loaded");
  std::string tail;
  for (const std::string& arg : args) {
    // The explicit length of 2 is needed, as a view built from the bare literal would stop before
    // the NUL and search for CR alone.
    if (arg.find_first_of(std::string_view("\r\0", 2)) != std::string::npos) {
      throw LoadError("argument '" + arg + "' holds a CR or NUL, which a DOS command line cannot");
    }
    tail += ' ';
    tail += arg;
  }
  if (tail.size() > kMaxTail) {
    throw LoadError("command line is " + std::to_string(tail.size()) +
                    " characters long; DOS passes at most " + std::to_string(kMaxTail));
  }
  DirName dir_name{};
  const std::string program_name =
      host_dir_name(name, dir_name) ? display_name(dir_name) : std::string(name);

  // COMMAND.COM's variables as a program started from it finds them.
  static constexpr std::string_view kVariables = "COMSPEC=C:\\COMMAND.COM\0PATH=C:\\\0\0"sv;
  // The environment is allocated first, since place_program then takes the largest block left. The
  // variables are 33 bytes, their inner NULs kept by the sv suffix; with the count word and
  // "C:\PLAY.EXE" plus its NUL that makes 47 bytes, or 3 paragraphs.
  const uint16_t environment = build_environment(kVariables, "C:\\" + program_name);
  uint16_t segment = 0;
  try {
    segment = place_program(image, program_name, environment);
  } catch (...) {
    arena_->free(environment);
    throw;
  }
  // The braces make a vector of one element, the count, not a vector of that length. Arguments "a"
  // and "b" give 04, " a b", CR; the CR is not counted.
  std::vector<uint8_t> tail_bytes{static_cast<uint8_t>(tail.size())};
  tail_bytes.insert(tail_bytes.end(), tail.begin(), tail.end());
  tail_bytes.push_back('\r');
  build_psp(segment, environment, tail_bytes, segment);  // its own parent, as for a shell
  // The first two arguments as unopened FCBs.
  for (std::size_t i = 0; i < std::min<std::size_t>(args.size(), 2); ++i) {
    DirName parsed{};
    // An argument that is no valid name, such as "..", leaves the blanks build_psp wrote, so this
    // loop has to follow it.
    if (!to_dir_name(args[i], true, parsed)) continue;
    pc_.memory().write_bytes({segment, static_cast<uint16_t>(i == 0 ? 0x5D : 0x6D)},
                             std::span(reinterpret_cast<const uint8_t*>(parsed.data()), 11));
  }
  // Set only after everything that can refuse the program, so a failed load leaves psp at 0 and
  // another may be tried.
  psp = segment;
  // The default DTA shares PSP:0080 with the command tail, so a program that uses it without
  // setting its own overwrites its arguments.
  dta_ = {psp, platform::kPspCommandTail};
  cwd_.clear();
}

void GuestDosState::load_com(std::span<const uint8_t> image, uint16_t block, uint16_t paragraphs) {
  if (image.size() > kMaxComBytes) {
    throw LoadError(".COM program is " + std::to_string(image.size()) + " bytes; at most " +
                        std::to_string(kMaxComBytes) +
                        " fit in its segment below its stack word at FFFEh",
                    DosError::kInsufficientMemory);
  }
  // The 2 is the stack word and the 15 rounds up: a 1000-byte image needs 256 + 1000 + 2 = 1258
  // bytes, or 79 paragraphs. Passing this check also means the image ends at or below `top` in a
  // small block.
  const auto needed = static_cast<uint32_t>((kComEntry + image.size() + 2 + 15) / 16);
  if (needed > paragraphs) {
    throw LoadError("not enough memory: the program needs " + std::to_string(needed) +
                        " paragraphs, " + std::to_string(paragraphs) + " are free",
                    DosError::kInsufficientMemory);
  }
  pc_.memory().write_bytes({block, kComEntry}, image);
  // From 1000h paragraphs up, the product would no longer fit in 16 bits, so SP stays at the
  // segment's last word. A block of 800h paragraphs gives 7FFEh.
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
  const ExeImage exe = parse_exe(image);
  // A partly filled last paragraph counts as a whole one: 5000 bytes take 313.
  const uint32_t load_paragraphs = (static_cast<uint32_t>(exe.load.size()) + 15) / 16;
  const uint32_t needed = kPspParagraphs + load_paragraphs + exe.min_alloc;
  if (needed > paragraphs) {
    throw LoadError("not enough memory: the program needs " + std::to_string(needed) +
                        " paragraphs (image and minimum allocation), " +
                        std::to_string(paragraphs) + " are free",
                    DosError::kInsufficientMemory);
  }
  // A maximum of FFFFh asks for more than any block holds, so the program simply keeps all of
  // `paragraphs`.
  const uint32_t wanted =
      std::min<uint32_t>(kPspParagraphs + load_paragraphs + exe.max_alloc, paragraphs);
  // A header may ask for a maximum below its minimum; the larger figure wins. With 313 image
  // paragraphs, minimum 100 and maximum 0, `wanted` is 329 but the block keeps 429.
  arena_->resize(block, static_cast<uint16_t>(std::max(wanted, needed)));
  // The size is read again after the resize because the limit given to place_exe is the linear
  // address where the cut-down block ends.
  const uint32_t size = arena_->size_of(block);
  const auto load_segment = static_cast<uint16_t>(block + kPspParagraphs);
  place_exe(pc_.memory(), image, exe, load_segment, load_segment, (uint32_t{block} + size) * 16);
  platform::Registers& r = regs();
  r = platform::Registers{};
  // The header's CS and SS are relative to the load segment and the sum wraps at 16 bits: CS FFF0h
  // with a load segment of 2010h gives 2000h, the PSP itself.
  r.cs = static_cast<uint16_t>(load_segment + exe.initial_cs);
  r.ip = exe.initial_ip;
  r.ss = static_cast<uint16_t>(load_segment + exe.initial_ss);
  r.sp = exe.initial_sp;
  // DS and ES point at the PSP, not at the image, which is how an .EXE finds its command tail and
  // environment.
  r.ds = r.es = block;
  r.flags = platform::kFlagsFixed | platform::kFlagInterrupt;
}

}  // namespace fmres::dos
