// The memory arena as programs use it (INT 21h 48h, 49h, 4Ah): as many blocks as memory holds,
// each behind a memory control block in a chain that ends at 640 KiB; frees and resizes in the
// middle of a long chain; a chain a program broke gives error 7.
#include <gtest/gtest.h>

#include <vector>

#include "guest_fixture.h"

namespace fmres::dos {
namespace {

using namespace fmres::testing;

class ArenaTest : public GuestDosTest {
 protected:
  // -AX on failure; else AX (the segment) for 48h, 0 for 49h and 4Ah.
  int call(uint16_t ax, uint16_t bx, uint16_t es = 0) {
    regs().bx = bx;
    regs().es = es;
    int21(ax);
    if (carry()) return -static_cast<int>(regs().ax);
    return ax == 0x4800 ? regs().ax : 0;
  }
  int allocate(uint16_t paragraphs) { return call(0x4800, paragraphs); }
  int free(uint16_t segment) { return call(0x4900, 0, segment); }
  int resize(uint16_t segment, uint16_t paragraphs) { return call(0x4A00, paragraphs, segment); }

  // Walks the chain as a program does; every block as {header, owner, size}. The walk must end
  // with a 'Z' block at 640 KiB.
  struct Block {
    uint16_t header, owner, size;
  };
  std::vector<Block> chain() const {
    std::vector<Block> blocks;
    uint16_t at = pc_.boot_dos().first_free_paragraph();
    for (;;) {
      const char kind = static_cast<char>(pc_.memory().read(platform::FarPtr{at, 0}));
      blocks.push_back({at, pc_.memory().read_word({at, 1}), pc_.memory().read_word({at, 3})});
      const uint32_t next = uint32_t{at} + 1 + blocks.back().size;
      if (kind == 'Z') {
        EXPECT_EQ(next, platform::BootDos::kArenaEnd);
        return blocks;
      }
      EXPECT_EQ(kind, 'M') << "block at " << at;
      if (kind != 'M' || next >= platform::BootDos::kArenaEnd) return blocks;
      at = static_cast<uint16_t>(next);
    }
  }
  // Leaves the program 64 KiB.
  void shrink_program() { ASSERT_EQ(resize(psp_, 0x1000), 0); }
};

TEST_F(ArenaTest, HundredsOfOneParagraphBlocksThenFreesAndResizesInTheMiddle) {
  start();
  shrink_program();
  std::vector<uint16_t> blocks;
  for (int i = 0; i < 300; ++i) {
    const int segment = allocate(1);
    ASSERT_GT(segment, 0) << "allocation " << i;
    if (!blocks.empty()) {
      ASSERT_EQ(segment, blocks.back() + 2) << "allocation " << i;
    }
    blocks.push_back(static_cast<uint16_t>(segment));
  }
  const std::size_t before = chain().size();
  EXPECT_EQ(before, 2u + 300u + 1u) << "environment, program, 300 blocks, the free rest";

  // Freed in the middle: first fit finds the hole again.
  ASSERT_EQ(free(blocks[150]), 0);
  EXPECT_EQ(free(blocks[150]), -9) << "freed twice";
  EXPECT_EQ(allocate(1), blocks[150]);
  // Two neighbours freed merge into one block of 3 paragraphs, which a 3-paragraph request fits.
  ASSERT_EQ(free(blocks[100]), 0);
  ASSERT_EQ(free(blocks[101]), 0);
  EXPECT_EQ(chain().size(), before - 1);
  EXPECT_EQ(allocate(3), blocks[100]);

  // Growing into a used neighbour fails with what the block could have; into a freed one works.
  EXPECT_EQ(resize(blocks[200], 2), -8);
  EXPECT_EQ(regs().bx, 1);
  ASSERT_EQ(free(blocks[201]), 0);
  EXPECT_EQ(resize(blocks[200], 3), 0);
  EXPECT_EQ(chain().size(), before - 2);
  // Shrinking leaves a free block behind it, which the next small request takes.
  ASSERT_EQ(resize(blocks[250], 0), 0);
  EXPECT_EQ(chain().size(), before - 1);
  EXPECT_EQ(resize(blocks[250], 1), 0) << "grows back into the block it gave up";
  EXPECT_EQ(resize(static_cast<uint16_t>(psp_ + 0x800), 1), -9) << "inside the program's block";
  EXPECT_EQ(free(blocks[299] + 1), -9) << "inside a block, not its start";
}

TEST_F(ArenaTest, SmallBlocksFillMemoryToTheLastParagraph) {
  start();
  shrink_program();
  // All but 2,002 paragraphs in one block, then one-paragraph blocks until nothing is left.
  ASSERT_EQ(allocate(0xFFFF), -8);
  const uint16_t free_paragraphs = regs().bx;
  ASSERT_GT(allocate(static_cast<uint16_t>(free_paragraphs - 2002)), 0);
  int count = 0;
  while (allocate(1) > 0) ++count;
  EXPECT_EQ(regs().ax, 8);
  EXPECT_EQ(regs().bx, 0) << "no free paragraph left";
  EXPECT_EQ(count, 1001) << "2,002 paragraphs hold 1,001 blocks of one paragraph and headers";
  EXPECT_EQ(chain().size(), 2u + 1u + 1001u);
}

TEST_F(ArenaTest, ABrokenChainGivesError7) {
  start();
  shrink_program();
  const int first = allocate(0x10);
  const int second = allocate(0x10);
  const int third = allocate(0x10);
  ASSERT_GT(third, 0);
  // The program overwrites the second block's header.
  pc_.memory().write(platform::FarPtr{static_cast<uint16_t>(second - 1), 0}, 'X');
  EXPECT_EQ(allocate(0x10), -7);
  EXPECT_EQ(resize(static_cast<uint16_t>(third), 0x20), -7);
  EXPECT_EQ(free(static_cast<uint16_t>(third)), -7);
  EXPECT_EQ(resize(static_cast<uint16_t>(first), 0x08), 0) << "blocks before it still work";
  // A size that runs past 640 KiB breaks it too.
  pc_.memory().write(platform::FarPtr{static_cast<uint16_t>(second - 1), 0}, 'M');
  pc_.memory().write_word({static_cast<uint16_t>(second - 1), 3}, 0xF000);
  EXPECT_EQ(allocate(0x10), -7);
}

}  // namespace
}  // namespace fmres::dos
