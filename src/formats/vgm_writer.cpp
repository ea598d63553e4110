#include "formats/vgm_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <limits>
#include <span>
#include <stdexcept>
#include <string_view>

#include "formats/le_bytes.h"

namespace fmres::formats {
namespace {

// Command bytes of the VGM data stream.
constexpr uint8_t kCmdYm3812Write = 0x5A;
constexpr uint8_t kCmdWait = 0x61;       // 16-bit count of samples follows
constexpr uint8_t kCmdWait735 = 0x62;    // one 60 Hz frame
constexpr uint8_t kCmdWait882 = 0x63;    // one 50 Hz frame
constexpr uint8_t kCmdWaitShort = 0x70;  // 0x7n waits n + 1 samples
constexpr uint8_t kCmdEnd = 0x66;

// Header fields (offsets from the start of the file). "Relative" offsets count from the field.
constexpr size_t kOffEof = 0x04;
constexpr size_t kOffVersion = 0x08;
constexpr size_t kOffGd3 = 0x14;
constexpr size_t kOffTotalSamples = 0x18;
constexpr size_t kOffLoop = 0x1C;
constexpr size_t kOffLoopSamples = 0x20;
constexpr size_t kOffData = 0x34;
constexpr size_t kOffYm3812Clock = 0x50;
constexpr uint32_t kVersion151 = 0x00000151;

constexpr uint64_t kMaxU32 = std::numeric_limits<uint32_t>::max();

void append_u16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void append_u32(std::vector<uint8_t>& out, uint32_t v) {
  append_u16(out, v & 0xFFFF);
  append_u16(out, v >> 16);
}

// The shortest commands for a wait of `samples`: one-byte forms where they fit exactly, else
// 0x61 with a 16-bit count, in pieces of 65535 when longer.
void append_wait(std::vector<uint8_t>& out, uint64_t samples) {
  while (samples > 0) {
    const uint64_t piece = std::min<uint64_t>(samples, 0xFFFF);
    if (piece <= 16) {
      out.push_back(static_cast<uint8_t>(kCmdWaitShort + piece - 1));
    } else if (piece == 735) {
      out.push_back(kCmdWait735);
    } else if (piece == 882) {
      out.push_back(kCmdWait882);
    } else {
      out.push_back(kCmdWait);
      append_u16(out, static_cast<uint32_t>(piece));
    }
    samples -= piece;
  }
}

// Decodes UTF-8 into UTF-16 code units; a byte that does not start a valid sequence becomes
// U+FFFD, so any title gives a well-formed tag.
std::u16string utf16_from_utf8(std::string_view text) {
  std::u16string result;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    // The lead byte tells how many continuation bytes follow and the least code point that
    // needs that many (longer forms are invalid).
    uint32_t code = 0xFFFD;
    size_t length = 1;
    size_t extra = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      minimum = 0x80;
      code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      minimum = 0x800;
      code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      minimum = 0x10000;
      code = lead & 0x07u;
    }
    if (extra > 0) {
      bool valid = i + extra < text.size();  // the whole sequence is there
      for (size_t k = 1; valid && k <= extra; ++k) {
        const auto next = static_cast<uint8_t>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
          valid = false;
        } else {
          code = (code << 6) | (next & 0x3Fu);
        }
      }
      if (valid && code >= minimum && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
        length = 1 + extra;
      } else {
        code = 0xFFFD;
      }
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      result.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      result.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return result;
}

std::vector<uint8_t> gd3_tag(const std::string& title) {
  const std::u16string fields[] = {
      utf16_from_utf8(title), u"", u"", u"", u"IBM PC", u"", u"", u"", u"", u"fmres", u"",
  };
  std::vector<uint8_t> body;
  for (const std::u16string& field : fields) {
    for (char16_t unit : field) append_u16(body, unit);
    append_u16(body, 0);
  }
  std::vector<uint8_t> tag{'G', 'd', '3', ' '};
  append_u32(tag, 0x00000100);
  append_u32(tag, static_cast<uint32_t>(body.size()));
  tag.insert(tag.end(), body.begin(), body.end());
  return tag;
}

}  // namespace

bool is_vgz_name(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return ext == ".vgz";
}

std::vector<uint8_t> gzip_compress(const std::vector<uint8_t>& data) {
  z_stream stream{};
  // 15 bits of window, +16 for a gzip header and trailer rather than zlib's.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("cannot start the gzip compressor");
  }
  std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(data.size())));
  stream.next_in = const_cast<Bytef*>(data.data());  // zlib's input is const in practice
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("cannot gzip the VGM file");
  return out;
}

uint64_t VgmWriter::sample_index(platform::Ticks at) {
  // Split the clock into whole seconds and the rest so that nothing overflows 64 bits.
  const uint64_t seconds = at / platform::kMasterHz;
  const uint64_t rest = at % platform::kMasterHz;
  return seconds * kSampleRate + rest * kSampleRate / platform::kMasterHz;
}

