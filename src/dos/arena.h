// The memory arena a guest program allocates from (INT 21h 48h, 49h, 4Ah): the paragraphs from
// the first one the resident programs left free up to 640 KiB, as a chain of blocks each headed by
// a memory control block in the paragraph before it ('M', or 'Z' for the last; owner PSP at +1,
// 0 when free; size in paragraphs at +3; the owner's name at +8), as programs that walk the chain
// expect.
//
// The chain in emulated memory is the arena, as it is for DOS: there are as many blocks as memory
// holds, and a program that overwrites a header breaks the chain for itself. Every walk checks
// each header (its signature, and that the block ends inside the arena), so a broken chain gives
// error 7 rather than a walk through arbitrary memory; runs of free blocks are merged as the walk
// passes them, as DOS merges them.
#pragma once

#include <cstdint>
#include <string_view>

#include "dos/dos_error.h"
#include "platform/devices/memory.h"

namespace fmres::dos {

class Arena {
 public:
  struct Result {
    DosError error = DosError::kNone;
    uint16_t segment = 0;  // the block's first paragraph (after its header)
    uint16_t largest = 0;  // on kInsufficientMemory: the largest block that could be had
  };

  // Writes one free block from `first` (its header) up to `end`.
  Arena(platform::Memory& memory, uint16_t first, uint16_t end);

  // DOS's allocation strategies (INT 21h 58h): the first block that fits, the smallest that
  // fits, or the last that fits (the block's top part is given).
  enum class Fit : uint8_t { kFirst, kBest, kLast };

  Result allocate(uint16_t paragraphs, uint16_t owner, Fit fit = Fit::kFirst);
  // The largest free block, whole, for a program to load into.
  Result allocate_largest(uint16_t owner);
  // kInvalidBlock unless `segment` is an allocated block of the chain.
  DosError free(uint16_t segment);
  // Grows or shrinks the block in place (growing only into the free blocks after it).
  Result resize(uint16_t segment, uint16_t paragraphs);
  void set_owner(uint16_t segment, uint16_t owner);
  void set_name(uint16_t segment, std::string_view name);
  // Paragraphs of the allocated block at `segment` (0 if there is none).
  uint16_t size_of(uint16_t segment);
  uint16_t largest_free();
  // Frees every block `owner` holds.
  void free_all_of(uint16_t owner);

 private:
  struct Header {
    uint16_t at = 0;  // the paragraph of the control block
    char kind = 0;    // 'M' or 'Z'
    uint16_t owner = 0;
    uint16_t size = 0;  // paragraphs after the header
    uint32_t next() const { return uint32_t{at} + 1 + size; }
  };
  // What a walk's visitor says.
  enum class Step : uint8_t { kGoOn, kStop };

  Header read_header(uint16_t at) const;
  void write_header(const Header& header);
  void clear_name(uint16_t at);
  // The header at `at` if it is sound: a signature, and a block that ends inside the arena ('M'
  // before the end, 'Z' at most at it).
  bool read_checked(uint16_t at, Header& out) const;
  // Visits the blocks in order, each free one first merged with the free blocks after it.
  // kArenaDestroyed when a header is broken.
  template <typename Visit>
  DosError walk(Visit visit);
  // Merges the free blocks that follow `header` into it (the walk does so for free blocks).
  DosError absorb_free_after(Header& header);
  // The allocated block whose first paragraph is `segment`.
  DosError find_allocated(uint16_t segment, Header& out);
  // Cuts `header` to `paragraphs`, the rest becoming a free block after it (when there is a rest).
  void split(Header& header, uint16_t paragraphs);

  platform::Memory& memory_;
  uint16_t first_;
  uint16_t end_;
};

}  // namespace fmres::dos
