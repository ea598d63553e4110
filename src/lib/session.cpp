// Every use of the machine's own classes by libfmres is in this file: the machine, its client and
// player (src/host), the chip emulators and the observer that turns timed writes into samples
// (src/synth); the General MIDI conversion is gm_conversion.cpp's. A song plays as `fmres render`
// plays it (host::Player on a fresh host::Machine, a synth::SynthObserver on the chip); frames are
// made as the machine runs and queued until they are pulled.
#include "lib/session.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "host/client.h"
#include "host/duration.h"
#include "host/machine.h"
#include "host/player.h"
#include "lib/emulator_claims.h"
#include "lib/gm_conversion.h"
#include "midi/midi_info.h"
#include "platform/devices/machine_fault.h"
#include "synth/backend.h"
#include "synth/observer.h"
#include "synth/process_backend.h"

namespace fmres::lib {

namespace {

using platform::Ticks;

constexpr int kDefaultSampleRate = 44'100;
constexpr uint64_t kDefaultIoTime = 12;
constexpr uint64_t kMaxIoTime = 1'000'000;

// Frames made by the emulator and not yet pulled, in order.
class FrameQueue final : public formats::AudioSink {
 public:
  explicit FrameQueue(size_t channels) : channels_(channels) {}

  void write(const int16_t* interleaved, size_t frames) override {
    samples_.insert(samples_.end(), interleaved, interleaved + frames * channels_);
  }
  size_t frames() const { return (samples_.size() - head_) / channels_; }
  // Moves up to `frames` frames to `out` (null: drops them); returns how many.
  size_t take(int16_t* out, size_t frames) {
    const size_t n = std::min(frames, this->frames());
    const auto first = samples_.begin() + static_cast<std::ptrdiff_t>(head_);
    if (out != nullptr) std::copy_n(first, n * channels_, out);
    head_ += n * channels_;
    if (head_ == samples_.size()) {
      samples_.clear();
      head_ = 0;
    } else if (head_ > samples_.size() / 2) {
      samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    return n;
  }
  void clear() {
    samples_.clear();
    head_ = 0;
  }

 private:
  size_t channels_;
  std::vector<int16_t> samples_;
  size_t head_ = 0;  // samples already taken
};

// Hands each accepted register write and each reload of the system timer to the user's
// callbacks, in the text log's time unit and order.
class WriteForwarder final : public platform::MachineObserver {
 public:
  void on_opl_write(Ticks at, uint8_t reg, uint8_t value) override {
    if (write_.function != nullptr) {
      write_.function(write_.user, platform::to_pit_clocks(at), reg, value);
    }
  }
  void on_pit_divisor(Ticks at, uint16_t divisor) override {
    if (timer_.function != nullptr)
      timer_.function(timer_.user, platform::to_pit_clocks(at), divisor);
  }
  void set(const WriteCallback& callback) { write_ = callback; }
  void set(const TimerCallback& callback) { timer_ = callback; }

 private:
  WriteCallback write_;
  TimerCallback timer_;
};

// The first master clock tick by which `frame` frames are due at `rate`: the inverse of
// synth::frames_due, split like it so that nothing overflows.
Ticks ticks_for_frames(uint64_t frames, int rate) {
  const auto r = static_cast<uint64_t>(rate);
  const uint64_t seconds = frames / r;
  const uint64_t rest = frames % r;
  return seconds * platform::kMasterHz + (rest * platform::kMasterHz + r - 1) / r;
}

// Whether the emulator's samples depend on where its rendering is cut into pieces.
bool cut_sensitive(std::string_view emulator) {
  return emulator == "woody" || emulator == "ken";
}

Ticks ticks_from_us(uint64_t us) {
  return platform::pit_clocks(host::pit_clocks_from_nanoseconds(us * 1000));
}

}  // namespace

struct Session::State {
  SessionOptions options;
  EmulatorClaim claim;
  int channels = 1;
  WriteForwarder forwarder;
  std::unique_ptr<FrameQueue> queue;
  std::unique_ptr<synth::SynthObserver> synth;
  std::unique_ptr<host::Machine> machine;

