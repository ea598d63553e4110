// The freedoom GENMIDI bank through the reader and the driver: for every instrument and both of
// its voices, loading the converted timbre with function 11 puts on the chip exactly the register
// bytes the bank holds. The expected bytes are read here straight from the lump by the format's
// documented offsets, independently of the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "driver_image.h"
#include "formats/wad.h"
#include "gm/bank_file.h"
#include "host/player.h"
#include "support/smf_builder.h"

namespace fmres::gm {
namespace {

std::vector<uint8_t> genmidi_lump(const std::filesystem::path& wad) {
  for (auto& lump : formats::read_wad(wad)) {
    if (lump.name == "GENMIDI") return std::move(lump.data);
  }
  return {};
}

// Voice `v` of record `i`: 8-byte magic, 36-byte records, 4 bytes of flags/fine tune/fixed note.
OplVoiceRegisters documented_voice(const std::vector<uint8_t>& lump, int i, int v) {
  const uint8_t* b = lump.data() + 8 + 36 * i + 4 + 16 * v;
  OplVoiceRegisters r;
  r.modulator = {b[0], static_cast<uint8_t>(b[4] | b[5]), b[1], b[2], b[3]};
  r.feedback_connection = b[6];
  r.carrier = {b[7], static_cast<uint8_t>(b[11] | b[12]), b[8], b[9], b[10]};
  return r;
}

class FreedoomBankTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wad_ = find_freedoom_bank();
    if (wad_.empty()) GTEST_SKIP() << "freedoom is not installed (apt-get install freedoom)";
    lump_ = genmidi_lump(wad_);
    ASSERT_EQ(lump_.size(), 8u + 175 * 36 + 175 * 32);
    bank_ = read_bank(wad_);
  }
  const Instrument& instrument(int i) const {
    return i < 128 ? bank_.melodic[i] : bank_.percussion[i - 128 + 35];
  }

  std::filesystem::path wad_;
  std::vector<uint8_t> lump_;
  Bank bank_;
};

TEST_F(FreedoomBankTest, EveryVoiceLoadsTheBanksRegisterBytesThroughTheDriver) {
  testing::DriverImage driver;
  for (int i = 0; i < 175; ++i) {
    for (int v = 0; v < 2; ++v) {
      const int voice = (2 * i + v) % 9;  // every voice's slots in turn
      const auto expected = testing::as_opl2_holds(documented_voice(lump_, i, v));
      const Timbre& timbre = instrument(i).voices[v].timbre;
      EXPECT_EQ(driver.load(timbre, voice), expected)
          << "instrument " << i << " (" << instrument(i).name << ") voice " << v << " on voice "
          << voice;
      // What the sound-length measurement writes to its chip for this timbre.
      EXPECT_EQ(registers_from_timbre(timbre), expected) << "instrument " << i << " voice " << v;
    }
  }
}

// A format-0 file that loads each timbre into voices 0, 1, ... with the card's timbre event
// (code 1: the voice, then the 28 values as bytes) and strikes a note at velocity 127 on it.
std::vector<uint8_t> timbre_song(const std::vector<Timbre>& timbres) {
  testing::TrackBuilder track;
  for (size_t v = 0; v < timbres.size(); ++v) {
    testing::Bytes payload{static_cast<uint8_t>(v)};
    for (uint16_t word : timbres[v]) payload.push_back(static_cast<uint8_t>(word));
    track.card(0, 1, payload).event(0, {static_cast<uint8_t>(0x90 | v), 60, 127});
  }
  return testing::smf(0, 96, {track.end()});
}

// The same through a file: the events at tick 0 are played as the song starts.
TEST_F(FreedoomBankTest, TimbreEventsInAFileLoadTheSameBytes) {
  std::vector<std::pair<Timbre, OplVoiceRegisters>> voices;
  for (int i = 0; i < 175; ++i) {
    for (int v = 0; v < 2; ++v) {
      voices.emplace_back(instrument(i).voices[v].timbre,
                          testing::as_opl2_holds(documented_voice(lump_, i, v)));
    }
  }
  for (size_t first = 0; first < voices.size(); first += 9) {
    const size_t count = std::min<size_t>(9, voices.size() - first);
    std::vector<Timbre> timbres;
    for (size_t k = 0; k < count; ++k) timbres.push_back(voices[first + k].first);
    host::Machine machine;
    host::Player player(machine, timbre_song(timbres), host::PlayOptions{.tail = 0});
    player.start();
    for (size_t k = 0; k < count; ++k) {
      EXPECT_EQ(testing::voice_image(machine, static_cast<int>(k)), voices[first + k].second)
          << "instrument " << (first + k) / 2 << " voice " << (first + k) % 2;
    }
  }
}

