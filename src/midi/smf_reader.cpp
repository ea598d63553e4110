/*
 * Decodes Standard MIDI File bytes in layers: big-endian fields and chunk headers first, then a
 * bounded cursor, then track events read through that cursor. Each read checks its position, and
 * missing bytes count as 0. The cursor remembers a read attempted at its end, which makes the
 * track reader stop at the following call.
 */
#include "midi/smf_reader.h"

#include <algorithm>

namespace fmres::midi {

namespace {
constexpr uint8_t kStatusBit = 0x80;
constexpr uint8_t kDataBits = 0x7F;
constexpr uint8_t kProgramChange = 0xC0;
constexpr uint8_t kChannelPressure = 0xD0;
constexpr int kLongestQuantity = 4;

bool tag_at(std::span<const uint8_t> file, uint64_t at, std::string_view tag) {
  for (size_t i = 0; i < tag.size(); ++i) {
    const uint64_t p = at + i;
    if (p >= file.size() || file[p] != static_cast<uint8_t>(tag[i])) return false;
  }
  return true;
}
}  // namespace

// Bytes 01 E0 give 0x01 << 8 | 0xE0 = 480. More than four bytes would push the first ones out of
// the result.
uint32_t smf_big_endian(std::span<const uint8_t> file, uint64_t at, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    const uint64_t p = at + static_cast<uint64_t>(i);
    value = value << 8 | (p < file.size() ? file[p] : 0u);
  }
  return value;
}

bool starts_like_smf(std::span<const uint8_t> file) {
  return tag_at(file, 0, "MThd");
}

SmfHeader read_smf_header(std::span<const uint8_t> file) {
  return {.length = smf_big_endian(file, 4, 4),
          .format = static_cast<uint16_t>(smf_big_endian(file, 8, 2)),
          .tracks = static_cast<uint16_t>(smf_big_endian(file, 10, 2)),
          .division = static_cast<uint16_t>(smf_big_endian(file, 12, 2))};
}

bool SmfChunk::is(std::string_view tag) const {
  return tag.size() == type.size() &&
         std::equal(type.begin(), type.end(), tag.begin(),
                    [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

std::optional<SmfChunk> smf_chunk_at(std::span<const uint8_t> file, uint64_t offset) {
  // The offset is compared first, because the unsigned subtraction would wrap for one past the
  // end.
  if (offset > file.size() || file.size() - offset < kSmfChunkHeaderBytes) return std::nullopt;
  SmfChunk chunk{.offset = offset, .length = smf_big_endian(file, offset + 4, 4)};
  std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), chunk.type.size(),
              chunk.type.begin());
  return chunk;
}

SmfCursor::SmfCursor(std::span<const uint8_t> file, uint64_t from, uint64_t end)
    : file_(file), pos_(from), end_(std::max(from, end)) {}

uint8_t SmfCursor::next() {
  if (done()) {
    overrun_ = true;
    return 0;
  }
  return byte_at(pos_++);
}

// Seven bits per byte, high bits first: 81 48 gives 1 << 7 | 0x48 = 200. After four bytes it stops
// even if the last has its top bit set.
uint32_t SmfCursor::quantity() {
  uint32_t value = 0;
  for (int i = 0; i < kLongestQuantity; ++i) {
    const uint8_t byte = next();
    value = value << 7 | (byte & kDataBits);
    if ((byte & kStatusBit) == 0) break;
  }
  return value;
}

bool SmfTrackReader::next(SmfEvent& event) {
  if (in_.done() || in_.overrun()) return false;
  event = SmfEvent{.delta = in_.quantity()};
  // Only peeked at, since under running status this byte is already the first data byte.
  uint8_t status = in_.peek();
  if ((status & kStatusBit) != 0) {
    in_.next();
  } else {
    status = running_;
  }
  event.status = status;
  if (status == kSmfMeta) {
    event.kind = SmfEvent::Kind::kMeta;
    event.meta_type = in_.next();
    event.length = in_.quantity();
    event.data = in_.pos();
    in_.skip(event.length);
  } else if (status == kSmfSysex || status == kSmfSysexContinuation) {
    event.kind = SmfEvent::Kind::kSysex;
    event.length = in_.quantity();
    event.data = in_.pos();
    in_.skip(event.length);
  } else if (status >= kStatusBit && status < kSmfSysex) {
    event.kind = SmfEvent::Kind::kChannel;
    running_ = status;
    event.data1 = in_.next() & kDataBits;
    const uint8_t kind = status & 0xF0;
    // Reading a second byte for these two kinds would swallow the next event's delta time.
    if (kind != kProgramChange && kind != kChannelPressure) event.data2 = in_.next() & kDataBits;
  } else if (status > kSmfSysex) {
    event.kind = SmfEvent::Kind::kSystem;
  } else {
    event.kind = SmfEvent::Kind::kStray;
    // Consumes the stray byte.
    in_.next();
  }
  return true;
}

}  // namespace fmres::midi
