// The General MIDI conversion: turns a GM file (16 channels, many notes per channel, program
// changes, drums on channel 10) into a Standard MIDI File that the driver plays as it is: one
// merged track (format 0) with the source's division and tempo changes at their ticks, notes
// spread over the driver's voices (voice_allocator.h), timbres loaded through the card's timbre
// events before the notes that need them, loudness by the rule of loudness.h, and one pitch-bend
// range for the whole song.
//
// What each GM message becomes:
//   note on/off      a note on the voice the allocator chose, its timbre from the bank's
//                    instrument for the channel's program (channel 10: the bank's percussion
//                    instrument for the key, at its fixed note); a double-voice instrument adds
//                    its second voice, detuned by the bank's fine tune, only on a silent voice
//   CC7, CC11        loudness of the channel's sounding voices, as pressure events (the driver
//                    takes pressure as a voice's volume)
//   pitch bend       a bend on every voice that plays the channel, scaled from the channel's own
//                    range (RPN 0) to the song's one range: the largest range any bend uses,
//                    1-12 semitones, written as the card's pitch-range event at the start
//   CC64             sustain pedal: released keys keep sounding until the pedal goes up
//   CC120            all sound off: the channel's voices keyed off and silenced at once
//   CC123-127        all notes off; CC121 reset all controllers
//   program change   the instrument of the channel's next notes
// With `percussive`, the driver runs in percussive mode: six melodic voices, and the GM drums
// that have a rhythm voice (bass drums, snares, toms, cymbals, hi-hats) play on the built-in
// rhythm voices; the other drums take melodic voices with the bank's percussion instruments.
// Every note plays at the GM note's pitch (see played_note() in bank.h) and keeps its key on until
// its instrument has sounded (sound_length.h), so a note-off at its note-on's tick still leaves a
// short note; notes outside the driver's range (MIDI 12-107) move by whole octaves into it. Every
// key still on at the song's last tick is keyed off there. Note-offs name their note.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gm/bank.h"
#include "gm/sound_length.h"
#include "gm/source_song.h"

namespace fmres::gm {

struct ConvertOptions {
  bool percussive = false;
};

struct ConvertStats {
  uint64_t notes_in = 0;   // note-ons of the source (velocity above 0)
  uint64_t notes_out = 0;  // note-ons written, second voices and drums included
  uint64_t stolen = 0;     // source notes cut short to free a voice for another
  // Source notes that got no voice: no instrument in the bank, or one that never sounds.
  uint64_t dropped = 0;
  uint64_t second_voices = 0;   // second voices of double-voice instruments played
  uint64_t peak_polyphony = 0;  // most source notes sounding at once (held by key or pedal)
  uint64_t timbre_loads = 0;    // timbre events written
  uint8_t pitch_range = 0;      // the song's one pitch-bend range, in semitones
};

struct Conversion {
  std::vector<uint8_t> file;  // the converted Standard MIDI File
  ConvertStats stats;
  // What the source holds that the conversion reads in its own way, one sentence each.
  std::vector<std::string> warnings;
};

// Converts a GM file. Throws ConvertError when `file` is not a Standard MIDI File, or is already
// a file for the driver (it holds the card's own events). The sound
// lengths come measured in advance, or from a table that measures each instrument the first time
// a song plays it (a command converting several songs shares one).
Conversion convert_general_midi(std::span<const uint8_t> file, const Bank& bank,
                                const BankSoundLengths& lengths,
                                const ConvertOptions& options = {});
Conversion convert_general_midi(std::span<const uint8_t> file, const Bank& bank,
                                SoundLengthTable& lengths, const ConvertOptions& options = {});

// "notes 812 in, 840 out, 3 stolen, 0 dropped, peak polyphony 11, 96 timbre loads"
std::string summary_line(const ConvertStats& stats);

}  // namespace fmres::gm
