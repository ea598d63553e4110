/*
 * Hands out, resizes and frees blocks of paragraphs whose only record is the chain of headers in
 * emulated memory; the object itself holds just the bounds. The public calls find a block through
 * find_allocated or search with walk, change a local Header copy and write it back. Because walk
 * merges free blocks as it passes them, even size_of and largest_free can write to memory. A
 * Header copy goes stale as soon as another step rewrites the same paragraph.
 */
#include "dos/arena.h"

#include <algorithm>
#include <optional>

namespace fmres::dos {

namespace {
constexpr char kMiddle = 'M';
constexpr char kLast = 'Z';
constexpr uint16_t kOwnerOffset = 1;
constexpr uint16_t kSizeOffset = 3;
// The name takes bytes 8 to 15, the second half of the header's 16-byte paragraph.
constexpr uint16_t kNameOffset = 8;
constexpr uint16_t kNameBytes = 8;
}  // namespace

Arena::Arena(platform::Memory& memory, uint16_t first, uint16_t end)
    : memory_(memory), first_(first), end_(end) {
  // With first 0x1000 and end 0xA000 the size is 0x8FFF, the header taking the missing paragraph.
  // `end` must be above `first`, or the size wraps.
  write_header({first, kLast, 0, static_cast<uint16_t>(end - first - 1)});
  clear_name(first);
}

Arena::Header Arena::read_header(uint16_t at) const {
  const platform::FarPtr p{at, 0};
  return {at, static_cast<char>(memory_.read(p)), memory_.read_word(p.offset_by(kOwnerOffset)),
          memory_.read_word(p.offset_by(kSizeOffset))};
}

// Bytes 5 to 15 are left alone, so a new or freed block also needs clear_name.
void Arena::write_header(const Header& header) {
  const platform::FarPtr p{header.at, 0};
  memory_.write(p, static_cast<uint8_t>(header.kind));
  memory_.write_word(p.offset_by(kOwnerOffset), header.owner);
  memory_.write_word(p.offset_by(kSizeOffset), header.size);
}

void Arena::clear_name(uint16_t at) {
  memory_.fill({at, kNameOffset}, kNameBytes, 0);
}

// next() is computed in 32 bits, so an overwritten size cannot wrap back into the arena: 0xFFFF at
// 0x2000 gives 0x12000 and fails. It also lies above `at`, so a walk moves upwards and must end.
bool Arena::read_checked(uint16_t at, Header& out) const {
  if (at < first_ || at >= end_) return false;
  out = read_header(at);
  if (out.kind == kLast) return out.next() <= end_;
  return out.kind == kMiddle && out.next() < end_;
}

DosError Arena::absorb_free_after(Header& header) {
  bool merged = false;
  while (header.kind == kMiddle) {
    Header next;
    if (!read_checked(static_cast<uint16_t>(header.next()), next)) return DosError::kArenaDestroyed;
    if (next.owner != 0) break;
    // The absorbed header's paragraph is gained too: size 0x0F at 0x1000 followed by a free 0x1F
    // at 0x1010 becomes 0x2F. Taking over the kind keeps 'Z' on the last block and ends the loop
    // there.
    header.size = static_cast<uint16_t>(next.next() - header.at - 1);
    header.kind = next.kind;
    merged = true;
  }
  // Written once after the loop, so a broken header met on the way leaves the chain in memory
  // unchanged.
  if (merged) write_header(header);
  return DosError::kNone;
}

template <typename Visit>
DosError Arena::walk(Visit visit) {
  uint16_t at = first_;
  for (;;) {
    Header header;
    if (!read_checked(at, header)) return DosError::kArenaDestroyed;
    if (header.owner == 0) {
      if (const DosError error = absorb_free_after(header); error != DosError::kNone) return error;
    }
    // The step uses the header as the visitor left it, so a visitor may change the owner but not
    // the position or size.
    if (visit(header) == Step::kStop || header.kind == kLast) return DosError::kNone;
    at = static_cast<uint16_t>(header.next());
  }
}

DosError Arena::find_allocated(uint16_t segment, Header& out) {
  const auto wanted = static_cast<uint16_t>(segment - 1);
  bool found = false;
  const DosError error = walk([&](const Header& header) {
    // Stops at the first header at or past the wanted paragraph, so a segment inside a block is
    // refused even if the bytes before it look like a header.
    if (header.at < wanted) return Step::kGoOn;
    found = header.at == wanted && header.owner != 0;
    if (found) out = header;
    return Step::kStop;
  });
  if (found) return DosError::kNone;
  return error != DosError::kNone ? error : DosError::kInvalidBlock;
}

void Arena::split(Header& header, uint16_t paragraphs) {
  if (header.size <= paragraphs) return;
  // The rest inherits the kind, so cutting the last block leaves a new last one. Cutting 0x20
  // paragraphs to 0x1F leaves a free block of size 0, a header alone.
  const Header rest{static_cast<uint16_t>(header.at + 1 + paragraphs), header.kind, 0,
                    static_cast<uint16_t>(header.size - paragraphs - 1)};
  write_header(rest);
  clear_name(rest.at);
  header.kind = kMiddle;
  header.size = paragraphs;
  write_header(header);
}

Arena::Result Arena::allocate(uint16_t paragraphs, uint16_t owner, Fit fit) {
  std::optional<Header> chosen;
  uint16_t largest = 0;
  const DosError error = walk([&](const Header& header) {
    if (header.owner != 0) return Step::kGoOn;
    largest = std::max(largest, header.size);
    if (header.size < paragraphs) return Step::kGoOn;
    // The strict comparison makes kBest keep the lowest of equally small blocks.
    if (!chosen || fit == Fit::kLast || (fit == Fit::kBest && header.size < chosen->size)) {
      chosen = header;
    }
    return fit == Fit::kFirst ? Step::kStop : Step::kGoOn;
  });
  if (error != DosError::kNone) return {error, 0, 0};
  if (!chosen) return {DosError::kInsufficientMemory, 0, largest};
  // Still current after the walk: the block was merged with its free followers before it was
  // visited, and later merges touch only blocks above it.
  Header header = *chosen;
  // Splitting needs one more paragraph for the new header; a block just one larger is given
  // whole.
  if (header.size > paragraphs + 1u) {
    if (fit == Fit::kLast) {
      // The top part: the rest stays a free block below it.
      const auto below = static_cast<uint16_t>(header.size - paragraphs - 1);
      const Header top{static_cast<uint16_t>(header.at + 1 + below), header.kind, owner,
                       paragraphs};
      header.kind = kMiddle;
      header.size = below;
      write_header(header);
      write_header(top);
      clear_name(top.at);
      return {DosError::kNone, static_cast<uint16_t>(top.at + 1), 0};
    }
    split(header, paragraphs);
  }
  // The owner must not be 0, which marks a block as free.
  header.owner = owner;
  write_header(header);
  clear_name(header.at);
  return {DosError::kNone, static_cast<uint16_t>(header.at + 1), 0};
}

Arena::Result Arena::allocate_largest(uint16_t owner) {
  const uint16_t largest = largest_free();
  if (largest == 0) return {DosError::kInsufficientMemory, 0, 0};
  // The size matches the largest block exactly, so it is given without a split.
  return allocate(largest, owner);
}

DosError Arena::free(uint16_t segment) {
  Header header;
  if (const DosError error = find_allocated(segment, header); error != DosError::kNone) {
    return error;
  }
  header.owner = 0;
  write_header(header);
  clear_name(header.at);
  // Merging only reaches forwards, so joining a free block below this one takes a walk from the
  // start.
  walk([](const Header&) { return Step::kGoOn; });  // merges it with its free neighbours
  return DosError::kNone;
}

Arena::Result Arena::resize(uint16_t segment, uint16_t paragraphs) {
  Header header;
  if (const DosError error = find_allocated(segment, header); error != DosError::kNone) {
    return {error, 0, 0};
  }
  if (paragraphs > header.size) {
    // Grows into the free blocks after it, if they hold enough.
    Header grown = header;
    if (const DosError error = absorb_free_after(grown); error != DosError::kNone) {
      return {error, 0, 0};
    }
    if (paragraphs > grown.size) {
      // A block of 0x10 before a free 0x20 reports 0x31, the header between them included; the
      // split then restores 0x10 and 0x20.
      const uint16_t available = grown.size;
      split(grown, header.size);  // the free space after it stays free
      return {DosError::kInsufficientMemory, 0, available};
    }
    header = grown;
  }
  split(header, paragraphs);
  walk([](const Header&) { return Step::kGoOn; });  // merges a freed tail with what follows
  return {DosError::kNone, segment, 0};
}

void Arena::set_owner(uint16_t segment, uint16_t owner) {
  Header header;
  // Owner 0 is refused because it would free the block without clearing its name or merging it.
  if (owner == 0 || find_allocated(segment, header) != DosError::kNone) return;
  header.owner = owner;
  write_header(header);
}

void Arena::set_name(uint16_t segment, std::string_view name) {
  Header header;
  if (find_allocated(segment, header) != DosError::kNone) return;
  clear_name(header.at);
  for (std::size_t i = 0; i < std::min<std::size_t>(name.size(), kNameBytes); ++i) {
    memory_.write(platform::FarPtr{header.at, static_cast<uint16_t>(kNameOffset + i)},
                  static_cast<uint8_t>(name[i]));
  }
}

uint16_t Arena::size_of(uint16_t segment) {
  Header header;
  return find_allocated(segment, header) == DosError::kNone ? header.size : 0;
}

uint16_t Arena::largest_free() {
  uint16_t largest = 0;
  walk([&](const Header& header) {
    if (header.owner == 0) largest = std::max(largest, header.size);
    return Step::kGoOn;
  });
  return largest;
}

void Arena::free_all_of(uint16_t owner) {
  walk([&](Header& header) {
    if (header.owner == owner) {
      header.owner = 0;
      write_header(header);
      clear_name(header.at);
    }
    return Step::kGoOn;
  });
  // The first walk merges before its visitor frees a block, so newly freed neighbours are joined
  // only by this second one.
  walk([](const Header&) { return Step::kGoOn; });
}

}  // namespace fmres::dos
