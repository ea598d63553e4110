// The synthesis backends and the observer that feeds them register writes at the right sample.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "formats/audio_sink.h"
#include "platform/devices/clock.h"
#include "synth/backend.h"
#include "synth/observer.h"
#include "synth/process_backend.h"

namespace fmres::synth {
namespace {

using platform::kMasterHz;
using platform::Ticks;

struct RegisterWrite {
  uint8_t reg;
  uint8_t value;
};

// Channel 0, both operators multiplier 1, fast attack, sustained; block 4, F-number 0x198
// (about 309.5 Hz), key on last.
constexpr RegisterWrite kKeyOn[] = {
    {0x20, 0x01}, {0x40, 0x10}, {0x60, 0xF0}, {0x80, 0x77}, {0xA0, 0x98},
    {0x23, 0x01}, {0x43, 0x00}, {0x63, 0xF0}, {0x83, 0x77}, {0xB0, 0x31},
};

void play(SynthBackend& backend, std::span<const RegisterWrite> writes) {
  for (const RegisterWrite& w : writes) backend.write(w.reg, w.value);
}

std::vector<int16_t> render(SynthBackend& backend, size_t frames) {
  std::vector<int16_t> out(frames * static_cast<size_t>(backend.channels()), 0x5555);
  backend.render(out.data(), frames);
  return out;
}

int peak_of(const std::vector<int16_t>& samples) {
  int peak = 0;
  for (int s : samples) peak = std::max(peak, std::abs(s));
  return peak;
}

// ---------------------------------------------------------------------------------------------
// Real emulators

struct EmulatorCase {
  const char* name;
  int channels;
};

class EmulatorTest : public testing::TestWithParam<EmulatorCase> {};

TEST_P(EmulatorTest, IsQuietUntilKeyOnThenSounds) {
  auto backend = make_synth_backend(GetParam().name, 44100);
  EXPECT_STREQ(backend->name(), GetParam().name);
  EXPECT_EQ(backend->sample_rate(), 44100);
  ASSERT_EQ(backend->channels(), GetParam().channels);

  EXPECT_LT(peak_of(render(*backend, 1000)), 64) << "a freshly reset chip must be silent";

  play(*backend, kKeyOn);
  const std::vector<int16_t> sound = render(*backend, 4410);
  EXPECT_GT(peak_of(sound), 1000);

  if (backend->channels() == 2) {
    // An OPL2 is mono: both output channels carry the sound (the OPL3 core puts the right one a
    // sample behind the left, as the real chip does, so they are not compared sample by sample).
    std::vector<int16_t> right;
    for (size_t i = 1; i < sound.size(); i += 2) right.push_back(sound[i]);
    EXPECT_GT(peak_of(right), 1000);
  }
}

// The emulators take bounded blocks; a long render is cut into pieces. However the caller slices
// its requests, the output must be the same sample stream.
TEST_P(EmulatorTest, OutputDoesNotDependOnHowRenderingIsSliced) {
  const size_t total = 9000;
  std::vector<int16_t> whole;
  {
    auto backend = make_synth_backend(GetParam().name, 44100);
    play(*backend, kKeyOn);
    whole = render(*backend, total);
  }
  // Made only after the first one is gone: one emulator keeps library-wide state.
  auto backend = make_synth_backend(GetParam().name, 44100);
  play(*backend, kKeyOn);
  const auto channels = static_cast<size_t>(backend->channels());
  std::vector<int16_t> sliced(total * channels, 0x5555);
  const size_t slices[] = {1, 7, 0, 2048, 2049, 4096};
  size_t done = 0;
  for (size_t n : slices) {
    backend->render(sliced.data() + done * channels, n);
    done += n;
  }
  backend->render(sliced.data() + done * channels, total - done);
  EXPECT_EQ(sliced, whole);
}

// With the modulator silenced the carrier is a sine at the programmed pitch, whatever the output
// rate. The frequency is measured from the rising zero crossings of the first tenth of a second
// (Ken's emulator lets this envelope fade within half a second).
TEST_P(EmulatorTest, PlaysTheProgrammedPitchAtEveryRate) {
  const double expected_hz = 0x198 * 49716.0 / (1 << 16);  // F-number * 49716 / 2^(20 - block)
  for (int rate : {22050, 44100, 49716, 96000}) {
    auto backend = make_synth_backend(GetParam().name, rate);
    play(*backend, kKeyOn);
    backend->write(0x40, 0x3F);  // modulator fully attenuated
    const auto channels = static_cast<size_t>(backend->channels());
    const std::vector<int16_t> window = render(*backend, static_cast<size_t>(rate / 10));
    std::vector<size_t> rising;  // frame indices
    for (size_t i = channels; i < window.size(); i += channels) {
      if (window[i - channels] < 0 && window[i] >= 0) rising.push_back(i / channels);
    }
    ASSERT_GE(rising.size(), 10u) << "at " << rate << " Hz";
    const double measured_hz = static_cast<double>(rising.size() - 1) * rate /
                               static_cast<double>(rising.back() - rising.front());
    EXPECT_NEAR(measured_hz, expected_hz, expected_hz * 0.02) << "at " << rate << " Hz";
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, EmulatorTest,
                         testing::Values(EmulatorCase{"nuked", 2}, EmulatorCase{"mame", 1},
                                         EmulatorCase{"woody", 1}, EmulatorCase{"ken", 1}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------------------------
// Process-wide state: which emulators can share a process

// A short piece that uses what a song uses: vibrato and tremolo, rhythm mode (its noise
// generator), waveform select, notes keyed on and off on two channels.
void play_step(SynthBackend& backend, int step, uint8_t twist, std::vector<int16_t>& out) {
  const RegisterWrite writes[] = {
      {0x01, 0x20},
      {0x20, 0xE1},
      {0xBD, 0xE0},
      {0x40, 0x10},
      {0x60, 0xF2},
      {0x80, 0x75},
      {0xE0, 0x01},
      {0xC0, 0x0E},
      {0x23, 0xC1},
      {0xBD, 0xFF},
      {0x31, 0x01},
      {0x51, 0x00},
      {0x71, 0xF3},
      {0xA7, 0x50},
      {0xB7, 0x29},
      {0x43, 0x00},
      {0x63, 0xF3},
      {0x83, 0x77},
      {0xA0, static_cast<uint8_t>(0x98 + step * 7)},
      {0xB0, 0x31},
  };
  for (const RegisterWrite& w : writes) backend.write(w.reg, w.value ^ twist);
  for (size_t frames : {300u, 200u}) {
    const std::vector<int16_t> block = render(backend, frames);
    out.insert(out.end(), block.begin(), block.end());
    backend.write(0xB0, 0x11 ^ twist);
  }
}

// Measured, not assumed: a second instance of the same emulator, played at the same time at
// another rate with other notes, changes what the first one renders exactly when the backend is
// listed as keeping process-wide state. Renders with those backends run in processes of their own
// (host/child_render.h); nuked renders share threads of one process.
TEST(ProcessStateTest, InterleavedInstancesInterfereExactlyForTheListedBackends) {
  for (const EmulatorCase& c : {EmulatorCase{"nuked", 2}, EmulatorCase{"mame", 1},
                                EmulatorCase{"woody", 1}, EmulatorCase{"ken", 1}}) {
    SCOPED_TRACE(c.name);
    constexpr int kSteps = 30;
    std::vector<int16_t> alone, beside, other;
    {
      auto backend = make_synth_backend(c.name, 44100);
      for (int step = 0; step < kSteps; ++step) play_step(*backend, step, 0, alone);
    }
    {
      auto backend = make_synth_backend(c.name, 44100);
      auto second = make_synth_backend(c.name, 22050);
      for (int step = 0; step < kSteps; ++step) {
        play_step(*backend, step, 0, beside);
        play_step(*second, step, 0x0C, other);
      }
    }
    ASSERT_EQ(alone.size(), beside.size());
    EXPECT_EQ(alone != beside, synth_backend_keeps_process_state(c.name));
  }
  EXPECT_FALSE(synth_backend_keeps_process_state("silent"));
}

// ---------------------------------------------------------------------------------------------
// Silent backend and the factory

TEST(SilentBackendTest, RendersZerosWhateverIsWritten) {
  auto backend = make_synth_backend("silent", 48000);
  EXPECT_STREQ(backend->name(), "silent");
  EXPECT_EQ(backend->sample_rate(), 48000);
  play(*backend, kKeyOn);
  const std::vector<int16_t> out = render(*backend, 5000);  // starts filled with 0x5555
  EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(out.size()));
}

TEST(SynthBackendFactoryTest, EveryListedNameMakesThatBackend) {
  const auto names = synth_backend_names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), kDefaultSynthBackend);
  for (std::string_view name : names) {
    auto backend = make_synth_backend(name, 44100);
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(std::string_view(backend->name()), name);
  }
  EXPECT_THAT(std::vector<std::string_view>(names.begin(), names.end()),
              testing::IsSupersetOf({"nuked", "mame", "woody", "ken", "silent"}));
}

TEST(SynthBackendFactoryTest, UnknownNameListsTheValidOnes) {
  try {
    make_synth_backend("adlib-gold", 44100);
    FAIL() << "expected std::invalid_argument";
  } catch (const std::invalid_argument& error) {
    const std::string message = error.what();
    EXPECT_THAT(message, testing::HasSubstr("adlib-gold"));
    for (std::string_view name : synth_backend_names()) {
      EXPECT_THAT(message, testing::HasSubstr(std::string(name)));
    }
  }
  EXPECT_THROW(make_synth_backend("", 44100), std::invalid_argument);
  EXPECT_THROW(make_synth_backend("Nuked", 44100), std::invalid_argument);
  // The check that makes no emulator says the same.
  EXPECT_THROW(check_synth_backend("adlib-gold", 44100), std::invalid_argument);
  EXPECT_THROW(check_synth_backend("mame", kMaxSynthSampleRate + 1), std::invalid_argument);
  EXPECT_NO_THROW(check_synth_backend("mame", 44100));
}

TEST(SynthBackendFactoryTest, RejectsRatesOutsideTheSupportedRange) {
  for (int rate : {0, -44100, kMinSynthSampleRate - 1, kMaxSynthSampleRate + 1}) {
    EXPECT_THROW(make_synth_backend("nuked", rate), std::invalid_argument) << rate;
    EXPECT_THROW(make_synth_backend("silent", rate), std::invalid_argument) << rate;
  }
  EXPECT_NO_THROW(make_synth_backend("mame", kMinSynthSampleRate));
  EXPECT_NO_THROW(make_synth_backend("mame", kMaxSynthSampleRate));
}

// ---------------------------------------------------------------------------------------------
// Observer: audio up to each write's clock, then the write

// Computed the slow, obviously right way in 128 bits.
__extension__ using Wide = unsigned __int128;
uint64_t reference_frames(Ticks at, int rate) {
  return static_cast<uint64_t>(Wide{at} * static_cast<unsigned>(rate) / kMasterHz);
}

TEST(FramesDueTest, IsTheExactFloorEvenWhereTheNaiveProductOverflows) {
  const Ticks times[] = {0,
                         1,
                         kMasterHz - 1,
                         kMasterHz,
                         kMasterHz + 1,
                         287,
                         288,
                         1'000'000'007,
                         (Ticks{1} << 45) + 12345,  // t * rate overflows 64 bits beyond about 2^46
                         (Ticks{1} << 63) - 1,
                         ~Ticks{0}};
  for (int rate : {kMinSynthSampleRate, 44100, 48000, 49716, kMaxSynthSampleRate}) {
    for (Ticks t : times)
      EXPECT_EQ(frames_due(t, rate), reference_frames(t, rate)) << t << " @ " << rate;
  }
}

// The earliest clock by which `frames` frames are due.
Ticks first_tick_with_frames(uint64_t frames, int rate) {
  const auto r = static_cast<uint64_t>(rate);
  return (frames * kMasterHz + r - 1) / r;
}

// A backend that renders a running frame counter in every channel and records how many frames
// it had rendered when each register write arrived.
class FakeBackend final : public SynthBackend {
 public:
  struct Seen {
    uint64_t frames_before;
    uint8_t reg;
    uint8_t value;
  };
  FakeBackend(int rate, int channels, std::vector<Seen>& seen, size_t& largest_block)
      : rate_(rate), channels_(channels), seen_(seen), largest_block_(largest_block) {}

