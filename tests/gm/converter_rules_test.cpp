// Rules of the conversion read off the converted file: instruments that never sound take nothing,
// sound lengths follow the note's pitch, time-code songs keep real time, files already made for
// the driver are refused, bend ranges cover held bends, note-offs name their note, and warnings
// describe the file being converted.
#include <gtest/gtest.h>

#include "gm/opl_registers.h"
#include "gm_fixture.h"

namespace fmres::gm {
namespace {

using namespace fmres::testing;

// Drum key 60 plays an instrument measured silent (as freedoom maps keys 55, 56, 58 and 60-69):
// its hits take no voice and load no timbre, so nine held notes keep theirs.
TEST(ConvertRules, InstrumentsThatNeverSoundAreDroppedAndStealNothing) {
  BankSoundLengths lengths = test_lengths();
  lengths.percussion[60] = {};
  GmSong song;
  for (uint8_t i = 0; i < 9; ++i) song.note(0, 1000, 0, static_cast<uint8_t>(60 + i));
  for (uint32_t t = 10; t < 500; t += 50) song.note(t, 10, 9, 60);
  song.note(600, 10, 9, 42);  // a drum that sounds still steals
  const Conversion c = convert_general_midi(song.build(), test_bank(), lengths);
  const DriverView view = driver_view(c);
  EXPECT_EQ(c.stats.notes_in, 20u);
  EXPECT_EQ(c.stats.dropped, 10u);
  EXPECT_EQ(c.stats.stolen, 1u);
  EXPECT_EQ(c.stats.notes_out, 10u);
  EXPECT_EQ(view.notes.size(), 10u);
  EXPECT_EQ(view.timbre_loads, 10);  // nine for the held notes, one for the hi-hat
  for (const DriverNote& n : view.notes) EXPECT_NE(n.timbre, 128 + 60 - 35);
}

// With key scaling a low note rings far longer than middle C: a voice playing C1 is not taken
// for silent while it still sounds, and the note that needs it steals it (and says so).
TEST(ConvertRules, SoundLengthsAreTakenAtTheNotesOwnPitch) {
  Bank bank = test_bank();
  OplVoiceRegisters r;
  r.modulator = {0x01, 0x3F, 0x00, 0x0F, 0x00};
  r.carrier = {0x11, 0x00, 0xF4, 0xF4, 0x00};  // rate scaling on, decays while held
  r.feedback_connection = 0x01;
  bank.melodic[0].voices[0].timbre = timbre_from_registers(r);
  SoundLengthTable lengths(bank);
  const uint32_t middle = lengths.melodic(0, 60).held_ms;
  const uint32_t low = lengths.melodic(0, 24).held_ms;
  ASSERT_GT(low, middle * 2);
  EXPECT_EQ(lengths.melodic(0, 30).held_ms, std::max(low, lengths.melodic(0, 36).held_ms));

  // C1 held; between the two lengths nine other notes start: one of them must steal it.
  const uint32_t between_ms = (middle + low) / 2;
  const uint32_t tick = between_ms * 192 / 1000;
  GmSong song;
  song.note(0, tick + 100, 0, 24);
  for (uint8_t i = 0; i < 9; ++i) song.note(tick, 50, 1, static_cast<uint8_t>(60 + i));
  const Conversion c = convert_general_midi(song.build(), bank, lengths);
  EXPECT_EQ(c.stats.stolen, 1u);
}

// A time-code division runs in real time: 25 frames of 40 ticks is a millisecond a tick, the same
// music as 500 ticks a quarter at 120 bpm, and it converts to the same voices.
TEST(ConvertRules, TimeCodeSongsAreTimedInRealTime) {
  Bank bank = test_bank();
  Instrument& organ = bank.melodic[0];
  organ.double_voice = true;
  organ.voices[1].timbre = named_timbre(200);
  auto song_with = [](uint16_t division) {
    GmSong song;
    song.division = division;
    for (uint8_t i = 0; i < 10; ++i) song.note(400u * i, 10, 0, static_cast<uint8_t>(60 + i));
    return song.build();
  };
  const Conversion metrical = convert_general_midi(song_with(500), bank, test_lengths());
  const Conversion time_code = convert_general_midi(song_with(0xE728), bank, test_lengths());
  EXPECT_EQ(metrical.stats.notes_out, 20u);  // released notes die in 300 ms: both voices free
  EXPECT_EQ(time_code.stats.notes_out, metrical.stats.notes_out);
  const DriverView a = driver_view(metrical), b = driver_view(time_code);
  ASSERT_EQ(a.notes.size(), b.notes.size());
  for (size_t i = 0; i < a.notes.size(); ++i) EXPECT_EQ(a.notes[i].voice, b.notes[i].voice) << i;
}

// A file in the driver's own dialect (timbres loaded by the card's events) needs no conversion.
TEST(ConvertRules, FilesWithTheCardsOwnEventsAreRefused) {
  std::vector<uint8_t> payload(29, 0);
  TrackBuilder track;
  track.card(0, 1, {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28});
  track.event(0, {0x90, 60, 100}).event(96, {0x80, 0, 0}).end();
  const Bytes file = smf(0, 96, {track});
  try {
    convert(file);
    FAIL() << "a file with card events converted";
  } catch (const ConvertError& e) {
    EXPECT_NE(std::string(e.what()).find("already a file for the driver"), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("needs no conversion"), std::string::npos) << e.what();
  }
}

// Raising a channel's bend range while its bend is held widens the song's range to it, and the
// held bend moves with it.
TEST(ConvertRules, TheSongsRangeCoversARangeRaisedDuringABend) {
  GmSong song;
  song.note(0, 500, 0, 60);
  song.bend(10, 0, 0x3FFF);                                  // +2 semitones at the default range
  song.cc(20, 0, 101, 0).cc(20, 0, 100, 0).cc(20, 0, 6, 6);  // now +6
  song.bend(100, 0, 0x2000);
  const Conversion c = convert(song.build());
  EXPECT_EQ(c.stats.pitch_range, 6);
  const DriverView view = driver_view(c);
  ASSERT_FALSE(view.bends.empty());
  const OutEvent& last_before_centre = view.bends[view.bends.size() - 2];
  EXPECT_EQ(last_before_centre.tick, 20u);
  EXPECT_EQ(last_before_centre.data2 << 7 | last_before_centre.data1, 0x3FFF);
}

// Note-offs name the note that their voice plays, so that other MIDI tools see notes end.
TEST(ConvertRules, NoteOffsNameTheirNote) {
  GmSong song;
  for (uint8_t i = 0; i < 12; ++i) song.note(10 * i, 30, 0, static_cast<uint8_t>(50 + 3 * i));
  const Conversion c = convert(song.build());
  const auto out = read_out(c.file);
  ASSERT_TRUE(out);
  std::array<int, 16> playing{};
  int offs = 0;
  for (const OutEvent& e : out->events) {
    const size_t v = e.status & 0x0F;
    if ((e.status & 0xF0) == 0x90 && e.data2 != 0) playing[v] = e.data1;
    if ((e.status & 0xF0) == 0x80) {
      EXPECT_EQ(e.data1, playing[v]) << "at tick " << e.tick;
      ++offs;
    }
  }
  EXPECT_EQ(offs, 12);
}

// The warnings speak of the source as the conversion reads it.
TEST(ConvertRules, WarningsDescribeTheFileBeingConverted) {
  GmSong song;
  song.note(0, 50, 0, 60).note(0, 50, 1, 64);
  Bytes format2 = song.build();
  format2[9] = 2;
  const Conversion c = convert(format2);
  ASSERT_EQ(c.warnings.size(), 1u);
  EXPECT_NE(c.warnings[0].find("format 2"), std::string::npos) << c.warnings[0];
  EXPECT_NE(c.warnings[0].find("played together"), std::string::npos) << c.warnings[0];
  EXPECT_TRUE(convert(song.build()).warnings.empty());

  // A track chunk that claims more bytes than the file holds is read to the file's end.
  Bytes cut = song.build();
  cut.resize(cut.size() - 2);
  const Conversion damaged = convert(cut);
  ASSERT_EQ(damaged.warnings.size(), 1u);
  EXPECT_NE(damaged.warnings[0].find("runs 2 bytes past the end of the file"), std::string::npos)
      << damaged.warnings[0];
  EXPECT_EQ(damaged.stats.notes_in, 2u);
}

}  // namespace
}  // namespace fmres::gm