  std::vector<uint8_t> song;  // empty: none loaded
  std::optional<PlaySettings> started;
  std::unique_ptr<host::Player> player;
  bool muted = false;
  bool ended = false;    // the song's run is over and every frame of it made
  bool faulted = false;  // the machine stopped; only a reset brings it back
  // The emulator's samples depend on where its audio is cut (woody, ken): a song's audio is then
  // made only where `fmres render` makes it, at register writes and at the end of the run.
  bool cut_sensitive = false;
  std::string fault;
  uint64_t frames_out = 0;

  platform::Pc& pc() { return machine->pc(); }
  host::Client& client() { return machine->client(); }

  void power_on() {
    // Until the last step the handle is unusable: a machine or emulator that cannot be made
    // (a failed fork of the emulator's process) leaves it refusing every call but a reset.
    faulted = true;
    fault = "its power-on did not complete";
    // The old emulator goes before the new one is made: some keep state for the whole process.
    player.reset();
    synth.reset();
    machine.reset();
    queue.reset();
    machine = std::make_unique<host::Machine>(platform::PcSettings{
        .io_time = options.io_time, .opl_present = true, .strict_opl = options.strict_opl});
    // mame, woody and ken keep state for the whole process: each power-on gets its emulator in a
    // child process of its own (as live playback does), so every handle and every reset starts
    // from the state a fresh `fmres render` starts from, and this process never makes one.
    auto backend = synth::make_isolated_synth_backend(options.emulator, options.sample_rate);
    channels = backend->channels();
    queue = std::make_unique<FrameQueue>(static_cast<size_t>(channels));
    synth = std::make_unique<synth::SynthObserver>(std::move(backend), *queue);
    pc().add_observer(synth.get());
    pc().add_observer(&forwarder);
    started.reset();
    muted = ended = faulted = false;
    fault.clear();
    frames_out = 0;
  }

  // For the calls that read the machine's state even after a fault in guest code.
  void check_powered() const {
    if (!machine || !queue || !synth) {
      throw LibError(FMRES_ERR_MACHINE_FAULT,
                     "the machine is not powered on (" + fault + "); reset it to go on");
    }
  }
  void check_usable() const {
    check_powered();
    if (faulted) {
      throw LibError(FMRES_ERR_MACHINE_FAULT,
                     "the machine stopped (" + fault + "); reset it to go on");
    }
  }
  void check_no_song_running(const char* what) const {
    if (player && !ended) {
      throw LibError(FMRES_ERR_INVALID_ARGUMENT,
                     std::string(what) +
                         " is not for a machine playing a song: its client owns the driver "
                         "(stop the run by a reset first)");
    }
  }
  host::Player& running_player() {
    if (!player) throw LibError(FMRES_ERR_NO_SONG, "no song was started");
    return *player;
  }

  // Runs `step` and turns what the machine throws into statuses; a fault ends the machine's use.
  template <typename Step>
  void guarded(Step&& step) {
    check_usable();
    try {
      step();
    } catch (const LibError&) {
      throw;
    } catch (const host::RegisterFault& e) {
      faulted = true;
      fault = e.what();
      throw LibError(FMRES_ERR_REGISTER_FAULT, e.what());
    } catch (const platform::MachineFault& e) {
      faulted = true;
      fault = e.what();
      throw LibError(FMRES_ERR_MACHINE_FAULT, e.what());
    }
  }

  // Runs the machine until frame `target` has been made (or the song's run has ended).
  void make_frames_until(uint64_t target) {
    if (player && cut_sensitive) {
      // The emulator renders up to each register write and once at the end of the run, exactly
      // where `fmres render` makes it render: woody and ken sound different when their audio is
      // cut into other pieces. So the machine runs on until a write lands past the frames asked
      // for, and only the end of the run (its tail, or the cap) makes the rest.
      constexpr Ticks kNoLimit = ~Ticks{0};
      while (!player->finished() && synth->levels().frames < target) player->step(kNoLimit);
      if (player->finished()) {
        ended = true;
        pc().finish();  // the observers' horizon is the cap
      }
      return;
    }
    // The other emulators give the same samples wherever their audio is cut: the machine runs
    // only as far as the frames asked for.
    const Ticks until = ticks_for_frames(target, options.sample_rate);
    if (player) {
      while (!player->finished() && pc().now() < until) player->step(until);
      if (player->finished()) ended = true;
    } else if (pc().now() < until) {
      client().wait_until(until);
    }
    // The audio due by now (the observers' horizon is the cap): at the end of a run, the whole
    // rest of it, as `fmres render`'s file gets it.
    pc().finish();
  }

