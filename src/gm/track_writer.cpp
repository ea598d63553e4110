/*
 * Collects a track's bytes in memory and wraps them in a file at the end. Each event first goes
 * through delta_to, which writes the time gap and advances now_, then appends its own bytes.
 * running_ holds the last status, meta events included, and decides whether a channel message may
 * omit its status byte. finish appends the end of track to the same buffer, so it is called once,
 * last.
 */
#include "gm/track_writer.h"

#include <array>

#include "midi/smf_reader.h"

namespace fmres::gm {

namespace {

constexpr uint32_t kLongestGap = 0xFFFF;  // the driver's gaps are 16-bit

// Splits off 7-bit groups from the low end and writes them highest first, the top bit marking that
// more follow: 0xFFFF becomes 83 FF 7F.
void put_vlq(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n > 1) out.push_back(static_cast<uint8_t>(0x80 | groups[--n]));
  out.push_back(groups[0]);
}

void put_be(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

void TrackWriter::delta_to(uint32_t tick) {
  if (tick < now_) tick = now_;  // callers append in time order; never step back
  // A gap of 70000 becomes a text event after 65535 ticks and a remaining delta of 4465.
  while (tick - now_ > kLongestGap) {
    put_vlq(track_, kLongestGap);
    track_.insert(track_.end(), {midi::kSmfMeta, 0x01, 0x00});  // an empty text event
    running_ = midi::kSmfMeta;  // the driver keeps a meta event's status as the running status
    now_ += kLongestGap;
  }
  put_vlq(track_, tick - now_);
  now_ = tick;
}

void TrackWriter::channel(uint32_t tick, uint8_t status, uint8_t data1, uint8_t data2) {
  delta_to(tick);
  // Tested after delta_to, because a filler event there changes running_ and makes the status byte
  // necessary again.
  if (status != running_) track_.push_back(status);
  running_ = status;
  track_.push_back(data1 & 0x7F);
  const uint8_t kind = status & 0xF0;
  if (kind != 0xC0 && kind != 0xD0) track_.push_back(data2 & 0x7F);
}

void TrackWriter::tempo(uint32_t tick, uint32_t usec_per_quarter) {
  delta_to(tick);
  track_.insert(track_.end(), {midi::kSmfMeta, midi::kSmfMetaTempo, 0x03});
  put_be(track_, usec_per_quarter & 0xFFFFFF, 3);
  running_ = midi::kSmfMeta;
}

void TrackWriter::card(uint32_t tick, uint8_t code, std::span<const uint8_t> data) {
  delta_to(tick);
  track_.insert(track_.end(), {midi::kSmfMeta, midi::kSmfMetaSequencerSpecific});
  // The 5 counts the three maker id bytes, the zero and the code; a timbre event's length is thus
  // 5 + 29 = 34.
  put_vlq(track_, static_cast<uint32_t>(5 + data.size()));
  track_.insert(track_.end(), midi::kCardMakerId.begin(), midi::kCardMakerId.end());
  track_.insert(track_.end(), {0x00, code});
  track_.insert(track_.end(), data.begin(), data.end());
  running_ = midi::kSmfMeta;
}

void TrackWriter::timbre(uint32_t tick, uint8_t voice, const Timbre& timbre) {
  // The voice number leaves room for 28 timbre values, one byte each.
  std::array<uint8_t, 29> data{};
  data[0] = voice;
  for (size_t i = 0; i < timbre.size(); ++i) data[i + 1] = static_cast<uint8_t>(timbre[i]);
  card(tick, 1, data);
}

void TrackWriter::mode(uint32_t tick, bool percussive) {
  const uint8_t data[1] = {static_cast<uint8_t>(percussive ? 1 : 0)};
  card(tick, 2, data);
}

void TrackWriter::pitch_range(uint32_t tick, uint8_t semitones) {
  const uint8_t data[1] = {semitones};
  card(tick, 3, data);
}

std::vector<uint8_t> TrackWriter::finish(uint16_t division, uint32_t end_tick) {
  delta_to(end_tick);
  track_.insert(track_.end(), {midi::kSmfMeta, midi::kSmfMetaEndOfTrack, 0x00});
  std::vector<uint8_t> file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
  put_be(file, division, 2);
  file.insert(file.end(), {'M', 'T', 'r', 'k'});
  // The chunk length includes the end-of-track event, so it is taken only after that is appended.
  put_be(file, static_cast<uint32_t>(track_.size()), 4);
  file.insert(file.end(), track_.begin(), track_.end());
  return file;
}

}  // namespace fmres::gm
