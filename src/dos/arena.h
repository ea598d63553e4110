// The memory arena a guest program allocates from (INT 21h 48h, 49h, 4Ah): the paragraphs from
// the first one the resident programs left free up to 640 KiB, as a chain of blocks each headed by
// a memory control block in the paragraph before it ('M', or 'Z' for the last; owner PSP at +1,
// size in paragraphs at +3, the owner's name at +8), as programs that walk the chain expect.
//
// The chain in the arena's own table is the one that counts; the headers in emulated memory are
// rewritten after every change, so a program that overwrites one cannot corrupt the arena.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dos/dos_error.h"
#include "platform/memory.h"

namespace fmres::dos {

class Arena {
 public:
  static constexpr std::size_t kMaxBlocks = 64;

  struct Result {
    DosError error = DosError::kNone;
    uint16_t segment = 0;  // the block's first paragraph (after its header)
    uint16_t largest = 0;  // on kInsufficientMemory: the largest block that could be had
  };

  Arena(platform::Memory& memory, uint16_t first, uint16_t end);

  // First fit, as DOS allocates by default.
  Result allocate(uint16_t paragraphs, uint16_t owner);
  // The largest free block, whole, for a program to load into.
  Result allocate_largest(uint16_t owner);
  DosError free(uint16_t segment);
  // Grows or shrinks the block in place (growing only into the free block after it).
  Result resize(uint16_t segment, uint16_t paragraphs);
  void set_owner(uint16_t segment, uint16_t owner);
  void set_name(uint16_t segment, std::string_view name);
  // Paragraphs of the block at `segment` (0 if there is none).
  uint16_t size_of(uint16_t segment) const;
  uint16_t largest_free() const;
  // Frees every block `owner` holds.
  void free_all_of(uint16_t owner);

 private:
  struct Block {
    uint16_t header = 0;  // the paragraph of its control block
    uint16_t size = 0;    // paragraphs after the header
    uint16_t owner = 0;   // 0: free
    std::array<char, 8> name{};
  };

  std::size_t find(uint16_t segment) const;  // kMaxBlocks if none
  void merge_free();
  void split(std::size_t index, uint16_t paragraphs);
  void write_headers();

  platform::Memory& memory_;
  std::array<Block, kMaxBlocks> blocks_{};
  std::size_t count_ = 0;
};

}  // namespace fmres::dos
