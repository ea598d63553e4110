// The loader: a .COM and an MZ .EXE placed as DOS places them (PSP, command tail, environment,
// relocations, minimum and maximum allocation, entry registers), and images it must refuse.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "guest_fixture.h"

namespace fmres::dos {
namespace {

using namespace fmres::testing;

using ::testing::HasSubstr;

// An MZ image: a 2-paragraph header with relocations, then `code`.
struct ExeSpec {
  std::vector<uint8_t> code;
  // Each pair names a word in the image, its segment counted from the load segment. The loader
  // adds the load segment to that word.
  std::vector<std::pair<uint16_t, uint16_t>> relocations;  // offset, segment
  // Both allocations are in 16-byte paragraphs on top of the image. The default maximum of FFFFh
  // asks for all the memory there is.
  uint16_t min_alloc = 0x10;
  uint16_t max_alloc = 0xFFFF;
  // SS and CS are relative to the load segment, so cs = 1 starts the program one paragraph into
  // the image.
  uint16_t ss = 0, sp = 0x100, cs = 0, ip = 0;
};

std::vector<uint8_t> build_exe(const ExeSpec& spec) {
  // The relocation table at 20h is padded to whole paragraphs because the header's size is stored
  // in paragraphs. One entry gives (4 + 15) / 16 = 1 paragraph, so a header of 30h bytes; no
  // entries give 20h.
  const std::size_t header = 0x20 + ((spec.relocations.size() * 4 + 15) / 16) * 16;
  std::vector<uint8_t> image(header, 0);
  image.insert(image.end(), spec.code.begin(), spec.code.end());
  // Writes a 16-bit header field low byte first, as MZ stores it; higher bits of the value are
  // dropped.
  const auto put = [&image](std::size_t at, std::size_t value) {
    image[at] = static_cast<uint8_t>(value);
    image[at + 1] = static_cast<uint8_t>(value >> 8);
  };
  image[0] = 'M';
  image[1] = 'Z';
  // Bytes used in the last 512-byte page, where 0 means a full page. The page count below is
  // rounded up and includes that page: an image of 112 bytes gives 112 and 1.
  put(0x02, image.size() % 512);
  put(0x04, (image.size() + 511) / 512);
  put(0x06, spec.relocations.size());
  put(0x08, header / 16);
  put(0x0A, spec.min_alloc);
  put(0x0C, spec.max_alloc);
  put(0x0E, spec.ss);
  put(0x10, spec.sp);
  put(0x14, spec.ip);
  put(0x16, spec.cs);
  put(0x18, 0x20);
  for (std::size_t i = 0; i < spec.relocations.size(); ++i) {
    put(0x20 + i * 4, spec.relocations[i].first);
    put(0x22 + i * 4, spec.relocations[i].second);
  }
  return image;
}

// Checks loads through what they leave behind: the registers, the PSP and the chain of memory
// control blocks. Tests call install() to start with no program and all memory free, or the
// fixture's start() to have one already loaded.
class LoaderTest : public GuestDosTest {
 protected:
  void install() {
    GuestDosOptions options;
    options.drive = drive_;
    options.console = [this](std::string_view text) { console_ += text; };
    dos_ = std::make_unique<GuestDos>(pc_, options);
    dos_->install();
  }