  int sample_rate() const override { return rate_; }
  int channels() const override { return channels_; }
  void write(uint8_t reg, uint8_t value) override { seen_.push_back({frames_, reg, value}); }
  void render(int16_t* out, size_t frames) override {
    largest_block_ = std::max(largest_block_, frames);
    for (size_t f = 0; f < frames; ++f, ++frames_) {
      for (int c = 0; c < channels_; ++c) *out++ = static_cast<int16_t>(frames_ & 0x3FFF);
    }
  }
  const char* name() const override { return "fake"; }

 private:
  int rate_;
  int channels_;
  uint64_t frames_ = 0;
  std::vector<Seen>& seen_;
  size_t& largest_block_;
};

// Keeps everything it receives; checks that frames arrive as one continuous stream.
class RecordingSink final : public formats::AudioSink {
 public:
  explicit RecordingSink(size_t channels) : channels_(channels) {}
  void write(const int16_t* interleaved, size_t frames) override {
    samples.insert(samples.end(), interleaved, interleaved + frames * channels_);
    received += frames;
  }
  std::vector<int16_t> samples;
  uint64_t received = 0;  // frames

 private:
  size_t channels_;
};

struct ObserverCase {
  int rate;
  int channels;
};

class SynthObserverTest : public testing::TestWithParam<ObserverCase> {};

TEST_P(SynthObserverTest, RendersExactlyTheFramesDueBeforeEachWrite) {
  const auto [rate, channels] = GetParam();
  std::vector<FakeBackend::Seen> seen;
  size_t largest_block = 0;
  RecordingSink sink(static_cast<size_t>(channels));
  SynthObserver observer(std::make_unique<FakeBackend>(rate, channels, seen, largest_block), sink);

  // Boundaries around one output sample, one second, repeated times and a long gap.
  const Ticks times[] = {0,
                         0,
                         1,
                         287,
                         288,
                         324,
                         325,
                         1000,
                         kMasterHz - 1,
                         kMasterHz,
                         kMasterHz,
                         kMasterHz + 1,
                         3 * kMasterHz + 12'345,
                         3 * kMasterHz + 12'346};
  uint8_t value = 0;
  for (Ticks t : times) observer.on_opl_write(t, 0xB0, value++);
  const Ticks end = 4 * kMasterHz + 7;
  observer.on_finish(end);

  ASSERT_EQ(seen.size(), std::size(times));
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].frames_before, reference_frames(times[i], rate)) << "write at " << times[i];
    EXPECT_EQ(seen[i].value, i);
  }
  EXPECT_EQ(sink.received, reference_frames(end, rate));
  EXPECT_EQ(observer.levels().frames, sink.received);
  EXPECT_LE(largest_block, SynthObserver::kBlockFrames);