VgmWriter::VgmWriter(std::filesystem::path target, std::optional<std::string> title)
    : file_(std::move(target), "VGM file"), title_(std::move(title)), clock_(file_.description()) {}

void VgmWriter::on_opl_write(platform::Ticks at, uint8_t reg, uint8_t value) {
  clock_.write(at);
  const uint64_t index = sample_index(at);
  append_wait(commands_, index - samples_written_);
  samples_written_ = index;
  // Keep the stream's offsets within the format's 32-bit fields (about 1.4 billion writes).
  if (commands_.size() > kMaxU32 - kHeaderSize - 16) {
    throw std::runtime_error("VGM file '" + target().string() +
                             "': too many register writes for the format");
  }
  marks_.push_back({at, static_cast<uint32_t>(commands_.size())});
  commands_.push_back(kCmdYm3812Write);
  commands_.push_back(reg);
  commands_.push_back(value);
}

void VgmWriter::on_finish(platform::Ticks at) {
  clock_.finish(at);
}

void VgmWriter::set_loop_start(platform::Ticks after) {
  loop_after_ = after;
  loop_end_.reset();
}

void VgmWriter::set_loop(platform::Ticks after, platform::Ticks end) {
  loop_after_ = after;
  loop_end_ = end;
}

std::vector<uint8_t> VgmWriter::build() const {
  uint64_t total_samples = sample_index(clock_.end());
  // The commands that go in: all of them, or those of a looping song up to its last pass's end.
  auto kept_end = marks_.end();
  size_t command_bytes = commands_.size();
  uint64_t samples_reached = samples_written_;
  if (loop_end_ && loop_after_) {
    // The pass runs from its start to `loop_end_`; its first write comes a little after its start,
    // and the file ends as long after the pass's end, where the next pass's first write would
    // come, so that the loop is exactly one pass long.
    const auto first = std::upper_bound(
        marks_.begin(), marks_.end(), *loop_after_,
        [](platform::Ticks after, const WriteMark& mark) { return after < mark.at; });
    const platform::Ticks lead = first == marks_.end() ? 0 : first->at - *loop_after_;
    const platform::Ticks end = std::min(clock_.end(), *loop_end_ + lead);
    kept_end =
        std::upper_bound(marks_.begin(), marks_.end(), end,
                         [](platform::Ticks at, const WriteMark& mark) { return at < mark.at; });
    if (kept_end != marks_.end()) {
      // Up to the end of the last kept write's command, before the wait that leads past the end.
      command_bytes = kept_end == marks_.begin() ? 0 : std::prev(kept_end)->offset + 3;
      samples_reached = kept_end == marks_.begin() ? 0 : sample_index(std::prev(kept_end)->at);
    }
    total_samples = sample_index(end);
  }
  std::vector<uint8_t> out(kHeaderSize, 0);
  out[0] = 'V', out[1] = 'g', out[2] = 'm', out[3] = ' ';
  put_u32(out, kOffVersion, kVersion151);
  put_u32(out, kOffTotalSamples, static_cast<uint32_t>(total_samples));
  put_u32(out, kOffData, static_cast<uint32_t>(kHeaderSize - kOffData));
  put_u32(out, kOffYm3812Clock, kYm3812Clock);

  if (loop_after_) {
    const auto first = std::upper_bound(
        marks_.begin(), kept_end, *loop_after_,
        [](platform::Ticks after, const WriteMark& mark) { return after < mark.at; });
    if (first != kept_end) {
      const uint64_t loop_samples = total_samples - sample_index(first->at);
      if (loop_samples > 0) {
        put_u32(out, kOffLoop, static_cast<uint32_t>(kHeaderSize + first->offset - kOffLoop));
        put_u32(out, kOffLoopSamples, static_cast<uint32_t>(loop_samples));
      }
    }
  }

  append_bytes(out, std::span(commands_.data(), command_bytes));
  append_wait(out, total_samples - samples_reached);
  out.push_back(kCmdEnd);
  if (title_) {
    put_u32(out, kOffGd3, static_cast<uint32_t>(out.size() - kOffGd3));
    const std::vector<uint8_t> tag = gd3_tag(*title_);
    append_bytes(out, tag);
  }
  if (out.size() > kMaxU32) {
    throw std::runtime_error(file_.description() + ": too large for the format");
  }
  put_u32(out, kOffEof, static_cast<uint32_t>(out.size() - kOffEof));
  return out;
}

void VgmWriter::commit() {
  std::vector<uint8_t> content = build();
  if (is_vgz_name(target())) content = gzip_compress(content);
  file_.write(content);
  file_.commit();
}

}  // namespace fmres::formats