  size_t render(int16_t* out, size_t frame_count) {
    size_t given = 0;
    while (given < frame_count) {
      const size_t channels_now = static_cast<size_t>(channels);
      given +=
          queue->take(out == nullptr ? nullptr : out + given * channels_now, frame_count - given);
      if (given == frame_count || ended) break;
      const uint64_t made = synth->levels().frames;
      guarded([&] { make_frames_until(made + (frame_count - given)); });
    }
    frames_out += given;
    return given;
  }
};

Session::Session(const SessionOptions& options) : state_(std::make_unique<State>()) {
  SessionOptions& o = state_->options;
  o = options;
  if (o.emulator.empty()) o.emulator = std::string(synth::kDefaultSynthBackend);
  if (o.sample_rate == 0) o.sample_rate = kDefaultSampleRate;
  if (o.io_time == 0) o.io_time = kDefaultIoTime;
  if (o.io_time > kMaxIoTime) {
    throw LibError(FMRES_ERR_INVALID_ARGUMENT, "io_time " + std::to_string(o.io_time) +
                                                   " is out of range (1 to 1000000 master clock "
                                                   "ticks per port access)");
  }
  try {
    synth::check_synth_backend(o.emulator, o.sample_rate);
  } catch (const std::invalid_argument& e) {
    const bool known = std::ranges::find(synth::synth_backend_names(), o.emulator) !=
                       synth::synth_backend_names().end();
    throw LibError(known ? FMRES_ERR_INVALID_ARGUMENT : FMRES_ERR_UNKNOWN_EMULATOR, e.what());
  }
  if (synth::synth_backend_keeps_process_state(o.emulator))
    state_->claim = EmulatorClaim(o.emulator);
  state_->cut_sensitive = cut_sensitive(o.emulator);
  state_->power_on();
}

Session::~Session() = default;

void Session::reset() {
  state_->song.clear();
  state_->power_on();
}

int Session::sample_rate() const {
  return state_->options.sample_rate;
}
int Session::channels() const {
  return state_->channels;
}
uint64_t Session::pit_clock() const {
  state_->check_powered();
  return platform::to_pit_clocks(state_->machine->pc().now());
}
uint64_t Session::frames_out() const {
  return state_->frames_out;
}

void Session::load_song(std::span<const uint8_t> bytes) {
  state_->check_usable();
  const midi::MidiInfo info = midi::inspect_midi(bytes);
  if (!info.playable()) throw LibError(FMRES_ERR_BAD_SONG, info.errors.front());
  state_->song.assign(bytes.begin(), bytes.end());
}

void Session::load_gm_song(std::span<const uint8_t> bytes, const GmSettings& gm) {
  state_->check_usable();
  load_song(convert_gm(bytes, gm));
}

void Session::start(const PlaySettings& play) {
  State& s = *state_;
  s.check_usable();
  if (s.song.empty()) throw LibError(FMRES_ERR_NO_SONG, "no song is loaded");
  if (s.player && !s.ended)
    throw LibError(FMRES_ERR_INVALID_ARGUMENT, "the song is playing already");
  if (s.player) {
    throw LibError(FMRES_ERR_INVALID_ARGUMENT,
                   "the song's run is over (reset and load again to play another)");
  }
  host::PlayOptions options;
  options.looping = play.looping;
  options.plays = play.plays;
  options.tail = ticks_from_us(play.tail_us);
  if (play.cap_us != 0) options.cap = ticks_from_us(play.cap_us);
  s.guarded([&] {
    try {
      s.player = std::make_unique<host::Player>(*s.machine, s.song, options);
    } catch (const std::invalid_argument& e) {
      throw LibError(FMRES_ERR_BAD_SONG, e.what());
    }
    s.started = play;
    s.player->start();
  });
}

void Session::set_looping(bool on) {
  host::Player& player = state_->running_player();
  state_->guarded([&] { player.set_looping(on); });
}

void Session::set_mute(bool on) {
  host::Player& player = state_->running_player();
  if (state_->muted == on) return;
  state_->guarded([&] { player.toggle_mute(); });
  state_->muted = on;
}

void Session::stop() {
  host::Player& player = state_->running_player();
  state_->guarded([&] { player.stop_song(); });
}

bool Session::playing() const {
  const State& s = *state_;
  s.check_powered();
  // The result byte holds the driver's answer to the last poll (function 3).
  return s.player && !s.player->finished() && s.machine->client().result() != 0;
}

bool Session::finished() const {
  state_->check_powered();
  return state_->player && state_->ended && state_->queue->frames() == 0;
}

void Session::seek(uint64_t frame) {
  State& s = *state_;
  s.check_usable();
  if (frame < s.frames_out) {
    const std::vector<uint8_t> song = s.song;
    const std::optional<PlaySettings> started = s.started;
    s.power_on();
    s.song = song;
    if (started) start(*started);
  }
  // Forward in steps, so that the discarded audio never piles up.
  constexpr size_t kStep = 1 << 16;
  while (s.frames_out < frame) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kStep, frame - s.frames_out));
    if (s.render(nullptr, want) < want) break;
  }
}