TEST_F(FreedoomBankTest, InstrumentsLandOnTheirProgramsAndDrumKeys) {
  EXPECT_EQ(bank_.melodic[0].name, "Acoustic Grand Piano");
  EXPECT_EQ(bank_.melodic[127].name,
            std::string(reinterpret_cast<const char*>(lump_.data() + 8 + 175 * 36 + 127 * 32)));
  EXPECT_TRUE(std::all_of(bank_.melodic.begin(), bank_.melodic.end(),
                          [](const Instrument& ins) { return ins.present; }));
  for (int key = 0; key < 128; ++key) {
    EXPECT_EQ(bank_.percussion[key].present, key >= 35 && key <= 81) << "drum key " << key;
  }
  EXPECT_NE(bank_.source.find("GENMIDI"), std::string::npos);
  EXPECT_TRUE(bank_.warnings.empty());
}

TEST_F(FreedoomBankTest, FlagsFixedNotesAndNoteOffsetsFollowTheRecords) {
  int double_voices = 0;
  for (int i = 0; i < 175; ++i) {
    const uint8_t* r = lump_.data() + 8 + 36 * i;
    const Instrument& ins = instrument(i);
    const uint16_t flags = static_cast<uint16_t>(r[0] | r[1] << 8);
    EXPECT_EQ(ins.fixed_pitch, (flags & 1) != 0) << i;
    EXPECT_EQ(ins.double_voice, (flags & 4) != 0) << i;
    EXPECT_EQ(ins.fixed_note, r[3]) << i;
    EXPECT_EQ(ins.detune_cents, 0) << i;  // every fine tune in freedoom's bank is 128: none
    for (int v = 0; v < 2; ++v) {
      const uint8_t* o = r + 4 + 16 * v + 14;
      EXPECT_EQ(ins.voices[v].note_offset, static_cast<int16_t>(o[0] | o[1] << 8)) << i;
    }
    double_voices += ins.double_voice;
  }
  EXPECT_GT(double_voices, 0);
  // Negative note offsets exist in the bank and must keep their sign.
  EXPECT_TRUE(std::any_of(bank_.melodic.begin(), bank_.melodic.end(),
                          [](const Instrument& ins) { return ins.voices[0].note_offset < 0; }));
  // Drums play fixed notes: most percussion records carry the flag.
  EXPECT_TRUE(bank_.percussion[35].fixed_pitch || bank_.percussion[36].fixed_pitch);
}

TEST_F(FreedoomBankTest, TheLumpAloneReadsAsTheSameBank) {
  const Bank alone = read_bank(lump_, "GENMIDI.op2");
  for (int p = 0; p < 128; ++p) {
    EXPECT_EQ(alone.melodic[p].voices[0].timbre, bank_.melodic[p].voices[0].timbre) << p;
    EXPECT_EQ(alone.percussion[p].present, bank_.percussion[p].present) << p;
  }
}

// The fine tune of the second voice is in 1/64 semitone, 128 meaning none.
TEST(Op2BankTest, FineTuneBecomesCents) {
  std::vector<uint8_t> bank(8 + 175 * 68, 0);
  std::memcpy(bank.data(), "#OPL_II#", 8);
  const struct {
    uint8_t fine_tune;
    int16_t cents;
  } cases[] = {{128, 0}, {129, 2}, {192, 100}, {64, -100}, {0, -200}, {255, 198}};
  for (const auto& c : cases) {
    bank[8 + 2] = c.fine_tune;
    EXPECT_EQ(read_bank(bank, "t.op2").melodic[0].detune_cents, c.cents) << int{c.fine_tune};
  }
}

}  // namespace
}  // namespace fmres::gm
