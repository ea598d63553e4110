// What a listener hears of converted songs, played through the unmodified driver: every
// instrument at the GM note's pitch (the fundamental of its render by the harmonic product
// spectrum), short drum hits heard, held notes ended with the song, all sound off at once.
#include <gtest/gtest.h>

#include <cstring>

#include "gm/bank_file.h"
#include "gm/conversion_bank.h"
#include "gm/opl_registers.h"
#include "gm_fixture.h"
#include "song_audio.h"

namespace fmres::gm {
namespace {

using namespace fmres::testing;

constexpr uint8_t kHold = 0x21;   // sustain hold, multiple 1
constexpr uint8_t kDecay = 0x01;  // no hold: after the decay the release rate applies

// One voice of a lone sine carrier (the modulator never attacks), as register bytes.
OplVoiceRegisters sine_registers(uint8_t avek, uint8_t attack_decay, uint8_t sustain_release) {
  OplVoiceRegisters r;
  r.modulator = {0x01, 0x3F, 0x00, 0x0F, 0x00};
  r.carrier = {avek, 0x00, attack_decay, sustain_release, 0x00};
  r.feedback_connection = 0x01;
  return r;
}

Instrument sine_instrument(uint8_t avek, uint8_t attack_decay, uint8_t sustain_release) {
  Instrument ins;
  ins.present = true;
  ins.voices[0].timbre = timbre_from_registers(sine_registers(avek, attack_decay, sustain_release));
  return ins;
}

// An OP2 bank ("#OPL_II#") whose every record is the same sine voice, with the note offset
// `offset`; drum key 60 (record 153) plays fixed note `drum_note` with no offset.
Bytes op2_sine_bank(int16_t offset, uint8_t drum_note) {
  const OplVoiceRegisters r = sine_registers(kHold, 0xF0, 0x05);
  Bytes out = {'#', 'O', 'P', 'L', '_', 'I', 'I', '#'};
  for (int i = 0; i < 175; ++i) {
    const bool drum = i == 128 + 60 - 35;
    out.insert(out.end(), {static_cast<uint8_t>(drum ? 1 : 0), 0, 128,
                           static_cast<uint8_t>(drum ? drum_note : 0)});
    const int16_t voice_offset = drum ? 0 : offset;
    for (int v = 0; v < 2; ++v) {
      out.insert(out.end(),
                 {r.modulator.tremolo_vibrato_sustain_ksr_multiple, r.modulator.attack_decay,
                  r.modulator.sustain_release, r.modulator.waveform,
                  static_cast<uint8_t>(r.modulator.key_scale_output_level & 0xC0),
                  static_cast<uint8_t>(r.modulator.key_scale_output_level & 0x3F),
                  r.feedback_connection, r.carrier.tremolo_vibrato_sustain_ksr_multiple,
                  r.carrier.attack_decay, r.carrier.sustain_release, r.carrier.waveform,
                  static_cast<uint8_t>(r.carrier.key_scale_output_level & 0xC0),
                  static_cast<uint8_t>(r.carrier.key_scale_output_level & 0x3F), 0,
                  static_cast<uint8_t>(voice_offset), static_cast<uint8_t>(voice_offset >> 8)});
    }
  }
  out.resize(out.size() + 175 * 32, 0);
  return out;
}

// 96 ticks a quarter at 120 bpm, as the driver's timer runs it: 6218 timer clocks a tick.
constexpr double kTickSeconds = 6218 / 1'193'181.67;

// One note held for `seconds` (about 192 ticks a second).
Bytes held_note(uint8_t channel, uint8_t program, uint8_t key, double seconds = 1.0) {
  GmSong song;
  song.program(0, channel, program);
  song.note(0, static_cast<uint32_t>(seconds * 192), channel, key, 100);
  return song.build();
}

double fundamental_semitones(const Bytes& converted, int note) {
  const SongAudio audio = play_song(converted, 0.1);
  const double hz = fundamental_hz(audio.span(0.15, 0.9), audio.rate);
  return hz > 0 ? semitones_from_note(hz, note) : -99.0;
}

// OP2 note offsets are written for a player an octave above standard pitch: a sine carrier with
// offset -12 is meant to sound at the key's own pitch, and a fixed-pitch drum at its fixed note.
TEST(GmPitch, Op2OffsetsAreReadForTheOctaveAbovePlayer) {
  const Bank bank = read_bank(op2_sine_bank(-12, 57), "sine.op2");
  SoundLengthTable lengths(bank);
  struct Case {
    uint8_t channel, key;
    int sounds_as;
  } cases[] = {{0, 69, 69}, {0, 45, 45}, {0, 81, 81}, {9, 60, 57}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "channel " << int{c.channel} << " key " << int{c.key});
    const Conversion conv = convert_general_midi(held_note(c.channel, 0, c.key), bank, lengths);
    EXPECT_NEAR(fundamental_semitones(conv.file, c.sounds_as), 0.0, 1.0);
  }
}

// Banks that carry no octave convention play key plus offset: a sine timbre file at A4 is 440 Hz.
TEST(GmPitch, OtherFormatsPlayKeyPlusOffsetAsTheyStand) {
  Bank bank;
  bank.melodic.fill(sine_instrument(kHold, 0xF0, 0x05));
  Instrument& shifted = bank.melodic[1];
  shifted.voices[0].note_offset = 7;
  SoundLengthTable lengths(bank);
  const Conversion plain = convert_general_midi(held_note(0, 0, 69), bank, lengths);
  EXPECT_NEAR(fundamental_semitones(plain.file, 69), 0.0, 1.0);
  const Conversion fifth = convert_general_midi(held_note(0, 1, 57), bank, lengths);
  EXPECT_NEAR(fundamental_semitones(fifth.file, 64), 0.0, 1.0);
}

// The default bank over the families of General MIDI: the rendered fundamental of a sustained
// note is the note's, within a semitone.
TEST(GmPitch, FreedoomInstrumentsSoundAtTheNotesPitch) {
  if (find_freedoom_bank().empty()) GTEST_SKIP() << "freedoom is not installed";
  const auto bank = load_conversion_bank("");
  const struct {
    uint8_t program, key;
  } cases[] = {
      {0, 69},  {0, 45},  {16, 69}, {19, 45}, {24, 69}, {25, 45}, {33, 45}, {34, 69},
      {38, 45}, {40, 69}, {42, 45}, {49, 69}, {52, 69}, {56, 69}, {57, 45}, {61, 69},
      {65, 69}, {71, 69}, {73, 69}, {80, 69}, {87, 45}, {89, 69},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "program " << int{c.program} << " key " << int{c.key});
    const Conversion conv =
        convert_general_midi(held_note(0, c.program, c.key), bank->bank, bank->lengths);
    EXPECT_NEAR(fundamental_semitones(conv.file, c.key), 0.0, 1.0);
  }
}

