// Event interpretation: channel messages, meta events, the card's own events and system exclusive.
#include "sequencer/midi_play.h"

namespace fmres::sequencer {

namespace {

constexpr uint8_t kSysexStatus = 0xF0;
constexpr uint8_t kSysexContinuation = 0xF7;
constexpr uint8_t kMetaStatus = 0xFF;

constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaTempo = 0x51;
constexpr uint8_t kMetaSequencerSpecific = 0x7F;

// The card maker's three-byte manufacturer identifier in sequencer-specific events.
constexpr uint8_t kCardMaker[3] = {0x00, 0x00, 0x3F};
constexpr int16_t kCodeTimbre = 1;
constexpr int16_t kCodeMode = 2;
constexpr int16_t kCodePitchRange = 3;
constexpr int kTimbreWords = 28;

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
constexpr int16_t data_bytes[8] = {2, 2, 2, 2, 1, 1, 2, 0};

}  // namespace

uint16_t MidiPlay::Do_Event() {
  for (;;) {
    if (*musPtrPtr_ >= track_end()) {
      // Nothing left to read: the track ends here, and its read position stays where it is.
      *status_ = kTrackEnded;
    } else {
      const uint8_t first = track_byte(*musPtrPtr_);
      if ((first & 0x80) != 0) {
        *status_ = first;
        ++*musPtrPtr_;
      }
      // Running status applies to every kind of event, meta and system exclusive included.
      const uint8_t event = *status_;
      if (event == kSysexStatus || event == kSysexContinuation) {
        Sysex_Event(event);
      } else if (event == kMetaStatus) {
        Meta_Event();
      } else {
        Midi_Event(event);
      }
    }

    const uint32_t delay = Get_Next_Delay();
    if (delay != 0 || end_of_data_ != 0) {
      // At the end of the song the next call comes one interrupt later.
      const uint32_t ticks = delay != 0 ? delay : 1;
      return Begin_Wait(uint64_t{ticks} * interrupts_per_tick_);
    }
  }
}

void MidiPlay::Midi_Event(uint16_t event) {
  const auto kind = static_cast<uint16_t>((event >> 4) & 7);
  const auto voice = static_cast<int16_t>(event & 0x0F);
  const uint32_t at = *musPtrPtr_;
  const uint8_t first = track_byte(at);
  const uint8_t second = track_byte(at + 1);

  if (voice < kSequencerVoices) {
    switch (kind) {
      case kNoteOff:
        fm_.NoteOff(static_cast<uint16_t>(voice));
        break;
      case kNoteOn:
        myNoteOn(voice, first, second);
        break;
      case kKeyPressure:
      case kChannelPressure: {
        const int16_t pressure = kind == kKeyPressure ? second : first;
        if (pressure != current_vol_[voice]) {
          if (volume_flag_ != 0) {
            fm_.SetVoiceVolume(static_cast<uint16_t>(voice), static_cast<uint16_t>(pressure));
          }
          current_vol_[voice] = pressure;
        }
        break;
      }
      case kPitchBend:
        fm_.SetVoicePitch(static_cast<uint16_t>(voice),
                          static_cast<uint16_t>(second * 128 + first));
        break;
      default:  // control change, program change and system messages do nothing here
        break;
    }
  }
  Skip(static_cast<uint32_t>(data_bytes[kind]));
}

void MidiPlay::myNoteOn(int16_t voice, int16_t note, int16_t volume) {
  const auto v = static_cast<uint16_t>(voice);
  if (volume == 0) {
    // The driver keeps its volume; a cleared record makes the next note-on set it again.
    fm_.NoteOff(v);
    current_vol_[voice] = 0;
    return;
  }
  if (volume != current_vol_[voice]) {
    // Recorded also while muted, so that unmuting restores what the song has reached.
    if (volume_flag_ != 0) {
      fm_.SetVoiceVolume(v, static_cast<uint16_t>(volume));
    }
    current_vol_[voice] = volume;
  }
  fm_.NoteOn(v, note);
}

void MidiPlay::Meta_Event() {
  const uint8_t type = track_byte(*musPtrPtr_);
  if (type == kMetaEndOfTrack) {
    // Back onto the 0xFF, so that a pass that starts on this ended track reads the end again.
    *status_ = kTrackEnded;
    --*musPtrPtr_;
    return;
  }
  Next_Byte();  // the type
  if (type == kMetaTempo) {
    Next_Byte();  // the length byte: a tempo always holds three bytes
    int32_t usec = 0;
    for (int i = 0; i < 3; ++i) {
      usec = usec * 256 + Next_Byte();
    }
    Set_Tempo(tickQnote_, usec);
    return;
  }
  const auto length = static_cast<uint32_t>(Get_Length());
  if (type == kMetaSequencerSpecific) {
    const uint32_t data = *musPtrPtr_;
    if (track_byte(data) == kCardMaker[0] && track_byte(data + 1) == kCardMaker[1] &&
        track_byte(data + 2) == kCardMaker[2]) {
      const auto code = static_cast<int16_t>(track_byte(data + 3) << 8 | track_byte(data + 4));
      Card_Specific(code, data + 5);
    }
  }
  // Skipped by its declared length whatever a handler read.
  Skip(length);
}

void MidiPlay::Card_Specific(int16_t code, uint32_t data) {
  switch (code) {
    case kCodeTimbre: {
      uint16_t timbre[kTimbreWords] = {};
      for (uint32_t i = 0; i < kTimbreWords; ++i) {
        timbre[i] = track_byte(data + 1 + i);
      }
      fm_.SetVoiceTimbre(track_byte(data), timbre);
      break;
    }
    case kCodeMode:
      fm_.SetMode(track_byte(data));
      break;
    case kCodePitchRange:
      fm_.SetPitchRange(track_byte(data));
      break;
    default:
      break;
  }
}

void MidiPlay::Sysex_Event(uint8_t /*event*/) {
  // 0xF0 and 0xF7 alike: the bytes go nowhere.
  Skip(static_cast<uint32_t>(Get_Length()));
}

}  // namespace fmres::sequencer