size_t Session::render(int16_t* out, size_t frame_count) {
  state_->check_usable();
  return state_->render(out, frame_count);
}

void Session::call(const ServiceRegisters& r) {
  State& s = *state_;
  s.check_no_song_running("a service call");
  platform::Registers regs;
  regs.ax = r.ax;
  regs.bx = r.bx;
  regs.cx = r.cx;
  regs.dx = r.dx;
  regs.si = r.si;
  regs.di = r.di;
  regs.bp = r.bp;
  regs.ds = r.ds;
  regs.es = r.es;
  s.guarded([&] { s.client().call_with(regs); });
}

void Session::wait(uint64_t pit_clocks) {
  State& s = *state_;
  s.check_no_song_running("waiting");
  s.guarded([&] {
    s.client().wait_until(s.pc().now() + platform::pit_clocks(pit_clocks));
    s.pc().finish();  // the audio of the wait, queued for the next pull
  });
}

namespace {
platform::FarPtr checked_address(uint16_t segment, uint16_t offset, size_t size) {
  const uint64_t linear = (uint64_t{segment} << 4) + offset;
  // Compared so that a huge size cannot wrap the sum around.
  if (size > platform::kAddressSpace || linear > platform::kAddressSpace - size) {
    throw LibError(FMRES_ERR_INVALID_ARGUMENT, std::to_string(size) + " bytes from " +
                                                   platform::describe({segment, offset}) +
                                                   " go past the first megabyte");
  }
  return platform::FarPtr{segment, offset};
}
}  // namespace

void Session::poke(uint16_t segment, uint16_t offset, std::span<const uint8_t> bytes) {
  state_->check_usable();
  state_->client().write(checked_address(segment, offset, bytes.size()), bytes);
}

void Session::peek(uint16_t segment, uint16_t offset, std::span<uint8_t> bytes) {
  state_->check_usable();
  const platform::FarPtr at = checked_address(segment, offset, bytes.size());
  uint32_t linear = at.linear();
  for (uint8_t& b : bytes) b = state_->pc().peek(platform::FarPtr::from_linear(linear++));
}

Session::ClientMemory Session::client_memory() const {
  state_->check_powered();
  host::Client& client = state_->machine->client();
  return {client.result_address().seg, client.result_address().off, client.free_area().seg,
          client.free_area().off, client.free_bytes()};
}

void Session::set_write_callback(const WriteCallback& callback) {
  state_->forwarder.set(callback);
}

void Session::set_timer_callback(const TimerCallback& callback) {
  state_->forwarder.set(callback);
}

}  // namespace fmres::lib
