#include "formats/dro_writer.h"

#include <array>
#include <limits>
#include <stdexcept>
#include <string>

#include "formats/le_bytes.h"
#include "platform/interface/opl2_register_map.h"

namespace fmres::formats {
namespace {

constexpr size_t kOffPairs = 0x0C;
constexpr size_t kOffLengthMs = 0x10;
constexpr size_t kOffShortDelayCode = 0x17;
constexpr size_t kOffLongDelayCode = 0x18;
constexpr size_t kOffCodeMapLength = 0x19;
constexpr size_t kHeaderSize = 0x1A;  // the code map follows
constexpr uint8_t kHardwareOpl2 = 0;

// With the map full, the delay codes are taken from the second chip's half, unused in an OPL2
// capture.
constexpr uint8_t kHighShortDelayCode = 0x80;
constexpr uint8_t kHighLongDelayCode = 0x81;
constexpr size_t kMaxCodesBelowDelays = 126;  // leaves two codes below 0x80 for the delays

constexpr uint64_t kMaxU32 = std::numeric_limits<uint32_t>::max();

// Operator registers: the five per-operator groups, each with a place for every slot.
bool is_operator_register(uint8_t reg) {
  for (const uint8_t group :
       {opl2::kTremoloVibratoSustainKsrMultiple, opl2::kKeyScaleLevelOutputLevel,
        opl2::kAttackDecay, opl2::kSustainRelease, opl2::kWaveSelect}) {
    if (reg >= group && opl2::slot_at_offset(static_cast<uint8_t>(reg - group)) >= 0) return true;
  }
  return false;
}

// Channel registers: the three per-channel groups, one place per channel.
bool is_channel_register(uint8_t reg) {
  for (const uint8_t group :
       {opl2::kFrequencyLow, opl2::kKeyOnBlockFrequencyHigh, opl2::kFeedbackConnection}) {
    if (reg >= group && reg < group + opl2::kChannels) return true;
  }
  return false;
}

}  // namespace

bool ym3812_has_register(uint8_t reg) {
  if (reg >= opl2::kTestRegister && reg <= opl2::kTimerControl) return true;
  if (reg == opl2::kKeyboardSplit || reg == opl2::kRhythm) return true;
  return is_operator_register(reg) || is_channel_register(reg);
}

uint64_t DroWriter::millisecond_index(platform::Ticks at) {
  // Whole seconds and the rest, so that nothing overflows 64 bits.
  const uint64_t seconds = at / platform::kMasterHz;
  const uint64_t rest = at % platform::kMasterHz;
  return seconds * 1000 + rest * 1000 / platform::kMasterHz;
}

DroWriter::DroWriter(std::filesystem::path target)
    : file_(std::move(target), "DRO file"), clock_(file_.description()) {}

void DroWriter::on_opl_write(platform::Ticks at, uint8_t reg, uint8_t value) {
  clock_.write(at);
  writes_.push_back({millisecond_index(at), reg, value});
}

void DroWriter::on_finish(platform::Ticks at) {
  clock_.finish(at);
}

std::vector<uint8_t> DroWriter::code_map() const {
  std::array<bool, 256> seen{};
  std::vector<uint8_t> used;
  for (const Write& write : writes_) {
    if (!seen[write.reg]) {
      seen[write.reg] = true;
      used.push_back(write.reg);
    }
  }
  if (used.size() <= kMaxCodes) return used;
  // Too many for one map: the YM3812 has 123 registers, so keeping only those always fits.
  std::vector<uint8_t> real;
  for (uint8_t reg : used) {
    if (ym3812_has_register(reg)) real.push_back(reg);
  }
  return real;
}

uint64_t DroWriter::dropped_writes() const {
  std::array<bool, 256> mapped{};
  for (uint8_t reg : code_map()) mapped[reg] = true;
  uint64_t dropped = 0;
  for (const Write& write : writes_) dropped += mapped[write.reg] ? 0 : 1;
  return dropped;
}

std::vector<uint8_t> DroWriter::build() const {
  const uint64_t length_ms = millisecond_index(clock_.end());
  if (length_ms > kMaxU32) {
    throw std::runtime_error(file_.description() + ": " + std::to_string(length_ms) +
                             " ms are more than the format can count");
  }
  const std::vector<uint8_t> map = code_map();
  const bool delays_after_map = map.size() <= kMaxCodesBelowDelays;
  const auto short_delay =
      delays_after_map ? static_cast<uint8_t>(map.size()) : kHighShortDelayCode;
  const auto long_delay =
      delays_after_map ? static_cast<uint8_t>(map.size() + 1) : kHighLongDelayCode;
  std::array<int, 256> code_of;
  code_of.fill(-1);
  for (size_t code = 0; code < map.size(); ++code) code_of[map[code]] = static_cast<int>(code);

  std::vector<uint8_t> out(kHeaderSize, 0);
  const char magic[] = "DBRAWOPL";
  for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(magic[i]);
  put_u16(out, 0x08, 2);  // version 2.0
  put_u16(out, 0x0A, 0);
  put_u32(out, kOffLengthMs, static_cast<uint32_t>(length_ms));
  out[0x14] = kHardwareOpl2;
  out[0x15] = 0;  // interleaved (code, value) pairs
  out[0x16] = 0;  // not compressed
  out[kOffShortDelayCode] = short_delay;
  out[kOffLongDelayCode] = long_delay;
  out[kOffCodeMapLength] = static_cast<uint8_t>(map.size());
  append_bytes(out, map);
  const size_t data_start = out.size();

  // A delay of d ms: long delays of up to 256 x 256 ms each, then one short delay for the rest.
  const auto append_delay = [&](uint64_t ms) {
    while (ms >= 256) {
      const uint64_t blocks = std::min<uint64_t>(ms / 256, 256);
      out.push_back(long_delay);
      out.push_back(static_cast<uint8_t>(blocks - 1));
      ms -= blocks * 256;
    }
    if (ms > 0) {
      out.push_back(short_delay);
      out.push_back(static_cast<uint8_t>(ms - 1));
    }
  };

  uint64_t position_ms = 0;
  for (const Write& write : writes_) {
    const int code = code_of[write.reg];
    if (code < 0) continue;  // a register left out of a full map (see the header)
    append_delay(write.millisecond - position_ms);
    position_ms = write.millisecond;
    out.push_back(static_cast<uint8_t>(code));
    out.push_back(write.value);
  }
  append_delay(length_ms - position_ms);

  const uint64_t pairs = (out.size() - data_start) / 2;
  if (pairs > kMaxU32) {
    throw std::runtime_error(file_.description() + ": too many register writes");
  }
  put_u32(out, kOffPairs, static_cast<uint32_t>(pairs));
  return out;
}

void DroWriter::commit() {
  const std::vector<uint8_t> content = build();
  file_.write(content);
  file_.commit();
}

}  // namespace fmres::formats
