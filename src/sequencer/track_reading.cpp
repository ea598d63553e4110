// The track table and the readers that take numbers out of the file in place.
#include <algorithm>

#include "sequencer/sequencer.h"

namespace fmres::sequencer {

Sequencer::Sequencer(platform::DosPlatform& pc, fm::FmDriver& fm, timer::TimerService& timer,
                     const int16_t& volume_enabled)
    : pc_(pc), fm_(fm), timer_(timer), volume_enabled_(volume_enabled) {}

uint8_t Sequencer::header_byte(uint64_t at) const {
  if (at >= platform::kAddressSpace) {
    return 0;
  }
  return pc_.peek(platform::FarPtr::from_linear(static_cast<uint32_t>(at)));
}

uint16_t Sequencer::header_word(uint64_t at) const {
  return static_cast<uint16_t>(header_byte(at) << 8 | header_byte(at + 1));
}

int32_t Sequencer::header_long(uint64_t at) const {
  uint32_t value = 0;
  for (uint64_t i = 0; i < 4; ++i) {
    value = value << 8 | header_byte(at + i);
  }
  return static_cast<int32_t>(value);
}

uint32_t Sequencer::current_track_end() const {
  return track_ends_[read_position_ - read_positions_];
}

uint8_t Sequencer::track_byte(uint32_t at) const {
  if (at >= current_track_end()) {
    return 0;
  }
  return pc_.peek(platform::FarPtr::from_linear(at));
}

uint8_t Sequencer::next_byte() {
  const uint8_t byte = track_byte(*read_position_);
  if (*read_position_ < current_track_end()) {
    ++*read_position_;
  }
  return byte;
}

void Sequencer::skip(uint32_t count) {
  const uint64_t target = uint64_t{*read_position_} + count;
  *read_position_ = static_cast<uint32_t>(std::min<uint64_t>(target, current_track_end()));
}

int32_t Sequencer::read_variable_length() {
  // Bits shifted past bit 31 are lost. A quantity cut by the track's end ends there: it is the
  // value of the bytes read so far.
  uint8_t byte = next_byte();
  uint32_t value = byte;
  if ((byte & 0x80) != 0) {
    value &= 0x7F;
    while ((byte & 0x80) != 0 && *read_position_ < current_track_end()) {
      byte = next_byte();
      value = (value << 7) + (byte & 0x7Fu);
    }
  }
  return static_cast<int32_t>(value);
}

void Sequencer::set_up_tracks(uint16_t announced_tracks, uint64_t chunk) {
  // Chunks are walked by their whole 32-bit lengths; a track never reaches past the end of memory.
  constexpr uint64_t kMemoryEnd = platform::kAddressSpace;
  for (uint16_t n = 0; n < announced_tracks && n < kMaxTracks; ++n) {
    const auto length = static_cast<uint32_t>(header_long(chunk + 4));
    const uint64_t first = chunk + 8;
    read_positions_[n] = static_cast<uint32_t>(std::min(first, kMemoryEnd));
    track_ends_[n] = static_cast<uint32_t>(std::min(first + length, kMemoryEnd));
    chunk = first + length;
  }
}

void Sequencer::set_up_song(platform::FarPtr song) {
  // Every voice is reset whatever the mode; the driver ignores the ones the mode lacks.
  for (int voice = 0; voice < kSequencerVoices; ++voice) {
    recorded_volumes_[voice] = 0;
    fm_.set_voice_volume(static_cast<uint16_t>(voice), 0);
    fm_.note_off(static_cast<uint16_t>(voice));
  }
  now_ticks_ = 0;
  current_track_ = 0;

  const uint64_t file = song.linear();
  const auto header_length = static_cast<uint32_t>(header_long(file + 4));
  track_count_ = std::min(header_word(file + 10), kMaxTracks);
  ticks_per_quarter_note_ = header_word(file + 12);
  set_up_tracks(track_count_, file + 8 + header_length);

  // Each track starts on its first event, timed by its first delta, with that event's first byte
  // as its running status.
  for (uint16_t i = 0; i < track_count_; ++i) {
    read_position_ = &read_positions_[i];
    next_event_ticks_[i] = read_variable_length();
    running_statuses_[i] = track_byte(read_positions_[i]);
  }
}

}  // namespace fmres::sequencer
