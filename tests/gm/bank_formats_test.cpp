// WOPL banks, SBI instruments and timbre array files built here from their documented bytes, read
// and loaded through the driver; and the errors every reader gives for truncated or foreign files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "driver_image.h"
#include "gm/bank_file.h"
#include "support/temp_dir_fixture.h"

namespace fmres::gm {
namespace {

using ::testing::HasSubstr;

// Two voices of distinct bytes, so that a modulator/carrier or voice mix-up shows. The OPL3 bits
// (waveforms 4-7, output channels in 0xC0) are set to show what an OPL2 keeps.
const OplVoiceRegisters kVoiceA{
    {0xA3, 0x95, 0xC6, 0x38, 0x02}, {0x21, 0x0F, 0xF2, 0x74, 0x01}, 0x3B};
const OplVoiceRegisters kVoiceB{
    {0x52, 0x4A, 0x8D, 0x1E, 0x05}, {0xF1, 0x80, 0x67, 0xA9, 0x03}, 0x34};

// One instrument slot as wopl() writes it. The key offsets are signed semitones, one per voice,
// and detune is signed in 64ths of a semitone. In flags, 0x01 marks four chained operators, 0x02 a
// second voice and 0x04 a blank slot.
struct WoplInstrument {
  std::string name;
  int16_t key_offset[2] = {0, 0};
  int8_t detune = 0;
  uint8_t percussion_key = 0;
  uint8_t flags = 0;
  OplVoiceRegisters voices[2];
};

// High byte first. Negative key offsets come out as two's complement: -12 gives 0xFF, 0xF4.
void put_be16(std::vector<uint8_t>& out, int value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}
// Five bytes per operator, in the order in which the file stores them; four operators make up 20
// bytes of each instrument.
void put_operator(std::vector<uint8_t>& out, const OplOperatorRegisters& op) {
  out.insert(out.end(), {op.tremolo_vibrato_sustain_ksr_multiple, op.key_scale_output_level,
                         op.attack_decay, op.sustain_release, op.waveform});
}

// A WOPL file: `banks` melodic and `banks` percussion banks; instruments not given are blank.
std::vector<uint8_t> wopl(int version, int banks, const std::map<int, WoplInstrument>& melodic,
                          const std::map<int, WoplInstrument>& percussion, uint8_t flags = 0) {
  // The fixed header is 19 bytes: 11 of magic, 2 of version, 2 + 2 of bank counts, the flags and
  // the volume model. The truncation cases below count their offsets from it.
  std::vector<uint8_t> out(11);
  std::memcpy(out.data(), "WOPL3-BANK\0", 11);
  // The version is stored low byte first, unlike the bank counts and key offsets, which are
  // big-endian.
  out.push_back(static_cast<uint8_t>(version));
  out.push_back(static_cast<uint8_t>(version >> 8));
  put_be16(out, banks);
  put_be16(out, banks);
  out.push_back(flags);
  out.push_back(0);  // volume model
  // From version 2 on, a 34-byte entry for each melodic and each percussion bank stands between
  // the header and the instruments. With one bank that is 68 bytes, so the instruments start at 87
  // instead of 19.
  if (version >= 2) out.resize(out.size() + 2 * banks * 34, 0);
  // All melodic banks come before the first percussion bank; the drums.wopl case relies on this
  // order.
  for (const auto* set : {&melodic, &percussion}) {
    for (int b = 0; b < banks; ++b) {
      for (int i = 0; i < 128; ++i) {
        // Bank 1 holds other sounds in the same places, which must not be read.
        const auto found = set->find(b * 1000 + i);
        WoplInstrument ins;
        if (found != set->end()) {
          ins = found->second;
        } else if (b > 0 && set->count(i)) {
          // The voices are swapped in the later bank, so a reader that took bank 1 for bank 0
          // would load the wrong registers.
          ins = set->at(i);
          std::swap(ins.voices[0], ins.voices[1]);
        } else {
          ins.flags = 0x04;  // blank
        }
        // An instrument takes 62 bytes: 32 of zero-padded name, 4 of key offsets, 6 of single
        // bytes and 20 of operators. Version 3 adds 4 more, making 66.
        const size_t start = out.size();
        out.resize(start + 32, 0);
        std::memcpy(out.data() + start, ins.name.data(), std::min<size_t>(ins.name.size(), 32));
        put_be16(out, ins.key_offset[0]);
        put_be16(out, ins.key_offset[1]);
        out.insert(out.end(),
                   {0, static_cast<uint8_t>(ins.detune), ins.percussion_key, ins.flags,
                    ins.voices[0].feedback_connection, ins.voices[1].feedback_connection});
        for (const auto& v : ins.voices) {
          put_operator(out, v.carrier);  // carrier first
          put_operator(out, v.modulator);
        }
        if (version >= 3) out.insert(out.end(), {0, 40, 0, 80});
      }
    }
  }
  return out;
}

// Slot 36 holds the drum for key 36, but its percussion key makes it sound at note 40; using two
// different numbers shows a reader that confuses them.
TEST(WoplBankTest, EveryVersionLoadsTheBanksRegisterBytesThroughTheDriver) {
  WoplInstrument lead{"Lead", {-12, 7}, 32, 0, 0x02, {kVoiceA, kVoiceB}};
  WoplInstrument drum{"Kick", {0, 0}, 0, 40, 0x00, {kVoiceB, kVoiceA}};
  for (int version : {1, 2, 3}) {
    for (int banks : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << "version " << version << ", " << banks << " banks");
      const Bank bank = read_bank(wopl(version, banks, {{5, lead}}, {{36, drum}}), "t.wopl");
      const Instrument& ins = bank.melodic[5];
      ASSERT_TRUE(ins.present);
      EXPECT_EQ(ins.name, "Lead");
      EXPECT_TRUE(ins.double_voice);
      EXPECT_EQ(ins.detune_cents, 50);  // 32/64 semitone
      EXPECT_EQ(ins.voices[0].note_offset, -12);
      EXPECT_EQ(ins.voices[1].note_offset, 7);
      EXPECT_FALSE(ins.fixed_pitch);
      testing::DriverImage driver;
      // The comparison is with what an OPL2 keeps of the bytes, not with the raw bytes, since the
      // test voices also set OPL3 bits.
      EXPECT_EQ(driver.load(ins.voices[0].timbre, 0), testing::as_opl2_holds(kVoiceA));
      EXPECT_EQ(driver.load(ins.voices[1].timbre, 8), testing::as_opl2_holds(kVoiceB));

      const Instrument& kick = bank.percussion[36];
      ASSERT_TRUE(kick.present);
      EXPECT_TRUE(kick.fixed_pitch);
      EXPECT_EQ(kick.fixed_note, 40);
      // The file carries bytes for a second drum voice too, but without flag 0x02 they must not
      // make it a double voice.
      EXPECT_FALSE(kick.double_voice);
      EXPECT_EQ(driver.load(kick.voices[0].timbre, 4), testing::as_opl2_holds(kVoiceB));

      // Counts over both sets, so that a blank slot taken for an instrument, or one added from
      // bank 1, raises the total above the two that were given.
      int present = 0;
      for (const auto* set : {&bank.melodic, &bank.percussion}) {
        for (const auto& i : *set) present += i.present;
      }
      EXPECT_EQ(present, 2);  // blank slots stay absent
    }
  }
}

TEST(WoplBankTest, WhatTheDriverCannotPlayIsReported) {
  // Flag 0x01 without 0x02: the instrument is reported and reads as a single voice, although both
  // voices are filled in.
  WoplInstrument four_op{"Organ", {0, 0}, 0, 0, 0x01, {kVoiceA, kVoiceB}};
  const Bank bank = read_bank(wopl(3, 1, {{0, four_op}}, {}, 0x03), "t.wopl");
  // An assertion that stops the test, because the next lines index both warnings.
  ASSERT_EQ(bank.warnings.size(), 2u);
  EXPECT_THAT(bank.warnings[0], HasSubstr("deep tremolo or vibrato"));
  EXPECT_THAT(bank.warnings[1], HasSubstr("1 instrument(s) use four chained operators"));
  EXPECT_FALSE(bank.melodic[0].double_voice);
}

TEST(SbiInstrumentTest, EveryProgramPlaysTheInstrumentsRegisterBytes) {
  const OplVoiceRegisters& r = kVoiceA;
  std::vector<uint8_t> sbi = {'S', 'B', 'I', 0x1A};
  sbi.resize(36, 0);
  std::memcpy(sbi.data() + 4, "Brass", 5);
  // The eleven register bytes alternate modulator and carrier for each register, and end with the
  // one shared feedback byte. After 4 bytes of signature and 32 of name they fill bytes 36 to 46.
  sbi.insert(sbi.end(),
             {r.modulator.tremolo_vibrato_sustain_ksr_multiple,
              r.carrier.tremolo_vibrato_sustain_ksr_multiple, r.modulator.key_scale_output_level,
              r.carrier.key_scale_output_level, r.modulator.attack_decay, r.carrier.attack_decay,
              r.modulator.sustain_release, r.carrier.sustain_release, r.modulator.waveform,
              r.carrier.waveform, r.feedback_connection});
  sbi.resize(52, 0);  // the usual file: five more bytes of percussion use and transpose
  // 47 bytes is the shortest file that holds all the registers; the regs.sbi case below, at 46,
  // must fail.
  for (size_t size : {sbi.size(), size_t{47}}) {
    const Bank bank = read_bank(std::span(sbi).first(size), "brass.sbi");
    EXPECT_EQ(bank.melodic[0].name, "Brass");
    EXPECT_TRUE(std::all_of(bank.melodic.begin(), bank.melodic.end(),
                            [&](const Instrument& ins) { return ins.present; }));
    EXPECT_FALSE(bank.percussion[36].present);
    testing::DriverImage driver;
    EXPECT_EQ(driver.load(bank.melodic[77].voices[0].timbre, 2), testing::as_opl2_holds(r));
  }
}

TEST(TimbreFileTest, TheWordsAreTakenAsTheyAre) {
  const Timbre piano = {1, 1, 3,  15, 5, 0, 1, 3, 15, 0, 0, 0, 1, 0,
                        1, 1, 15, 7,  0, 2, 4, 0, 0,  0, 1, 0, 3, 2};
  std::vector<uint8_t> file;
  // Each of the 28 words is written low byte first, giving 56 bytes. The values all fit in one
  // byte, so the high byte is zero.
  for (uint16_t w : piano) file.insert(file.end(), {static_cast<uint8_t>(w), 0});
  const Bank bank = read_bank(file, "piano.tmb");
  EXPECT_EQ(bank.melodic[0].voices[0].timbre, piano);
  EXPECT_EQ(bank.melodic[127].voices[0].timbre, piano);
}

// A small WAD with the given lumps.
std::vector<uint8_t> wad(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& lumps) {
  std::vector<uint8_t> out = {'P', 'W', 'A', 'D'};
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(static_cast<uint32_t>(lumps.size()));
  size_t data_size = 0;
  for (const auto& l : lumps) data_size += l.second.size();
  // The directory follows the lump data, so its offset is the 12-byte header plus all lump sizes.
  // A single 4-byte lump sits at 12, with the directory at 16.
  put32(static_cast<uint32_t>(12 + data_size));
  std::vector<uint32_t> positions;
  for (const auto& l : lumps) {
    positions.push_back(static_cast<uint32_t>(out.size()));
    out.insert(out.end(), l.second.begin(), l.second.end());
  }
  for (size_t i = 0; i < lumps.size(); ++i) {
    put32(positions[i]);
    put32(static_cast<uint32_t>(lumps[i].second.size()));
    // Names are padded with zeros to eight bytes; one of eight letters would have no terminator.
    char name[8] = {};
    std::memcpy(name, lumps[i].first.data(), std::min<size_t>(lumps[i].first.size(), 8));
    out.insert(out.end(), name, name + 8);
  }
  return out;
}

std::vector<uint8_t> op2_bank() {
  // An 8-byte signature, then 175 records of 36 bytes, then 175 names of 32 bytes. The first name
  // therefore starts at 8 + 175 * 36 = 6308.
  std::vector<uint8_t> bank(8 + 175 * 68, 0);
  std::memcpy(bank.data(), "#OPL_II#", 8);
  std::memcpy(bank.data() + 8 + 175 * 36, "Grand", 5);
  return bank;
}

// Also lengthens: regs.sbi grows from 4 bytes to 46, filled with zeros. The argument is a copy, so
// the caller's bytes stay whole.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// A timbre file of zeros except for one word, so that only this word can be out of range. Word 8
// set to 64 puts 64 in byte 16 and 0 in byte 17.
std::vector<uint8_t> timbre_with(size_t word, uint16_t value) {
  std::vector<uint8_t> file(56, 0);
  file[2 * word] = static_cast<uint8_t>(value);
  file[2 * word + 1] = static_cast<uint8_t>(value >> 8);
  return file;
}

class BankFileTest : public testing::TempDirTest {
 protected:
  std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const auto path = dir_ / name;
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // caller reads the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
};

TEST_F(BankFileTest, BadFilesSayWhatIsWrongAndWhere) {
  const WoplInstrument lead{"Lead", {0, 0}, 0, 0, 0, {kVoiceA, kVoiceB}};
  // The cut sizes place the end inside a chosen item. In ins.wopl, 19 + 5 * 62 + 3 ends three
  // bytes into melodic instrument 5; in short.wad, record 8 needs bytes 296 to 331 of a 300-byte
  // lump. The 55 bytes of text.txt are one short of a timbre file.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"short.op2", cut(op2_bank(), 100),
       "short.op2: instrument record 2 is truncated (it needs bytes 80 to 115, the file has 100)"},
      {"nonames.op2", cut(op2_bank(), 8 + 175 * 36 + 10), "the name of instrument 0 is truncated"},
      {"lastname.op2", cut(op2_bank(), op2_bank().size() - 1),
       "the name of instrument 174 is truncated"},
      {"v4.wopl", wopl(4, 1, {}, {}), "v4.wopl: WOPL version 4 is not supported"},
      {"v0.wopl", wopl(0, 1, {}, {}), "WOPL version 0 is not supported"},
      {"head.wopl", cut(wopl(3, 1, {}, {}), 15), "the WOPL header is truncated"},
      {"names.wopl", cut(wopl(2, 1, {}, {}), 40), "the WOPL bank names is truncated"},
      {"ins.wopl", cut(wopl(1, 1, {{0, lead}}, {}), 19 + 5 * 62 + 3),
       "melodic instrument 5 of bank 0 is truncated"},
      {"drums.wopl", cut(wopl(3, 2, {}, {}), 19 + 4 * 34 + 2 * 128 * 66 + 2 * 66 + 30),
       "percussion instrument 2 of bank 0 is truncated"},
      {"short.sbi", {'S', 'B', 'I', 0x1A, 'x'}, "short.sbi: the SBI instrument name is truncated"},
      {"regs.sbi", cut(std::vector<uint8_t>{'S', 'B', 'I', 0x1A}, 46),
       "the SBI register bytes is truncated"},
      {"level.tmb", timbre_with(8, 64),
       "level.tmb: word 8 (output level of the first slot) is 64; the driver takes 0 to 63"},
      {"wave.tmb", timbre_with(27, 4), "word 27 (wave select of the second slot) is 4"},
      {"conn.tmb", timbre_with(25, 2), "word 25 (connection of the second slot) is 2"},
      {"text.txt", std::vector<uint8_t>(55, 'a'),
       "text.txt: not an instrument bank (expected an OPL2 General MIDI bank"},
      {"empty.bin", {}, "empty.bin: not an instrument bank"},
      {"music.wad", wad({{"D_E1M1", {'M', 'T', 'h', 'd'}}}),
       "music.wad: the WAD has no GENMIDI lump"},
      {"bad.wad", cut(wad({{"GENMIDI", op2_bank()}}), 2000),
       "bad.wad': the lump directory runs past the end of the file"},
      {"short.wad", wad({{"GENMIDI", cut(op2_bank(), 300)}}),
       "short.wad:GENMIDI: instrument record 8 is truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = write(c.name, c.bytes);
    try {
      read_bank(path);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "read without error";
    } catch (const BankError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
      EXPECT_THAT(e.what(), HasSubstr(c.name));
    }
    // From memory, the same error (the file name given as the source).
    EXPECT_THROW(read_bank(c.bytes, path.string()), BankError);
  }
}

