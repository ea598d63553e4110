// Event interpretation: channel messages, meta events, the card's own events and system exclusive.
#include "sequencer/sequencer.h"
#include "service_api/card_events.h"

namespace fmres::sequencer {

namespace {

constexpr uint8_t kSysexStatus = 0xF0;
constexpr uint8_t kSysexContinuation = 0xF7;
constexpr uint8_t kMetaStatus = 0xFF;

constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaTempo = 0x51;
constexpr uint8_t kMetaSequencerSpecific = 0x7F;

using card_events::kCodeMode;
using card_events::kCodePitchRange;
using card_events::kCodeTimbre;
constexpr const auto& kCardMaker = card_events::kMakerId;

enum Kind : uint16_t {
  kNoteOff = 0,
  kNoteOn = 1,
  kKeyPressure = 2,
  kControlChange = 3,
  kProgramChange = 4,
  kChannelPressure = 5,
  kPitchBend = 6,
  // 0xF1-0xF6 and 0xF8-0xFE, and a running status of 0x70-0x7F: no data bytes, no action.
  kSystem = 7,
};

// Data bytes per channel-message kind.
constexpr int16_t kDataBytes[8] = {2, 2, 2, 2, 1, 1, 2, 0};

}  // namespace

uint16_t Sequencer::play_events() {
  for (;;) {
    if (*read_position_ >= current_track_end()) {
      // Nothing left to read: the track ends here, and its read position stays where it is.
      *running_status_ = kTrackEnded;
    } else {
      const uint8_t first = track_byte(*read_position_);
      if ((first & 0x80) != 0) {
        *running_status_ = first;
        ++*read_position_;
      }
      // Running status applies to every kind of event, meta and system exclusive included.
      const uint8_t event = *running_status_;
      if (event == kSysexStatus || event == kSysexContinuation) {
        system_exclusive_event(event);
      } else if (event == kMetaStatus) {
        meta_event();
      } else {
        channel_event(event);
      }
    }

    const uint32_t delay = next_delay_ticks();
    if (delay != 0 || song_ended_ != 0) {
      // At the end of the song the next call comes one interrupt later.
      const uint32_t ticks = delay != 0 ? delay : 1;
      return begin_wait(uint64_t{ticks} * interrupts_per_tick_);
    }
  }
}

void Sequencer::channel_event(uint16_t event) {
  const auto kind = static_cast<uint16_t>((event >> 4) & 7);
  const auto voice = static_cast<int16_t>(event & 0x0F);
  const uint32_t at = *read_position_;
  const uint8_t first = track_byte(at);
  const uint8_t second = track_byte(at + 1);

  if (voice < kSequencerVoices) {
    switch (kind) {
      case kNoteOff:
        fm_.note_off(static_cast<uint16_t>(voice));
        break;
      case kNoteOn:
        channel_note_on(voice, first, second);
        break;
      case kKeyPressure:
      case kChannelPressure: {
        const int16_t pressure = kind == kKeyPressure ? second : first;
        if (pressure != recorded_volumes_[voice]) {
          if (volume_enabled_ != 0) {
            fm_.set_voice_volume(static_cast<uint16_t>(voice), static_cast<uint16_t>(pressure));
          }
          recorded_volumes_[voice] = pressure;
        }
        break;
      }
      case kPitchBend:
        fm_.set_voice_pitch_bend(static_cast<uint16_t>(voice),
                                 static_cast<uint16_t>(second * 128 + first));
        break;
      default:  // control change, program change and system messages do nothing here
        break;
    }
  }
  skip(static_cast<uint32_t>(kDataBytes[kind]));
}

void Sequencer::channel_note_on(int16_t voice, int16_t note, int16_t volume) {
  const auto v = static_cast<uint16_t>(voice);
  if (volume == 0) {
    // The driver keeps its volume; a cleared record makes the next note-on set it again.
    fm_.note_off(v);
    recorded_volumes_[voice] = 0;
    return;
  }
  if (volume != recorded_volumes_[voice]) {
    // Recorded also while muted, so that unmuting restores what the song has reached.
    if (volume_enabled_ != 0) {
      fm_.set_voice_volume(v, static_cast<uint16_t>(volume));
    }
    recorded_volumes_[voice] = volume;
  }
  fm_.note_on(v, note);
}

void Sequencer::meta_event() {
  const uint8_t type = track_byte(*read_position_);
  if (type == kMetaEndOfTrack) {
    // Back onto the 0xFF, so that a pass that starts on this ended track reads the end again.
    *running_status_ = kTrackEnded;
    --*read_position_;
    return;
  }
  next_byte();  // the type
  if (type == kMetaTempo) {
    next_byte();  // the length byte: a tempo always holds three bytes
    int32_t usec = 0;
    for (int i = 0; i < 3; ++i) {
      usec = usec * 256 + next_byte();
    }
    set_tempo(ticks_per_quarter_note_, usec);
    return;
  }
  const auto length = static_cast<uint32_t>(read_variable_length());
  if (type == kMetaSequencerSpecific) {
    const uint32_t data = *read_position_;
    if (track_byte(data) == kCardMaker[0] && track_byte(data + 1) == kCardMaker[1] &&
        track_byte(data + 2) == kCardMaker[2]) {
      const auto code = static_cast<int16_t>(track_byte(data + 3) << 8 | track_byte(data + 4));
      card_specific_event(code, data + 5);
    }
  }
  // Skipped by its declared length whatever a handler read.
  skip(length);
}

void Sequencer::card_specific_event(int16_t code, uint32_t data) {
  switch (code) {
    case kCodeTimbre: {
      uint16_t timbre[limits::kTimbreWords] = {};
      for (uint32_t i = 0; i < limits::kTimbreWords; ++i) {
        timbre[i] = track_byte(data + 1 + i);
      }
      fm_.set_voice_timbre(track_byte(data), timbre);
      break;
    }
    case kCodeMode:
      fm_.set_mode(track_byte(data));
      break;
    case kCodePitchRange:
      fm_.set_pitch_bend_range(track_byte(data));
      break;
    default:
      break;
  }
}

void Sequencer::system_exclusive_event(uint8_t /*event*/) {
  // 0xF0 and 0xF7 alike: the bytes go nowhere.
  skip(static_cast<uint32_t>(read_variable_length()));
}

}  // namespace fmres::sequencer
