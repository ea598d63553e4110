#include "dos/arena.h"

#include <algorithm>

namespace fmres::dos {

Arena::Arena(platform::Memory& memory, uint16_t first, uint16_t end) : memory_(memory) {
  blocks_[0] = Block{first, static_cast<uint16_t>(end - first - 1), 0, {}};
  count_ = 1;
  write_headers();
}

std::size_t Arena::find(uint16_t segment) const {
  for (std::size_t i = 0; i < count_; ++i) {
    if (blocks_[i].header + 1 == segment && blocks_[i].owner != 0) return i;
  }
  return kMaxBlocks;
}

void Arena::split(std::size_t index, uint16_t paragraphs) {
  Block& block = blocks_[index];
  if (block.size == paragraphs) return;
  if (count_ == kMaxBlocks) return;  // no room for another header: the block stays whole
  std::copy_backward(blocks_.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                     blocks_.begin() + static_cast<std::ptrdiff_t>(count_),
                     blocks_.begin() + static_cast<std::ptrdiff_t>(count_) + 1);
  ++count_;
  Block& rest = blocks_[index + 1];
  rest = Block{};
  rest.header = static_cast<uint16_t>(block.header + 1 + paragraphs);
  rest.size = static_cast<uint16_t>(block.size - paragraphs - 1);
  block.size = paragraphs;
}

void Arena::merge_free() {
  std::size_t out = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    if (out > 0 && blocks_[out - 1].owner == 0 && blocks_[i].owner == 0) {
      blocks_[out - 1].size = static_cast<uint16_t>(blocks_[out - 1].size + 1 + blocks_[i].size);
      continue;
    }
    blocks_[out++] = blocks_[i];
  }
  count_ = out;
}

Arena::Result Arena::allocate(uint16_t paragraphs, uint16_t owner) {
  for (std::size_t i = 0; i < count_; ++i) {
    Block& block = blocks_[i];
    if (block.owner != 0 || block.size < paragraphs) continue;
    // Splitting needs one more paragraph for the new header; a block just one larger is given
    // whole.
    if (block.size > paragraphs + 1u) split(i, paragraphs);
    blocks_[i].owner = owner;
    blocks_[i].name = {};
    write_headers();
    return {DosError::kNone, static_cast<uint16_t>(blocks_[i].header + 1), 0};
  }
  return {DosError::kInsufficientMemory, 0, largest_free()};
}

Arena::Result Arena::allocate_largest(uint16_t owner) {
  const uint16_t largest = largest_free();
  if (largest == 0) return {DosError::kInsufficientMemory, 0, 0};
  return allocate(largest, owner);
}

DosError Arena::free(uint16_t segment) {
  const std::size_t i = find(segment);
  if (i == kMaxBlocks) return DosError::kInvalidBlock;
  blocks_[i].owner = 0;
  blocks_[i].name = {};
  merge_free();
  write_headers();
  return DosError::kNone;
}

Arena::Result Arena::resize(uint16_t segment, uint16_t paragraphs) {
  const std::size_t i = find(segment);
  if (i == kMaxBlocks) return {DosError::kInvalidBlock, 0, 0};
  Block& block = blocks_[i];
  if (paragraphs <= block.size) {
    split(i, paragraphs);
    merge_free();
    write_headers();
    return {DosError::kNone, segment, 0};
  }
  const bool next_free = i + 1 < count_ && blocks_[i + 1].owner == 0;
  const uint32_t available = block.size + (next_free ? 1u + blocks_[i + 1].size : 0u);
  if (paragraphs > available) {
    return {DosError::kInsufficientMemory, 0, static_cast<uint16_t>(available)};
  }
  // Take the free block after it whole, then give back what is not needed.
  block.size = static_cast<uint16_t>(available);
  std::copy(blocks_.begin() + static_cast<std::ptrdiff_t>(i) + 2,
            blocks_.begin() + static_cast<std::ptrdiff_t>(count_),
            blocks_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  --count_;
  split(i, paragraphs);
  merge_free();
  write_headers();
  return {DosError::kNone, segment, 0};
}

void Arena::set_owner(uint16_t segment, uint16_t owner) {
  const std::size_t i = find(segment);
  if (i == kMaxBlocks || owner == 0) return;
  blocks_[i].owner = owner;
  write_headers();
}

void Arena::set_name(uint16_t segment, std::string_view name) {
  const std::size_t i = find(segment);
  if (i == kMaxBlocks) return;
  blocks_[i].name = {};
  std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 8), blocks_[i].name.begin());
  write_headers();
}

uint16_t Arena::size_of(uint16_t segment) const {
  const std::size_t i = find(segment);
  return i == kMaxBlocks ? 0 : blocks_[i].size;
}

uint16_t Arena::largest_free() const {
  uint16_t largest = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    if (blocks_[i].owner == 0) largest = std::max(largest, blocks_[i].size);
  }
  return largest;
}

void Arena::free_all_of(uint16_t owner) {
  for (std::size_t i = 0; i < count_; ++i) {
    if (blocks_[i].owner == owner) blocks_[i].owner = 0;
  }
  merge_free();
  write_headers();
}

void Arena::write_headers() {
  for (std::size_t i = 0; i < count_; ++i) {
    const Block& block = blocks_[i];
    const platform::FarPtr at{block.header, 0};
    memory_.write(at, i + 1 == count_ ? 'Z' : 'M');
    memory_.write_word(at.offset_by(1), block.owner);
    memory_.write_word(at.offset_by(3), block.size);
    for (std::size_t c = 0; c < 8; ++c) {
      memory_.write(at.offset_by(static_cast<int32_t>(8 + c)), static_cast<uint8_t>(block.name[c]));
    }
  }
}

}  // namespace fmres::dos
