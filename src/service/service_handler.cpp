// The service interrupt 0x65: register handling, the function table and the mute switch.
#include <array>

#include "platform/interface/stack.h"
#include "service/resident_driver.h"

namespace fmres::service {

namespace {

static_assert(function_number(ServiceFunction::kLooping) == kLastFunction);

// Voices are 1-based at the interface; 0 becomes 65535, which no driver operation accepts.
constexpr uint16_t driver_voice(uint16_t interface_voice) {
  return static_cast<uint16_t>(interface_voice - 1);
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

void ResidentDriver::handle_service_call() {
  // Save what the handler uses on the caller's stack, as a compiled interrupt routine does, and
  // switch DS to the driver's data. The stack stays the caller's.
  {
    const platform::Registers saved = pc_.registers();
    for (const uint16_t r : {saved.ax, saved.bx, saved.cx, saved.dx, saved.si, saved.di, saved.bp,
                             saved.ds, saved.es}) {
      push(r);
    }
  }
  pc_.registers().ds = data_segment_;

  // Every call records its registers, also one with an unknown function number.
  const platform::Registers& args = pc_.registers();
  call_function_ = args.ah();
  call_bx_ = args.bx;
  call_dx_ = args.dx;
  call_cx_ = args.cx;
  if (call_function_ <= kLastFunction) {
    dispatch();
  }

  platform::Registers& regs = pc_.registers();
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
  if (result_address_.is_null()) {
    return;
  }
  pc_.poke(result_address_, value);
}

void ResidentDriver::load_timbre() {
  const platform::FarPtr staging = timbre_staging();
  pc_.copy(staging, {call_bx_, call_dx_}, layout::kTimbreBytes);
  std::array<uint16_t, layout::kTimbreWords> words{};
  for (uint16_t i = 0; i < layout::kTimbreWords; ++i) {
    const platform::FarPtr word = staging.offset_by(2 * i);
    words[i] = static_cast<uint16_t>(pc_.peek(word) | (pc_.peek(word.offset_by(1)) << 8));
  }
  fm_.set_voice_timbre(driver_voice(call_cx_), words.data());
}

void ResidentDriver::dispatch() {
  // The registers by use (service_api/service_calls.h): BX:DX a far address, BX a voice or a
  // switch, DX the value; function 11 names its voice in CX.
  const platform::FarPtr address{call_bx_, call_dx_};
  const uint16_t voice = driver_voice(call_bx_);
  const uint16_t value = call_dx_;
  using enum ServiceFunction;
  switch (static_cast<ServiceFunction>(call_function_)) {
    case kResetCard:
      write_result(low_byte(fm_.cold_reset(kCardIoBase)));
      break;
    case kInstallTimer:
      sequencer_.install_timer();
      break;
    case kPlayFile:
      sequencer_.set_song(address);
      static_cast<void>(sequencer_.play(sequencer_.song()));
      break;
    case kQueryPlaying:
      write_result(static_cast<uint8_t>(sequencer_.playing()));
      break;
    case kStopPlaying:
      sequencer_.stop();
      break;
    case kRemoveTimer:
      sequencer_.remove_timer();
      break;
    case kSetResultAddress:
      result_address_ = address;
      break;
    case kSetMode:
      fm_.set_mode(static_cast<int16_t>(value));
      break;
    case kWaveSelect:
      fm_.set_wave_select(static_cast<int16_t>(value));
      break;
    case kPitchBendRange:
      fm_.set_pitch_bend_range(value);
      break;
    case kGlobalParameters:
      fm_.set_global_parameters(static_cast<int16_t>(call_bx_), static_cast<int16_t>(call_cx_),
                                static_cast<int16_t>(value));
      break;
    case kLoadTimbre:
      load_timbre();
      break;
    case kVoiceVolume:
      fm_.set_voice_volume(voice, value);
      break;
    case kVoicePitchBend:
      fm_.set_voice_pitch_bend(voice, value);
      break;
    case kNoteOn:
      fm_.note_on(voice, static_cast<int16_t>(value));
      break;
    case kNoteOff:
      fm_.note_off(voice);
      break;
    case kToggleMute:
      set_volume_enabled(volume_enabled_ == 0 ? 1 : 0);
      break;
    case kLooping:
      sequencer_.set_looping(call_bx_);
      break;
    default:
      break;
  }
}

void ResidentDriver::set_volume_enabled(int16_t enabled) {
  if (enabled != volume_enabled_) {
    const int16_t* recorded = sequencer_.recorded_volumes();
    for (uint16_t voice = 0; voice < limits::kSequencerVoices; ++voice) {
      if (enabled == 0) {
        fm_.set_voice_volume(voice, 0);
        fm_.note_off(voice);
      } else {
        fm_.set_voice_volume(voice, static_cast<uint16_t>(recorded[voice]));
      }
    }
  }
  volume_enabled_ = enabled;
}

}  // namespace fmres::service
