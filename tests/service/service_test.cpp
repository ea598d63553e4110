/*
 * Exercises the resident driver from a client's side: registers are loaded, INT 65h is raised, and
 * the effect is read from the driver's state, the emulated OPL registers or a result byte in
 * client memory. Each test boots its own Machine, because the mute switch, looping word, result
 * address and timer hook persist between calls. Order matters in the calls: the result address
 * must be registered before an answer can be seen, the card reset before notes reach the chip, and
 * the timer installed before a song will start. Voices are numbered from 1 at the interface and
 * from 0 inside the driver.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "host/boot.h"
#include "platform/pc.h"
#include "service/resident_driver.h"
#include "service_api/service_calls.h"

namespace fmres::service {
namespace {

using platform::FarPtr;
using platform::Registers;

// Client data lives at segment 0x3000 and above, well clear of the driver and the client image.
constexpr FarPtr kResultByte{0x3000, 0x0000};
// Lies 256 bytes past the result byte, so an answer written there cannot disturb a timbre or song
// placed here.
constexpr FarPtr kClientData{0x3000, 0x0100};

// A powered-on PC with the driver resident and a small client loaded above it.
class Machine {
 public:
  explicit Machine(platform::PcSettings settings = {})
      : booted_(host::boot_with_driver(settings)), pc_(booted_.pc.get()) {
    // The client is loaded only after the driver is resident, so it gets memory above the driver's
    // block.
    platform::ProgramImage client;
    client.code_bytes = 256;
    client.initialised_data.assign(16, 0);
    client.stack_bytes = 4096;
    client_ = pc_->load_client(client);
  }

  platform::Pc& pc() { return *pc_; }
  ResidentDriver& driver() { return *booted_.driver; }
  const platform::ProgramLayout& resident() const { return booted_.resident; }
  // The first paragraph past the driver's resident block.
  uint16_t resident_end() const { return booted_.resident_end; }

  // INT 65h with the client's registers, AH/BX/CX/DX as given; returns the registers after it.
  Registers call(ServiceFunction function, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    return call_ah(function_number(function), bx, cx, dx);
  }
  // The same with any AH, also one that names no function.
  Registers call_ah(uint8_t ah, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    // This refers to the live registers: AL and those not set here keep whatever the previous call
    // or test left in them. The return value is a copy taken after the interrupt.
    Registers& regs = pc_->registers();
    regs.set_ah(ah);
    regs.bx = bx;
    regs.cx = cx;
    regs.dx = dx;
    pc_->software_interrupt(kServiceInterrupt);
    return pc_->registers();
  }
  // Functions 6 and 0: result byte registered, card reset.
  void reset_card() {
    // The address goes first because the reset writes its board-test answer through it. BX holds
    // the segment and DX the offset.
    call(ServiceFunction::kSetResultAddress, kResultByte.seg, 0, kResultByte.off);
    call(ServiceFunction::kResetCard);
  }
  uint64_t opl_writes() const { return pc_->counters().opl_writes; }
  uint8_t peek(FarPtr at) { return pc_->peek(at); }

 private:
  // Must stay declared before pc_: members are initialised in declaration order, and pc_ is taken
  // from this one.
  host::BootedPc booted_;
  platform::Pc* pc_;  // booted_'s
  platform::ProgramLayout client_{};
};

TEST(ResidentDriverTest, MainHooksTheServiceInterruptAndKeepsItsMemory) {
  Machine m;
  const platform::ProgramLayout& at = m.resident();
  EXPECT_EQ(m.pc().get_vector(kServiceInterrupt),
            (FarPtr{at.code_segment, layout::kServiceHandlerOffset}));
  // PSP up to the paragraph of the stack pointer in main, plus 50 paragraphs.
  EXPECT_EQ(m.resident_end(), at.data_segment + at.stack_top / 16 + 50);
  EXPECT_EQ(m.driver().data_segment(), at.data_segment);
  for (uint16_t off = 0; off < layout::kTimerStackBytes; ++off) {
    ASSERT_EQ(m.peek({at.data_segment, off}), 0x53) << off;
  }
  EXPECT_EQ(m.driver().volume_enabled(), 1);
  EXPECT_TRUE(m.driver().result_address().is_null());
  EXPECT_EQ(m.opl_writes(), 0u);  // the card is untouched until a client calls
}

TEST(ResidentDriverTest, EveryFunctionGivesBackAllRegistersAndFlags) {
  Machine m;
  m.reset_card();
  // The second round sets carry, zero and overflow (0x0800), so a handler that forced these flags
  // either way would be caught in one of the rounds.
  for (const uint16_t extraFlags :
       {uint16_t{0}, uint16_t{platform::kFlagCarry | platform::kFlagZero | 0x0800}}) {
    // One machine serves the whole sweep, so the effects of earlier functions pile up: after
    // function 6, for example, answers go to kClientData instead of kResultByte.
    for (int ah = 0; ah <= 255; ++ah) {
      Registers& regs = m.pc().registers();
      regs.ax = static_cast<uint16_t>(ah << 8 | 0x5A);
      // BX:DX names client memory, so functions 2, 6 and 11 stay inside it.
      regs.bx = kClientData.seg;
      regs.cx = 0x0002;
      regs.dx = kClientData.off;
      regs.si = 0x1357;
      regs.di = 0x2468;
      regs.bp = 0x7FFE;
      regs.es = 0x4321;
      regs.flags =
          static_cast<uint16_t>(platform::kFlagsFixed | platform::kFlagInterrupt | extraFlags);
      // A copy, taken after the set-up, since regs itself changes with the machine. As no register
      // may come back altered, a function can answer only through memory.
      const Registers before = regs;
      m.pc().software_interrupt(kServiceInterrupt);
      EXPECT_EQ(m.pc().registers(), before) << "AH=" << ah;
      // The driver works from its own saved copy of the arguments, which must match what the
      // client passed even for a number that names no function.
      EXPECT_EQ(m.driver().call_function(), ah);
      EXPECT_EQ(m.driver().call_bx(), kClientData.seg);
      EXPECT_EQ(m.driver().call_cx(), 2);
      EXPECT_EQ(m.driver().call_dx(), kClientData.off);
    }
  }
}

TEST(ResidentDriverTest, UnknownFunctionsDoNothing) {
  Machine m;
  m.reset_card();
  // 0xAA is neither of the answers 0 and 1, so a write of either would show.
  m.pc().poke(kResultByte, 0xAA);
  const uint64_t writes = m.opl_writes();
  for (const int ah : {18, 19, 100, 255}) {
    // BX 1 and DX 60 would be a valid voice and pitch for note-on, so a number wrongly sent to
    // that function would write to the chip.
    m.call_ah(static_cast<uint8_t>(ah), 1, 1, 60);
  }
  EXPECT_EQ(m.opl_writes(), writes);
  EXPECT_EQ(m.peek(kResultByte), 0xAA);
}

TEST(ResidentDriverTest, BoardTestFindsTheEmulatedChip) {
  Machine m;
  m.pc().poke(kResultByte, 0xAA);
  m.reset_card();
  EXPECT_EQ(m.peek(kResultByte), 1);
  EXPECT_EQ(m.pc().opl().register_value(0x04), 0x06);
  // Bit 0x20 of register 1 enables waveform selection on the OPL2.
  EXPECT_EQ(m.pc().opl().register_value(0x01), 0x20);
  // The chip needs a pause after each register write; a count of 0 means no access came too early.
  EXPECT_EQ(m.pc().counters().opl_settling_violations, 0u);
  m.call(ServiceFunction::kQueryPlaying);
  EXPECT_EQ(m.peek(kResultByte), 0);  // nothing plays
}

TEST(ResidentDriverTest, ResetWithoutACardAnswersZeroAndResetsAllTheSame) {
  Machine m(platform::PcSettings{.opl_present = false});
  m.pc().poke(kResultByte, 0xAA);
  m.reset_card();
  EXPECT_EQ(m.peek(kResultByte), 0);
  // A failed board test does not cut the reset short: the driver's state still gets its defaults,
  // nine melodic voices and a bend range of one semitone.
  EXPECT_TRUE(m.driver().fm().cold_reset_done());
  EXPECT_EQ(m.driver().fm().state().voice_count, 9);
  EXPECT_EQ(m.driver().fm().state().pitch_bend_range, 1);
}

TEST(ResidentDriverTest, NoResultAddressMeansNothingIsWritten) {
  for (const bool registerNull : {false, true}) {
    Machine m;
    if (registerNull)
      m.call(ServiceFunction::kSetResultAddress, 0, 0, 0);  // 0000:0000 counts as none
    std::vector<uint8_t> vectors;
    // The interrupt vector table fills the first 1024 bytes, 256 vectors of 4 bytes. An answer
    // written through a null address would land in vector 0.
    for (uint16_t off = 0; off < 1024; ++off) vectors.push_back(m.peek({0, off}));
    m.call(ServiceFunction::kResetCard);
    m.call(ServiceFunction::kQueryPlaying);
    for (uint16_t off = 0; off < 1024; ++off) {
      ASSERT_EQ(m.peek({0, off}), vectors[off]) << "offset " << off;
    }
    EXPECT_TRUE(m.driver().fm().cold_reset_done());  // function 0 still reset the card
  }
}

TEST(ResidentDriverTest, VoiceZeroAtTheInterfaceReachesNoVoice) {
  Machine m;
  m.reset_card();
  const fm::FmState before = m.driver().fm().state();
  // Plain auto makes a copy, so the later comparison is against the rows as they were before the
  // calls.
  const auto rows = m.driver().fm().slot_parameters().parameters();
  const uint64_t writes = m.opl_writes();
  m.call(ServiceFunction::kVoiceVolume, 0, 0, 10);         // volume
  m.call(ServiceFunction::kVoicePitchBend, 0, 0, 0x3000);  // pitch bend
  m.call(ServiceFunction::kNoteOn, 0, 0, 60);              // note on
  m.call(ServiceFunction::kNoteOff, 0, 0, 0);              // note off
  m.call(ServiceFunction::kLoadTimbre, kClientData.seg, 0,
         kClientData.off);  // timbre for voice "0"
  EXPECT_EQ(m.opl_writes(), writes);
  EXPECT_EQ(m.driver().fm().state().voice_key_on, before.voice_key_on);
  EXPECT_EQ(m.driver().fm().state().voice_volume, before.voice_volume);
  EXPECT_EQ(m.driver().fm().slot_parameters().parameters(), rows);
}

TEST(ResidentDriverTest, TimbreIsCopiedIntoTimbroThenLoaded) {
  // Voice 0 shows that the two steps are separate: the array is still copied to the staging area,
  // but no slot takes it.
  for (const uint16_t voice : {uint16_t{0}, uint16_t{1}}) {
    Machine m;
    m.reset_card();
    std::array<uint8_t, 56> bytes{};
    for (uint16_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<uint8_t>(0x11 + i);
      m.pc().poke(kClientData.offset_by(i), bytes[i]);
    }
    m.pc().poke(kClientData.offset_by(56), 0xEE);  // one past the array: never copied
    const auto rows = m.driver().fm().slot_parameters().parameters();
    m.call(ServiceFunction::kLoadTimbre, kClientData.seg, voice, kClientData.off);
    const FarPtr timbre_staging = m.driver().timbre_staging();
    for (uint16_t i = 0; i < bytes.size(); ++i) {
      ASSERT_EQ(m.peek(timbre_staging.offset_by(i)), bytes[i])
          << "voice " << voice << " byte " << i;
    }
    EXPECT_EQ(m.peek(timbre_staging.offset_by(56)), 0);
    const auto& now = m.driver().fm().slot_parameters().parameters();
    if (voice == 0) {
      EXPECT_EQ(now, rows);
      continue;
    }
    // Voice 1 is driver voice 0: slots 0 and 3, from the low bytes of words 0-12 and 13-25.
    for (int p = 0; p < 13; ++p) {
      // Only the low byte of each word counts. For p = 1, slot 0 takes bytes[2] = 0x13 and slot 3
      // takes bytes[28] = 0x2D; the non-zero high bytes between them are ignored.
      EXPECT_EQ(now[0][p], bytes[2 * p]) << p;
      EXPECT_EQ(now[3][p], bytes[2 * (13 + p)]) << p;
    }
    // Words 26 and 27 hold the waveforms, cut to two bits: 0x45 & 3 = 1 for slot 0 and 0x47 & 3 =
    // 3 for slot 3.
    EXPECT_EQ(now[0][13], bytes[52] & 3);
    EXPECT_EQ(now[3][13], bytes[54] & 3);
  }
}

TEST(ResidentDriverTest, LoopingStoresTheWholeWord) {
  Machine m;
  // None of the non-zero values may be reduced to 1, and the closing 0 shows that looping can be
  // switched off again.
  for (const uint16_t bx : {uint16_t{2}, uint16_t{0x1234}, uint16_t{0xFFFF}, uint16_t{0}}) {
    m.call(ServiceFunction::kLooping, bx);
    EXPECT_EQ(m.driver().midi().looping(), bx);
  }
}

TEST(ResidentDriverTest, MuteTwiceBeforeAnySongLeavesEveryVoiceSilent) {
  Machine m;
  m.reset_card();
  m.call(ServiceFunction::kNoteOn, 1, 0, 60);  // a note on voice 0 is released by the mute
  m.call(ServiceFunction::kToggleMute);
  EXPECT_EQ(m.driver().volume_enabled(), 0);
  EXPECT_EQ(m.driver().fm().state().voice_key_on[0], 0);
  m.call(ServiceFunction::kToggleMute);
  EXPECT_EQ(m.driver().volume_enabled(), 1);
  const fm::FmState& st = m.driver().fm().state();
  for (int v = 0; v < fm::kMelodicVoices; ++v) {
    // Unmuting restores the volumes recorded by the sequencer. No song has played, so those are 0,
    // and they replace the 127 that the reset gave each voice.
    EXPECT_EQ(st.voice_volume[v], 0) << "voice " << v;
  }
  EXPECT_EQ(st.voice_key_on[0], 0);  // released notes are not started again
}

TEST(ResidentDriverTest, ResetLeavesTheMuteSwitchAlone) {
  Machine m;
  m.call(ServiceFunction::kToggleMute);  // before function 0 the switch still flips, with no chip
                                         // write
  EXPECT_EQ(m.driver().volume_enabled(), 0);
  EXPECT_EQ(m.opl_writes(), 0u);
  m.reset_card();
  EXPECT_EQ(m.driver().volume_enabled(), 0);
  for (int v = 0; v < fm::kMelodicVoices; ++v) {
    // The reset sets full volume even while the switch says muted; it does not apply the mute to
    // the voices.
    EXPECT_EQ(m.driver().fm().state().voice_volume[v], 127);
  }
}

TEST(ResidentDriverTest, DriverFunctionsReachTheChip) {
  Machine m;
  m.reset_card();
  m.call(ServiceFunction::kPitchBendRange, 0, 0, 2);  // pitch-bend range 2
  m.call(ServiceFunction::kNoteOn, 5, 0, 60);         // middle C on voice 4
  m.call(ServiceFunction::kVoicePitchBend, 5, 0, 0);  // full bend down: note 46
  EXPECT_EQ(m.pc().opl().register_value(0xA4), 0x67);
  // 0x2E is key-on (0x20), block 3 (0x0C) and the top F-number bits (2). With 0x67 the F-number is
  // 0x267 = 615, about 233 Hz, two semitones below middle C. Note-off clears just the 0x20,
  // leaving 0x0E.
  EXPECT_EQ(m.pc().opl().register_value(0xB4), 0x2E);
  m.call(ServiceFunction::kNoteOff, 5);
  EXPECT_EQ(m.pc().opl().register_value(0xB4), 0x0E);
  m.call(ServiceFunction::kSetMode, 0, 0, 1);  // percussive mode
  m.call(ServiceFunction::kNoteOn, 7, 0, 60);  // bass drum
  // Interface voice 7 is driver voice 6, the bass drum in this mode: 0x20 for rhythm mode plus
  // 0x10 for the drum's key.
  EXPECT_EQ(m.pc().opl().register_value(0xBD), 0x30);
  m.call(ServiceFunction::kGlobalParameters, 1, 1, 1);
  // Deep tremolo (0x80) and deep vibrato (0x40) join the 0x30 already set, so changing them must
  // not drop the rhythm bits. Note select goes to register 8 as 0x40.
  EXPECT_EQ(m.pc().opl().register_value(0xBD), 0xF0);
  EXPECT_EQ(m.pc().opl().register_value(0x08), 0x40);
  m.call(ServiceFunction::kWaveSelect, 0, 0, 0);
  EXPECT_EQ(m.pc().opl().register_value(0x01), 0x00);
  m.call(ServiceFunction::kVoiceVolume, 2, 0, 300);  // volume clamped to 127
  EXPECT_EQ(m.driver().fm().state().voice_volume[1], 127);
  EXPECT_EQ(m.pc().counters().opl_settling_violations, 0u);
}

// One track: middle C on channel 0 at time 0, released a quarter note later.
constexpr std::array<uint8_t, 34> kOneNoteSong = {
    'M',  'T',  'h',  'd',  0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x60, 'M',  'T',  'r',  'k',  0x00, 0x00, 0x00, 0x0C, 0x00, 0x90,
    0x3C, 0x64, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};

// The call that plays a song passes only its address, so these 34 bytes (14 of header, 8 of chunk
// header, 12 of events) must be in client memory beforehand.
void write_song(Machine& m, FarPtr at) {
  for (uint16_t i = 0; i < kOneNoteSong.size(); ++i) m.pc().poke(at.offset_by(i), kOneNoteSong[i]);
}

TEST(ResidentDriverTest, PlaybackFunctionsStartQueryAndStopASong) {
  Machine m;
  m.reset_card();
  write_song(m, kClientData);
  m.call(ServiceFunction::kPlayFile, kClientData.seg, 0,
         kClientData.off);  // before function 1: nothing starts
  // The address is stored even though the song is refused.
  EXPECT_EQ(m.driver().midi().song(), kClientData);
  m.call(ServiceFunction::kQueryPlaying);
  EXPECT_EQ(m.peek(kResultByte), 0);

  m.call(ServiceFunction::kInstallTimer);
  m.call(ServiceFunction::kPlayFile, kClientData.seg, 0, kClientData.off);
  m.call(ServiceFunction::kQueryPlaying);
  EXPECT_EQ(m.peek(kResultByte), 1);
  EXPECT_EQ(m.driver().fm().state().voice_key_on[0], 0x20);  // the first pass ran in the call
  m.call(ServiceFunction::kStopPlaying);
  m.call(ServiceFunction::kQueryPlaying);
  EXPECT_EQ(m.peek(kResultByte), 0);
  m.call(ServiceFunction::kRemoveTimer);
}

TEST(ResidentDriverTest, UnmuteRestoresTheVolumesTheSequencerRecorded) {
  Machine m;
  m.reset_card();
  write_song(m, kClientData);
  m.call(ServiceFunction::kInstallTimer);
  m.call(ServiceFunction::kPlayFile, kClientData.seg, 0, kClientData.off);
  const int16_t recorded = m.driver().midi().recorded_volumes()[0];
  // With a recorded volume of 0, the check after unmuting could not tell a restored volume from a
  // voice left muted.
  ASSERT_GT(recorded, 0);
  m.call(ServiceFunction::kToggleMute);
  EXPECT_EQ(m.driver().fm().state().voice_volume[0], 0);
  EXPECT_EQ(m.driver().fm().state().voice_key_on[0], 0);
  m.call(ServiceFunction::kVoiceVolume, 1, 0,
         5);  // a client's own volume is not what unmuting restores
  m.call(ServiceFunction::kToggleMute);
  EXPECT_EQ(m.driver().fm().state().voice_volume[0], recorded);
  EXPECT_EQ(m.driver().fm().state().voice_key_on[0], 0);  // released notes stay released
  m.call(ServiceFunction::kStopPlaying);
  m.call(ServiceFunction::kRemoveTimer);
}

}  // namespace
}  // namespace fmres::service