  // Walks the memory control blocks from the arena's start: "M/Z owner size" per block.
  std::vector<std::string> chain() const {
    std::vector<std::string> blocks;
    uint16_t at = pc_.boot_dos().first_free_paragraph();
    // The bound ends the walk even if a damaged chain loops back on itself.
    for (int guard = 0; guard < 100; ++guard) {
      const char kind = static_cast<char>(pc_.memory().read(platform::FarPtr{at, 0}));
      const uint16_t owner = pc_.memory().read_word({at, 1});
      const uint16_t size = pc_.memory().read_word({at, 3});
      blocks.push_back(std::string(1, kind) + " " + platform_hex(owner) + " " +
                       std::to_string(size));
      if (kind != 'M') break;
      // A block's size leaves out its own one-paragraph header, so the next header lies at + 1 +
      // size.
      at = static_cast<uint16_t>(at + 1 + size);
    }
    // The loop stops before stepping past the last block, so `at` still names that block's header
    // here.
    EXPECT_EQ(at + 1 + pc_.memory().read_word({at, 3}), platform::BootDos::kArenaEnd)
        << "the chain must end at 640 KiB";
    return blocks;
  }
  static std::string platform_hex(uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
  }
};

TEST_F(LoaderTest, ComProgramGetsPspTailEnvironmentAndItsWholeSegment) {
  install();
  const std::vector<uint8_t> code = {0xB8, 0x00, 0x4C, 0xCD, 0x21};
  const std::vector<std::string> args = {"e1m1.mid", "/loop", "x"};
  dos_->load_image(code, "PLAY.COM", args);
  const uint16_t psp = dos_->psp();
  const platform::Registers& r = pc_.cpu_state().registers();

  EXPECT_EQ(r.cs, psp);
  EXPECT_EQ(r.ds, psp);
  EXPECT_EQ(r.es, psp);
  EXPECT_EQ(r.ss, psp);
  EXPECT_EQ(r.ip, 0x100);
  EXPECT_EQ(r.sp, 0xFFFE);
  EXPECT_TRUE(r.interrupts_enabled());
  // The zero word at the top of the stack is the return address a plain RET pops, which leads to
  // the INT 20h at PSP:0000.
  EXPECT_EQ(pc_.memory().read_word({psp, 0xFFFE}), 0) << "RET must reach PSP:0000";
  EXPECT_EQ(memory_string({psp, 0x100}, 5), std::string(code.begin(), code.end()));
  EXPECT_EQ(memory_string({psp, 0}, 2), "\xCD\x20");
  // PSP:0002 holds the segment just past the program's block. A .COM gets the rest of memory, so
  // this is the arena's end.
  EXPECT_EQ(pc_.memory().read_word({psp, 2}), platform::BootDos::kArenaEnd);
  // The count includes the leading space but not the closing CR: 1 + 8 + 1 + 5 + 1 + 1 = 17, hence
  // 18 bytes in the next check.
  EXPECT_EQ(pc_.memory().read(platform::FarPtr{psp, 0x80}), 17);
  EXPECT_EQ(memory_string({psp, 0x81}, 18), " e1m1.mid /loop x\r");
  EXPECT_EQ(memory_string({psp, 0x5D}, 11), "E1M1    MID");  // first FCB
  EXPECT_EQ(memory_string({psp, 0x50}, 3), "\xCD\x21\xCB");

  const uint16_t env = pc_.memory().read_word({psp, 0x2C});
  // The length is given because the text contains NULs. An empty string ends the variables, then a
  // word of 1 comes before the program's path. The 47 bytes need 3 paragraphs, the size of the
  // first block below.
  const std::string variables("COMSPEC=C:\\COMMAND.COM\0PATH=C:\\\0\0\x01\0C:\\PLAY.COM\0", 47);
  EXPECT_EQ(memory_string({env, 0}, variables.size()), variables);
  // The environment block, then the program's block up to the end of memory.
  EXPECT_THAT(chain(),
              ::testing::ElementsAre("M " + platform_hex(psp) + " 3",
                                     "Z " + platform_hex(psp) + " " +
                                         std::to_string(platform::BootDos::kArenaEnd - psp)));
  // Three paragraphs of environment and one for the program's block header lie between the two
  // segments.
  EXPECT_EQ(env + 4, psp);
}

TEST_F(LoaderTest, ExeIsRelocatedAndGetsTheAllocationItsHeaderAsks) {
  install();
  ExeSpec spec;
  spec.code.assign(0x40, 0x90);
  spec.code[0x10] = 0x34;  // a word 0x1234 to relocate at 0000:0010
  spec.code[0x11] = 0x12;
  spec.code[0x22] = 0x01;  // a word 0x0001 at 0002:0002 (linear 0x22)
  spec.code[0x23] = 0x00;
  // The second entry has a nonzero segment, so a loader that ignored it would patch offset 2
  // instead of 22h.
  spec.relocations = {{0x0010, 0x0000}, {0x0002, 0x0002}};
  spec.min_alloc = 0x20;
  spec.max_alloc = 0x100;
  spec.cs = 0x0001;
  spec.ip = 0x0005;
  spec.ss = 0x0003;
  spec.sp = 0x0200;
  dos_->load_image(build_exe(spec), "TOOL.EXE", {});
  const uint16_t psp = dos_->psp();
  const auto load = static_cast<uint16_t>(psp + 0x10);
  const platform::Registers& r = pc_.cpu_state().registers();
  EXPECT_EQ(r.cs, load + 1);
  EXPECT_EQ(r.ip, 5);
  EXPECT_EQ(r.ss, load + 3);
  EXPECT_EQ(r.sp, 0x200);
  EXPECT_EQ(r.ds, psp);
  EXPECT_EQ(r.es, psp);
  // A relocated word keeps its value and gains the load segment, which is 10h paragraphs above the
  // PSP because the PSP takes 256 bytes.
  EXPECT_EQ(pc_.memory().read_word({load, 0x10}), 0x1234 + load);
  EXPECT_EQ(pc_.memory().read_word({static_cast<uint16_t>(load + 2), 2}), 0x0001 + load);
  EXPECT_EQ(pc_.memory().read(platform::FarPtr{load, 0x11 + 1}), 0x90) << "neighbours untouched";
  // PSP + 4 paragraphs of image + the maximum allocation.
  const uint16_t size = 0x10 + 4 + 0x100;
  EXPECT_EQ(pc_.memory().read_word({psp, 2}), psp + size);
  const std::vector<std::string> blocks = chain();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[1], "M " + platform_hex(psp) + " " + std::to_string(size));
  EXPECT_EQ(blocks[2][0], 'Z');
  // The block header sits one paragraph below the PSP and carries the program's name, without
  // extension, at offset 8.
  EXPECT_EQ(memory_string({static_cast<uint16_t>(psp - 1), 8}, 4), "TOOL");
}

TEST_F(LoaderTest, BadImagesAndCommandLinesAreRefusedAndLeaveMemoryFree) {
  install();
  ExeSpec too_big;
  too_big.code.assign(16, 0x90);
  // A000h paragraphs are 640 KiB, more than the arena can give after the PSP and the image.
  too_big.min_alloc = 0xA000;
  ExeSpec bad_relocation;
  bad_relocation.code.assign(16, 0x90);
  bad_relocation.max_alloc = 0;
  bad_relocation.min_alloc = 0;
  // 9000:FFF0 is 9FFF0h bytes into an image of only 16, so applying it would write far outside the
  // program.
  bad_relocation.relocations = {{0xFFF0, 0x9000}};
  std::vector<uint8_t> cut_relocations = build_exe(bad_relocation);
  // 64 entries of 4 bytes from 20h would end at 120h, but the file is only 40h bytes long.
  cut_relocations[0x06] = 0x40;  // 64 relocations, the file holds one
  std::vector<uint8_t> bad_last_page = build_exe(too_big);
  bad_last_page[0x02] = 0x00;
  // The field may hold 0 to 511, a full page being written as 0.
  bad_last_page[0x03] = 0x02;  // 512 bytes in the last page
  // This is 65281 bytes. It is loaded under an .EXE name yet meets the .COM limit, since it has no
  // MZ signature.
  const std::vector<uint8_t> huge_com(0xFF01, 0x90);
  const std::vector<uint8_t> short_header = {'M', 'Z', 0x10, 0x00};

  struct Case {
    std::vector<uint8_t> image;
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {build_exe(too_big), {}, "not enough memory"},
      {build_exe(bad_relocation), {}, "relocation 0"},
      {cut_relocations, {}, "runs past the end"},
      {bad_last_page, {}, "last page"},
      {huge_com, {}, "65278"},
      {short_header, {}, "cut short"},
      {{0x90}, {std::string(126, 'a')}, "at most 126"},
      {{0x90}, {"a\rb"}, "CR"},
  };
  for (const Case& c : cases) {
    try {
      dos_->load_image(c.image, "BAD.EXE", c.args);
      ADD_FAILURE() << "loaded, expected: " << c.message;
    } catch (const LoadError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
    EXPECT_EQ(dos_->psp(), 0);
    EXPECT_THAT(chain(), ::testing::SizeIs(1)) << "a failed load must give its memory back";
  }
  // The tail's leading space counts towards the 126: 125 letters just fit, where the 126 above did
  // not. The load also shows that the failures left DOS usable.
  dos_->load_image(std::vector<uint8_t>{0x90}, "GOOD.COM",
                   std::vector<std::string>{std::string(125, 'a')});
  EXPECT_NE(dos_->psp(), 0);
}

TEST_F(LoaderTest, ProgramShrinksItsBlockThenAllocatesResizesAndFrees) {
  start();
  regs().es = psp_;
  regs().bx = 0x1000;  // keep 64 KiB
  int21(0x4A00);
  ASSERT_FALSE(carry());
  EXPECT_EQ(pc_.memory().read_word({psp_, 2}), psp_ + 0x1000);

  regs().bx = 0x200;
  int21(0x4800);
  ASSERT_FALSE(carry());
  const uint16_t first = regs().ax;
  // The kept 1000h paragraphs end at PSP + 1000h; the new block's header takes that one, so its
  // memory starts at PSP + 1001h.
  EXPECT_EQ(first, psp_ + 0x1001);
  regs().bx = 0x100;
  int21(0x4800);
  ASSERT_FALSE(carry());
  const uint16_t second = regs().ax;
  EXPECT_EQ(second, first + 0x201);

  regs().bx = 0xFFFF;  // more than there is: the largest block comes back in BX
  int21(0x4800);
  ASSERT_TRUE(carry());
  EXPECT_EQ(regs().ax, 8);
  const uint16_t largest = regs().bx;
  // What is free starts after the second block's 100h paragraphs, and one paragraph goes to the
  // free block's own header.
  EXPECT_EQ(largest, platform::BootDos::kArenaEnd - (second + 0x100) - 1);

  regs().es = first;  // growing into a used block fails with what could be had
  regs().bx = 0x300;
  int21(0x4A00);
  ASSERT_TRUE(carry());
  EXPECT_EQ(regs().ax, 8);
  // The second block follows directly, so the first can have no more than the 200h it already
  // holds.
  EXPECT_EQ(regs().bx, 0x200);

  regs().es = first;
  int21(0x4900);
  ASSERT_FALSE(carry());
  regs().es = first;  // freed twice
  int21(0x4900);
  ASSERT_TRUE(carry());
  EXPECT_EQ(regs().ax, 9);
  regs().es = 0x1234;  // never a block
  regs().bx = 1;
  int21(0x4A00);
  EXPECT_TRUE(carry());
  EXPECT_EQ(regs().ax, 9);

  regs().es = second;  // grows into the free space after it
  regs().bx = 0x800;
  int21(0x4A00);
  ASSERT_FALSE(carry());
  regs().bx = 0x100;  // the freed first block is found again (first fit)
  int21(0x4800);
  ASSERT_FALSE(carry());
  // Taking 100h of the freed 200h leaves a free block of FFh, as the split needs a paragraph for a
  // header. That remainder is the fourth block counted below.
  EXPECT_EQ(regs().ax, first);
  EXPECT_THAT(chain(),
              ::testing::SizeIs(6));  // env, program, new, free rest of first, second, rest
}

TEST_F(LoaderTest, ComFillsItsSegmentUpToItsStackWordAndNoFurther) {
  install();
  // The image starts at 100h and must end below the stack word at FFFEh: FFFEh - 100h = 65278
  // bytes. These are the first two sizes above that.
  for (const std::size_t size : {std::size_t{65279}, std::size_t{65280}}) {
    try {
      dos_->load_image(std::vector<uint8_t>(size, 0x90), "BIG.COM", {});
      ADD_FAILURE() << size << " bytes loaded";
    } catch (const LoadError& e) {
      EXPECT_THAT(e.what(), HasSubstr(std::to_string(size) + " bytes; at most 65278"));
    }
  }
  std::vector<uint8_t> image(65278, 0x90);
  // Marks the last two bytes, which land at FFFCh and FFFDh and read back as the word BBAAh.
  image[image.size() - 2] = 0xAA;
  image[image.size() - 1] = 0xBB;
  dos_->load_image(image, "BIG.COM", {});
  const uint16_t psp = dos_->psp();
  EXPECT_EQ(pc_.memory().read_word({psp, 0xFFFC}), 0xBBAA) << "the image's last bytes";
  EXPECT_EQ(pc_.memory().read_word({psp, 0xFFFE}), 0) << "the stack word above them";
  EXPECT_EQ(pc_.cpu_state().registers().sp, 0xFFFE);
}

// Program files are judged by their size before they are read: sparse files stand for huge ones.
class ProgramFileTest : public LoaderTest {
 protected:
  // Writes the first bytes, then lets ftruncate extend the file to `size` with a hole that reads
  // as zeros, so gigabytes take almost no disk space.
  fs::path sparse(const std::string& name, std::vector<uint8_t> start, off_t size) {
    const fs::path path = dir_ / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
  }
  // Returns the loader's message, or "loaded" if nothing was thrown, which then fails the caller's
  // match. Call it before any successful load, as it expects the PSP to be 0 still.
  std::string load_error(const fs::path& path) {
    try {
      dos_->load(path, {});
    } catch (const LoadError& e) {
      EXPECT_EQ(dos_->psp(), 0);
      return e.what();
    }
    return "loaded";
  }
};

TEST_F(ProgramFileTest, HugeFilesAreRefusedBeforeTheyAreRead) {
  install();
  EXPECT_THAT(load_error(sparse("HUGE.COM", {0x90}, 300'000'000)),
              HasSubstr("HUGE.COM: .COM program is 300000000 bytes; at most 65278"));
  ExeSpec spec;
  spec.code.assign(16, 0x90);
  std::vector<uint8_t> claims_32_mib = build_exe(spec);
  // 65535 pages of 512 bytes claim about 32 MiB. The file is made larger than that, so the refusal
  // is about the claimed size and not a file cut short.
  claims_32_mib[0x04] = 0xFF;  // 65535 pages
  claims_32_mib[0x05] = 0xFF;
  EXPECT_THAT(load_error(sparse("HUGE.EXE", claims_32_mib, 3'000'000'000)),
              HasSubstr("(the file 3000000000); at most"));
  const fs::path fifo = dir_ / "FIFO.COM";
  // Opening a FIFO for reading normally blocks until a writer appears, and this one has none, so
  // the loader must refuse it without waiting.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_THAT(load_error(fifo), HasSubstr("FIFO.COM: not a regular file"));
}

TEST_F(ProgramFileTest, ExeLoadsItsImageAndLeavesWhatFollowsItOnDisk) {
  install();
  ExeSpec spec;
  spec.code.assign(32, 0x90);
  spec.code[31] = 0xC3;
  // The image, then 3 GB of overlay data the header does not count.
  dos_->load(sparse("OVERLAY.EXE", build_exe(spec), 3'000'000'000), {});
  const uint16_t load = static_cast<uint16_t>(dos_->psp() + 0x10);
  EXPECT_EQ(pc_.memory().read(platform::FarPtr{load, 31}), 0xC3);
  EXPECT_EQ(pc_.memory().read(platform::FarPtr{load, 32}), 0x00);
}

}  // namespace
}  // namespace fmres::dos
