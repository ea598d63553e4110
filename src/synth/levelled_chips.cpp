#include "synth/levelled_chips.h"

#include <adplug/emuopl.h>
#include <adplug/kemuopl.h>
#include <adplug/opl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "synth/carrier_attenuator.h"

namespace fmres::synth {
namespace {

class LevelledMameChip final : public Copl {
 public:
  explicit LevelledMameChip(int rate)
      : chip_(rate, /*bit16=*/true, /*usestereo=*/false),
        attenuator_(kMameCarrierSteps, kMameRhythmCarrierSteps,
                    [this](uint8_t reg, uint8_t value) { chip_.write(reg, value); }) {
    // The wrapper starts as a dual OPL2 and, in mono, mixes both chips at half level; we drive a
    // single OPL2 and want its full level.
    chip_.settype(Copl::TYPE_OPL2);
  }

  void write(int reg, int val) override {
    attenuator_.write(static_cast<uint8_t>(reg), static_cast<uint8_t>(val));
  }
  void init() override {
    chip_.init();
    attenuator_.reset();
  }
  void update(short* buf, int samples) override { chip_.update(buf, samples); }

 private:
  CEmuopl chip_;
  CarrierAttenuator attenuator_;
};

class LevelledKenChip final : public Copl {
 public:
  explicit LevelledKenChip(int rate) : chip_(rate, /*bit16=*/true, /*usestereo=*/false) {
    set_volumes();
  }

  void write(int reg, int val) override { chip_.write(reg, val); }
  void init() override {
    chip_.init();
    set_volumes();
  }
  void update(short* buf, int samples) override { chip_.update(buf, samples); }

 private:
  // The emulator's float channel volumes (lvol, rvol), applied before its conversion to 16 bits.
  // They are process-wide and survive a reset, so they are set, never scaled.
  static void set_volumes() {
    std::fill(std::begin(lvol), std::end(lvol), kKenVolume);
    std::fill(std::begin(rvol), std::end(rvol), kKenVolume);
  }

  CKemuopl chip_;
};

}  // namespace

std::unique_ptr<Copl> make_levelled_mame_chip(int rate) {
  return std::make_unique<LevelledMameChip>(rate);
}

std::unique_ptr<Copl> make_levelled_ken_chip(int rate) {
  return std::make_unique<LevelledKenChip>(rate);
}

}  // namespace fmres::synth
