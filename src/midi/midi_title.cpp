#include "midi/midi_title.h"

#include <algorithm>

namespace fmres::formats {
namespace {

class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, size_t at) : bytes_(bytes), at_(at) {}
  bool done() const { return at_ >= bytes_.size(); }
  uint8_t byte() { return done() ? 0 : bytes_[at_++]; }
  uint32_t quantity() {  // a variable-length quantity, at most 4 bytes
    uint32_t value = 0;
    for (int i = 0; i < 4 && !done(); ++i) {
      const uint8_t b = byte();
      value = value << 7 | (b & 0x7Fu);
      if ((b & 0x80) == 0) break;
    }
    return value;
  }
  void skip(uint32_t count) { at_ = std::min(bytes_.size(), at_ + count); }
  size_t at() const { return at_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_;
};

uint32_t u32_be(std::span<const uint8_t> b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

bool tag_at(std::span<const uint8_t> b, size_t at, const char (&tag)[5]) {
  return at + 8 <= b.size() &&
         std::equal(tag, tag + 4, b.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

std::optional<std::string> midi_song_title(std::span<const uint8_t> file) {
  if (!tag_at(file, 0, "MThd")) return std::nullopt;
  const size_t track = 8 + static_cast<size_t>(u32_be(file, 4));
  if (!tag_at(file, track, "MTrk")) return std::nullopt;
  const size_t end =
      std::min(file.size(), track + 8 + static_cast<size_t>(u32_be(file, track + 4)));
  Reader in(file.first(end), track + 8);
  uint8_t status = 0;
  while (!in.done()) {
    in.quantity();  // delta time
    uint8_t first = in.byte();
    if (first >= 0x80) {
      status = first;
      if (status < 0xF0) first = in.byte();
    }
    if (status == 0xFF) {
      const uint8_t type = in.byte();
      const uint32_t length = in.quantity();
      if (type == 0x03) {
        const size_t from = in.at();
        const size_t to = std::min(end, from + length);
        std::string name(file.begin() + static_cast<std::ptrdiff_t>(from),
                         file.begin() + static_cast<std::ptrdiff_t>(to));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
        if (name.empty()) return std::nullopt;
        return name;
      }
      if (type == 0x2F) break;
      in.skip(length);
    } else if (status == 0xF0 || status == 0xF7) {
      in.skip(in.quantity());
    } else if (status >= 0x80 && status < 0xF0) {
      const uint8_t kind = status & 0xF0;
      if (kind != 0xC0 && kind != 0xD0) in.byte();  // the second data byte
    } else {
      break;  // nothing a title could follow
    }
  }
  return std::nullopt;
}

}  // namespace fmres::formats
