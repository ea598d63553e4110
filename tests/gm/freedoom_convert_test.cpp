// The freedoom corpus through the conversion with the freedoom bank: every song converts to a file
// the driver's own reading accepts without a warning, timbres always reach a voice before its
// notes, and the converted song plays through the unmodified driver to its end.
#include <gtest/gtest.h>

#include "formats/wad.h"
#include "gm/bank_file.h"
#include "gm/converter.h"
#include "gm/sound_length.h"
#include "gm_fixture.h"
#include "host/machine.h"
#include "host/player.h"
#include "midi/midi_info.h"

namespace fmres::gm {
namespace {

using namespace fmres::testing;

TEST(FreedoomConversion, EverySongConvertsAndPlaysThroughTheDriver) {
  const auto songs = formats::freedoom_songs();
  const auto bank_file = find_freedoom_bank();
  if (songs.empty() || bank_file.empty()) GTEST_SKIP() << "the freedoom package is not installed";
  const Bank bank = read_bank(bank_file);
  const BankSoundLengths lengths = measure_sound_lengths(bank);
  for (const bool percussive : {false, true}) {
    for (const auto& song : songs) {
      SCOPED_TRACE(song.name + (percussive ? " (percussive)" : ""));
      const Conversion c = convert_general_midi(song.data, bank, lengths, {percussive});
      const midi::MidiInfo info = midi::inspect_midi(c.file);
      EXPECT_TRUE(info.errors.empty());
      EXPECT_TRUE(info.warnings.empty());
      const midi::MidiInfo source = midi::inspect_midi(song.data);
      EXPECT_EQ(info.length_ticks, source.length_ticks);
      EXPECT_EQ(info.tempo_events, source.tempo_events);
      const auto out = read_out(c.file);
      ASSERT_TRUE(out.has_value());
      const DriverView view = view_of(*out);
      EXPECT_FALSE(view.timbre_after_note);
      EXPECT_EQ(view.notes.size(), c.stats.notes_out);
      EXPECT_EQ(c.stats.notes_out, c.stats.notes_in - c.stats.dropped + c.stats.second_voices);
      for (const DriverNote& n : view.notes) ASSERT_LT(n.voice, percussive ? 11 : 9);

      host::Machine machine;
      host::PlayOptions options;
      options.tail = 0;
      const host::PlayReport report = host::Player(machine, c.file, options).run();
      EXPECT_FALSE(report.hit_cap);
      EXPECT_EQ(report.play_throughs, 1u);
    }
  }
}

}  // namespace
}  // namespace fmres::gm
