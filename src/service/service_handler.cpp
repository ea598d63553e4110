// The service interrupt 0x65: register handling, the function table and the mute switch.
#include <array>

#include "platform/interface/stack.h"
#include "service/resident_driver.h"

namespace fmres::service {

namespace {

enum Function : uint8_t {
  kResetCard = 0,
  kInstallTimer = 1,
  kPlayFile = 2,
  kQueryPlaying = 3,
  kStopPlaying = 4,
  kRemoveTimer = 5,
  kSetResultAddress = 6,
  kSetMode = 7,
  kWaveSelect = 8,
  kPitchBendRange = 9,
  kGlobalParameters = 10,
  kLoadTimbre = 11,
  kVoiceVolume = 12,
  kVoicePitchBend = 13,
  kNoteOn = 14,
  kNoteOff = 15,
  kToggleMute = 16,
  kLooping = 17,
};
static_assert(kLooping == kLastFunction);

// Voices are 1-based at the interface; 0 becomes 65535, which no driver operation accepts.
constexpr uint16_t driver_voice(uint16_t interfaceVoice) {
  return static_cast<uint16_t>(interfaceVoice - 1);
}

constexpr uint8_t low_byte(int v) {
  return static_cast<uint8_t>(v & 0xFF);
}

}  // namespace

void ResidentDriver::push(uint16_t value) {
  platform::push_word(pc_, value);
}

uint16_t ResidentDriver::pop() {
  return platform::pop_word(pc_);
}

void ResidentDriver::handle() {
  // Save what the handler uses on the caller's stack, as a compiled interrupt routine does, and
  // switch DS to the driver's data. The stack stays the caller's.
  {
    const platform::Registers saved = pc_.cpu();
    for (const uint16_t r : {saved.ax, saved.bx, saved.cx, saved.dx, saved.si, saved.di, saved.bp,
                             saved.ds, saved.es}) {
      push(r);
    }
  }
  pc_.cpu().ds = data_segment_;

  // Every call records its registers, also one with an unknown function number.
  const platform::Registers& args = pc_.cpu();
  selezione_ = args.ah();
  Segm_ = args.bx;
  Ofst_ = args.dx;
  Info_ = args.cx;
  if (selezione_ <= kLastFunction) {
    dispatch();
  }

  platform::Registers& regs = pc_.cpu();
  regs.es = pop();
  regs.ds = pop();
  regs.bp = pop();
  regs.di = pop();
  regs.si = pop();
  regs.dx = pop();
  regs.cx = pop();
  regs.bx = pop();
  regs.ax = pop();
  // The machine's IRET restores CS, IP and the caller's flags.
}

void ResidentDriver::write_result(uint8_t value) {
  if (risultato_.is_null()) {
    return;
  }
  pc_.poke(risultato_, value);
}

void ResidentDriver::load_timbre() {
  const platform::FarPtr staging = timbro();
  pc_.copy(staging, {Segm_, Ofst_}, layout::kTimbroBytes);
  std::array<uint16_t, layout::kTimbroWords> words{};
  for (uint16_t i = 0; i < layout::kTimbroWords; ++i) {
    const platform::FarPtr word = staging.offset_by(2 * i);
    words[i] = static_cast<uint16_t>(pc_.peek(word) | (pc_.peek(word.offset_by(1)) << 8));
  }
  fmcard_.SetVoiceTimbre(driver_voice(Info_), words.data());
}

void ResidentDriver::dispatch() {
  switch (selezione_) {
    case kResetCard:
      write_result(low_byte(fmcard_.SoundColdInit(kCardIoBase)));
      break;
    case kInstallTimer:
      midi_.Midi_Init();
      break;
    case kPlayFile:
      midi_.buffer = {Segm_, Ofst_};
      static_cast<void>(midi_.Midi_Play(midi_.buffer));
      break;
    case kQueryPlaying:
      write_result(static_cast<uint8_t>(midi_.musRunning()));
      break;
    case kStopPlaying:
      midi_.Stop_Melo();
      break;
    case kRemoveTimer:
      midi_.Midi_End();
      break;
    case kSetResultAddress:
      risultato_ = {Segm_, Ofst_};
      break;
    case kSetMode:
      fmcard_.SetMode(static_cast<int16_t>(Ofst_));
      break;
    case kWaveSelect:
      fmcard_.SetWaveSel(static_cast<int16_t>(Ofst_));
      break;
    case kPitchBendRange:
      fmcard_.SetPitchRange(Ofst_);
      break;
    case kGlobalParameters:
      fmcard_.SetGParam(static_cast<int16_t>(Segm_), static_cast<int16_t>(Info_),
                        static_cast<int16_t>(Ofst_));
      break;
    case kLoadTimbre:
      load_timbre();
      break;
    case kVoiceVolume:
      fmcard_.SetVoiceVolume(driver_voice(Segm_), Ofst_);
      break;
    case kVoicePitchBend:
      fmcard_.SetVoicePitch(driver_voice(Segm_), Ofst_);
      break;
    case kNoteOn:
      fmcard_.NoteOn(driver_voice(Segm_), static_cast<int16_t>(Ofst_));
      break;
    case kNoteOff:
      fmcard_.NoteOff(driver_voice(Segm_));
      break;
    case kToggleMute:
      Volume_OnOff(volume_flag_ == 0 ? 1 : 0);
      break;
    case kLooping:
      midi_.ciclico = Segm_;
      break;
    default:
      break;
  }
}

void ResidentDriver::Volume_OnOff(int16_t flag) {
  if (flag != volume_flag_) {
    const int16_t* recorded = midi_.current_vol();
    for (uint16_t voice = 0; voice < sequencer::kSequencerVoices; ++voice) {
      if (flag == 0) {
        fmcard_.SetVoiceVolume(voice, 0);
        fmcard_.NoteOff(voice);
      } else {
        fmcard_.SetVoiceVolume(voice, static_cast<uint16_t>(recorded[voice]));
      }
    }
  }
  volume_flag_ = flag;
}

}  // namespace fmres::service