TEST_F(BankFileTest, AMissingFileOrADirectoryIsABankError) {
  // Only the directory is created; none.op2 must stay absent for the first case.
  std::filesystem::create_directory(dir_ / "banks");
  const struct {
    std::filesystem::path path;
    const char* message;
  } cases[] = {{dir_ / "none.op2", "cannot open the bank"},
               {dir_ / "banks", "is a directory, not a file"}};
  for (const auto& c : cases) {
    try {
      read_bank(c.path);
      ADD_FAILURE() << c.path << " read without error";
    } catch (const BankError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
      EXPECT_THAT(e.what(), HasSubstr(c.path.filename().string()));
    }
  }
}

TEST_F(BankFileTest, AWadsGenmidiLumpIsFoundAmongOthers) {
  const auto path =
      write("game.wad",
            wad({{"D_E1M1", {'M', 'T', 'h', 'd'}}, {"GENMIDI", op2_bank()}, {"DEMO1", {1, 2, 3}}}));
  // In game.wad the lump starts at 16, after the 4 bytes of D_E1M1, and in m.wad at 12, so its
  // place has to come from the directory. One is read from disk, the other from memory.
  for (const Bank& bank : {read_bank(path), read_bank(wad({{"GENMIDI", op2_bank()}}), "m.wad")}) {
    EXPECT_EQ(bank.melodic[0].name, "Grand");
    EXPECT_THAT(bank.source, HasSubstr(":GENMIDI"));
  }
}

}  // namespace
}  // namespace fmres::gm
