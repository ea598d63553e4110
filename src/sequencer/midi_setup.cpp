// The track table and the readers that take numbers out of the file in place.
#include <algorithm>

#include "sequencer/midi_play.h"

namespace fmres::sequencer {

MidiPlay::MidiPlay(platform::DosPlatform& pc, fm::FmDriver& fm, timer::TimerService& timer,
                   const int16_t& volume_flag)
    : pc_(pc), fm_(fm), timer_(timer), volume_flag_(volume_flag) {}

uint8_t MidiPlay::header_byte(uint64_t at) const {
  if (at >= platform::kAddressSpace) {
    return 0;
  }
  return pc_.peek(platform::FarPtr::from_linear(static_cast<uint32_t>(at)));
}

uint16_t MidiPlay::Get_Word(uint64_t at) const {
  return static_cast<uint16_t>(header_byte(at) << 8 | header_byte(at + 1));
}

int32_t MidiPlay::Get_Long(uint64_t at) const {
  uint32_t value = 0;
  for (uint64_t i = 0; i < 4; ++i) {
    value = value << 8 | header_byte(at + i);
  }
  return static_cast<int32_t>(value);
}

uint32_t MidiPlay::track_end() const {
  return trkEnds_[musPtrPtr_ - trkPtrs_];
}

uint8_t MidiPlay::track_byte(uint32_t at) const {
  if (at >= track_end()) {
    return 0;
  }
  return pc_.peek(platform::FarPtr::from_linear(at));
}

uint8_t MidiPlay::Next_Byte() {
  const uint8_t byte = track_byte(*musPtrPtr_);
  if (*musPtrPtr_ < track_end()) {
    ++*musPtrPtr_;
  }
  return byte;
}

void MidiPlay::Skip(uint32_t count) {
  const uint64_t target = uint64_t{*musPtrPtr_} + count;
  *musPtrPtr_ = static_cast<uint32_t>(std::min<uint64_t>(target, track_end()));
}

int32_t MidiPlay::Get_Length() {
  // Bits shifted past bit 31 are lost. A quantity cut by the track's end ends there: it is the
  // value of the bytes read so far.
  uint8_t byte = Next_Byte();
  uint32_t value = byte;
  if ((byte & 0x80) != 0) {
    value &= 0x7F;
    while ((byte & 0x80) != 0 && *musPtrPtr_ < track_end()) {
      byte = Next_Byte();
      value = (value << 7) + (byte & 0x7Fu);
    }
  }
  return static_cast<int32_t>(value);
}

void MidiPlay::SetUp_Tracks(uint16_t trcks, uint64_t chunk) {
  // Chunks are walked by their whole 32-bit lengths; a track never reaches past the end of memory.
  constexpr uint64_t kMemoryEnd = platform::kAddressSpace;
  for (uint16_t n = 0; n < trcks && n < kMaxTracks; ++n) {
    const auto length = static_cast<uint32_t>(Get_Long(chunk + 4));
    const uint64_t first = chunk + 8;
    trkPtrs_[n] = static_cast<uint32_t>(std::min(first, kMemoryEnd));
    trkEnds_[n] = static_cast<uint32_t>(std::min(first + length, kMemoryEnd));
    chunk = first + length;
  }
}

void MidiPlay::SetUp_Data(platform::FarPtr dataPtr) {
  // Every voice is reset whatever the mode; the driver ignores the ones the mode lacks.
  for (int voice = 0; voice < kSequencerVoices; ++voice) {
    current_vol_[voice] = 0;
    fm_.SetVoiceVolume(static_cast<uint16_t>(voice), 0);
    fm_.NoteOff(static_cast<uint16_t>(voice));
  }
  tickCount_ = 0;
  ctrk_ = 0;

  const uint64_t file = dataPtr.linear();
  const auto header_length = static_cast<uint32_t>(Get_Long(file + 4));
  tracks_ = std::min(Get_Word(file + 10), kMaxTracks);
  tickQnote_ = Get_Word(file + 12);
  SetUp_Tracks(tracks_, file + 8 + header_length);

  // Each track starts on its first event, timed by its first delta, with that event's first byte
  // as its running status.
  for (uint16_t i = 0; i < tracks_; ++i) {
    musPtrPtr_ = &trkPtrs_[i];
    abs_time_[i] = Get_Length();
    trkStats_[i] = track_byte(trkPtrs_[i]);
  }
}

}  // namespace fmres::sequencer