// A drum hit whose note-off comes at its note-on's tick, or a tick later, sounds as a short note
// as loud as one held for 5 ticks.
TEST(GmShortNotes, ANoteOffAtTheNoteOnsTickStillSounds) {
  Bank bank;
  Instrument& triangle = bank.percussion[81];
  triangle = sine_instrument(kDecay, 0xF4, 0x44);  // rings for a while after key-off
  triangle.fixed_pitch = true;
  triangle.fixed_note = 81;
  SoundLengthTable lengths(bank);
  auto peak_of_hit = [&](uint32_t length_ticks) {
    GmSong song;
    song.note(0, length_ticks, 9, 81);
    song.at(192, {0xB9, 7, 100});  // the song goes on for a second
    const SongAudio audio = play_song(convert_general_midi(song.build(), bank, lengths).file);
    return audio.peak_db(0, 0.5);
  };
  const double held = peak_of_hit(5);
  EXPECT_GT(held, -30.0);
  for (uint32_t length : {0u, 1u}) {
    EXPECT_NEAR(peak_of_hit(length), held, 3.0) << length << " ticks";
  }
}

// A note still held when the song ends is keyed off at the song's last tick: an organ that
// sustains falls silent in the tail after its release.
TEST(GmHeldNotes, EveryKeyIsOffAtTheSongsLastTick) {
  Bank bank;
  bank.melodic[19] = sine_instrument(kHold, 0xF0, 0x06);  // sustains; releases in under 0.5 s
  SoundLengthTable lengths(bank);
  GmSong song;
  song.program(0, 0, 19);
  song.at(0, {0x90, 60, 100});  // never released
  song.at(192, {0xB0, 7, 100});
  const Conversion c = convert_general_midi(song.build(), bank, lengths);
  const auto out = read_out(c.file);
  ASSERT_TRUE(out);
  int offs_at_end = 0;
  for (const OutEvent& e : out->events) {
    if ((e.status & 0xF0) == 0x80 && e.tick == 192) ++offs_at_end;
  }
  EXPECT_EQ(offs_at_end, 1);
  const SongAudio audio = play_song(c.file, 3.0);
  const double end = audio.first_sound() + 192 * kTickSeconds;
  EXPECT_GT(audio.peak_db(end - 0.3, end), -30.0);
  EXPECT_LT(audio.peak_db(end + 1.0, end + 2.9), -70.0);
}

// All sound off (CC120) silences a ringing note at once: 60 dB down within 10 ms.
TEST(GmAllSoundOff, SilencesReleasesAtOnce) {
  Bank bank;
  bank.melodic[0] = sine_instrument(kHold, 0xF0, 0x02);  // a release of seconds
  SoundLengthTable lengths(bank);
  GmSong song;
  song.note(0, 96, 0, 60);       // released after half a second: rings on
  song.cc(115, 0, 120, 0);       // all sound off at 0.6 s
  song.at(384, {0xB0, 7, 100});  // the song goes on to 2 s
  const Conversion c = convert_general_midi(song.build(), bank, lengths);
  const SongAudio audio = play_song(c.file);
  const double at_cc = audio.first_sound() + 115 * kTickSeconds;
  const double before = audio.peak_db(at_cc - 0.05, at_cc);
  EXPECT_GT(before, -30.0);
  EXPECT_LT(audio.peak_db(at_cc + 0.01, at_cc + 0.2), before - 60.0);
}

}  // namespace
}  // namespace fmres::gm
