// The FM driver: the operations the service interrupt and the sequencer call (FmDriver), and
// the voice layer that performs them on one card (FmCard): voices, modes, drums, volumes, bends,
// timbres and the reset.
//
// Until the first cold initialisation the chip's I/O base is unknown, so every operation that
// would write a chip register does nothing at all, its state included; set_pitch_bend_range, which
// writes no register, acts as usual.
#pragma once

#include <cstdint>

#include "fm/chip_port.h"
#include "fm/fm_state.h"
#include "fm/note_frequency.h"
#include "fm/slot_parameters.h"
#include "fm/voice_slots.h"
#include "service_api/driver_limits.h"

namespace fmres::fm {

// Public operations of the FM driver. Voice numbers are 0-based and unsigned: numbers beyond the
// current mode (and "negative" ones) are ignored.
class FmDriver {
 public:
  virtual ~FmDriver() = default;
  // Names the chip's I/O base, tests the board (1: a chip answered) and resets everything.
  virtual int16_t cold_reset(uint16_t io_base) = 0;
  virtual void warm_reset() = 0;
  virtual void set_mode(int16_t percussive) = 0;
  virtual void set_wave_select(int16_t enabled) = 0;
  virtual void set_pitch_bend_range(uint16_t semitones) = 0;
  virtual void set_global_parameters(int16_t deep_tremolo, int16_t deep_vibrato,
                                     int16_t note_select) = 0;
  // timbre: limits::kTimbreWords words.
  virtual void set_voice_timbre(uint16_t voice, const uint16_t* timbre) = 0;
  virtual void set_voice_volume(uint16_t voice, uint16_t volume) = 0;
  virtual void set_voice_pitch_bend(uint16_t voice, uint16_t pitch_bend) = 0;
  virtual void note_on(uint16_t voice, int16_t midi_note) = 0;
  virtual void note_off(uint16_t voice) = 0;
};

class FmCard final : public FmDriver {
 public:
  explicit FmCard(ChipPort& chip);
  FmCard(const FmCard&) = delete;
  FmCard& operator=(const FmCard&) = delete;

  int16_t cold_reset(uint16_t io_base) override;
  void warm_reset() override;
  void set_mode(int16_t percussive) override;
  void set_wave_select(int16_t enabled) override;
  void set_pitch_bend_range(uint16_t semitones) override;
  void set_global_parameters(int16_t deep_tremolo, int16_t deep_vibrato,
                             int16_t note_select) override;
  void set_voice_timbre(uint16_t voice, const uint16_t* timbre) override;
  void set_voice_volume(uint16_t voice, uint16_t volume) override;
  void set_voice_pitch_bend(uint16_t voice, uint16_t pitch_bend) override;
  void note_on(uint16_t voice, int16_t midi_note) override;
  void note_off(uint16_t voice) override;

  // One operator parameter of one slot (see SlotParameters::set_slot_parameter). Not offered to
  // clients.
  void set_slot_parameter(int16_t slot, int16_t parameter, int16_t value);

  // Read access for tests and tools.
  const FmState& state() const { return state_; }
  const SlotParameters& slot_parameters() const { return slots_; }
  const NoteFrequency& note_frequency() const { return frequency_; }
  bool cold_reset_done() const { return cold_reset_done_; }

 private:
  // A voice that plays notes (as opposed to a drum) in the current mode.
  bool is_melodic_voice(uint16_t voice) const;
  // A drum voice (6-10) in percussive mode.
  bool is_drum_voice(uint16_t voice) const;
  // Rewrites the frequency registers of channel `voice` (0-8) from its note, bend and key.
  void update_frequency(uint16_t voice);
  // The voice's slots in the current mode; voice must be below voice_count.
  SlotPair voice_slots(uint16_t voice) const;

  ChipPort& chip_;
  FmState state_;
  SlotParameters slots_;
  NoteFrequency frequency_;
  bool cold_reset_done_ = false;
};

}  // namespace fmres::fm