  // The sink saw one unbroken stream: frame n carries n in every channel.
  ASSERT_EQ(sink.samples.size(), sink.received * static_cast<size_t>(channels));
  for (size_t i = 0; i < sink.samples.size(); ++i) {
    ASSERT_EQ(sink.samples[i], static_cast<int16_t>((i / static_cast<size_t>(channels)) & 0x3FFF))
        << "sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, SynthObserverTest,
                         testing::Values(ObserverCase{44100, 2}, ObserverCase{48000, 1},
                                         ObserverCase{49716, 1}, ObserverCase{8000, 2},
                                         ObserverCase{kMaxSynthSampleRate, 2}));

TEST(SynthObserverLevelsTest, ReportsPeakAndFullScaleSamples) {
  // Renders a fixed pattern of samples, repeated.
  class PatternBackend final : public SynthBackend {
   public:
    int sample_rate() const override { return 8000; }
    int channels() const override { return 2; }
    void write(uint8_t, uint8_t) override {}
    void render(int16_t* out, size_t frames) override {
      static constexpr int16_t kPattern[] = {0, 100, -32768, 32767, -5, 32766};
      for (size_t i = 0; i < frames * 2; ++i, ++next_)
        out[i] = kPattern[next_ % std::size(kPattern)];
    }
    const char* name() const override { return "pattern"; }

   private:
    size_t next_ = 0;
  };
  RecordingSink sink(2);
  SynthObserver observer(std::make_unique<PatternBackend>(), sink);
  observer.on_finish(first_tick_with_frames(3, 8000));
  EXPECT_EQ(observer.levels().frames, 3u);
  EXPECT_EQ(observer.levels().peak, 32768);
  EXPECT_EQ(observer.levels().clipped_samples, 2u);  // -32768 and 32767; 32766 is not clipped
}

TEST(SynthObserverLevelsTest, RejectsMissingOrUnsupportedBackends) {
  std::vector<FakeBackend::Seen> seen;
  size_t largest_block = 0;
  RecordingSink sink(1);
  EXPECT_THROW(SynthObserver(nullptr, sink), std::invalid_argument);
  for (int channels : {0, 3}) {
    EXPECT_THROW(
        SynthObserver(std::make_unique<FakeBackend>(44100, channels, seen, largest_block), sink),
        std::invalid_argument)
        << channels << " channels";
  }
}

// ---------------------------------------------------------------------------------------------
// Isolated backends: a chip of its own, in a process of its own where the emulator needs one

// Two isolated instances played side by side do not hear each other, for every backend: the
// interleaving that changes mame, woody and ken above changes nothing here.
TEST(IsolatedBackendTest, InterleavedInstancesAreIndependentForEveryBackend) {
  for (const char* name : {"nuked", "mame", "woody", "ken"}) {
    SCOPED_TRACE(name);
    constexpr int kSteps = 30;
    std::vector<int16_t> alone, beside, other;
    {
      auto backend = make_isolated_synth_backend(name, 44100);
      for (int step = 0; step < kSteps; ++step) play_step(*backend, step, 0, alone);
    }
    {
      auto backend = make_isolated_synth_backend(name, 44100);
      auto second = make_isolated_synth_backend(name, 22050);
      EXPECT_EQ(backend->channels(), name == std::string("nuked") ? 2 : 1);
      for (int step = 0; step < kSteps; ++step) {
        play_step(*backend, step, 0, beside);
        play_step(*second, step, 0x0C, other);
      }
    }
    EXPECT_TRUE(alone == beside);
  }
  EXPECT_THROW(make_isolated_synth_backend("mame", kMaxSynthSampleRate + 1), std::invalid_argument);
  EXPECT_THROW(make_isolated_synth_backend("opl9", 44100), std::invalid_argument);
}

// Live playback restarts on a clean chip: after replace_backend() nothing that sounded rings on,
// and the next note sounds exactly as on a chip that was never played, given the same registers.
TEST(IsolatedBackendTest, ReplacingTheBackendStartsFromACleanChip) {
  constexpr int kRate = 44100;
  const Ticks t1 = kMasterHz / 10, t2 = 2 * kMasterHz / 10, t3 = 3 * kMasterHz / 10;
  std::array<uint8_t, 256> registers{};
  for (const RegisterWrite& w : kKeyOn) registers[w.reg] = w.value;
  for (const char* name : {"nuked", "mame", "woody", "ken"}) {
    SCOPED_TRACE(name);
    auto first = make_isolated_synth_backend(name, kRate);
    const auto channels = static_cast<size_t>(first->channels());
    RecordingSink sink(channels);
    SynthObserver observer(std::move(first), sink);
    for (const RegisterWrite& w : kKeyOn) observer.on_opl_write(0, w.reg, w.value);
    observer.on_finish(t1);
    ASSERT_GT(peak_of(sink.samples), 1000) << "the note sounds before the restart";
    const size_t restart = sink.samples.size();
    observer.replace_backend(t1, make_isolated_synth_backend(name, kRate), registers);
    observer.on_opl_write(t2, 0xB0, 0x31);  // key on again
    observer.on_finish(t3);
    const std::vector<int16_t> after(sink.samples.begin() + static_cast<long>(restart),
                                     sink.samples.end());

    // The same registers on a chip that was never played, programmed in the song's own order.
    auto fresh = make_isolated_synth_backend(name, kRate);
    for (const RegisterWrite& w : kKeyOn) {
      fresh->write(w.reg, w.reg == 0xB0 ? static_cast<uint8_t>(w.value & 0xDF) : w.value);
    }
    std::vector<int16_t> expected =
        render(*fresh, static_cast<size_t>(frames_due(t2, kRate) - frames_due(t1, kRate)));
    EXPECT_LT(peak_of(expected), 64) << "nothing rings on after the restart";
    fresh->write(0xB0, 0x31);
    const std::vector<int16_t> note =
        render(*fresh, static_cast<size_t>(frames_due(t3, kRate) - frames_due(t2, kRate)));
    expected.insert(expected.end(), note.begin(), note.end());
    // Nuked's quiet output depends on which registers were written when (measured: the register
    // file's many writes leave a few hundred quiet samples different in their lowest bits from
    // the song's few writes), so the quiet before the note is compared by level, the note sample
    // by sample.
    const size_t quiet = expected.size() - note.size();
    ASSERT_EQ(after.size(), expected.size());
    EXPECT_LT(peak_of({after.begin(), after.begin() + static_cast<long>(quiet)}), 64)
        << "nothing rings on after the restart";
    EXPECT_TRUE(std::equal(after.begin() + static_cast<long>(quiet), after.end(),
                           expected.begin() + static_cast<long>(quiet)))
        << "the next note differs from the same note on a chip never played";
  }
}

}  // namespace
}  // namespace fmres::synth
