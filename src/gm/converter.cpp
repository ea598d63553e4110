#include "gm/converter.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>

#include "gm/loudness.h"
#include "gm/track_writer.h"
#include "gm/voice_allocator.h"
#include "platform/devices/clock.h"
#include "sequencer/timer_rate.h"
#include "service_api/driver_limits.h"

namespace fmres::gm {

namespace {

constexpr uint8_t kDrumChannel = 9;
constexpr int kVoices = limits::kPercussiveVoices;  // voices the driver knows in either mode
constexpr int kPercussiveMelodic = limits::kFirstDrumVoice;  // melodic voices in percussive mode
constexpr int kBassDrum = limits::kFirstDrumVoice, kSnare = 7, kTom = 8, kCymbal = 9, kHiHat = 10;
constexpr uint16_t kNoBend = limits::kNoPitchBend;
constexpr uint8_t kDefaultBendRange = 2;  // semitones, GM's default for RPN 0
constexpr uint8_t kMaxDriverRange = limits::kMaxPitchBendRange;
constexpr uint8_t kNullRpn = 0x7F;
constexpr double kPitClocksPerSecond =
    static_cast<double>(platform::kMasterHz) / static_cast<double>(platform::kTicksPerPitClock);
// The built-in rhythm sounds strike at once; a key-off within one 10 ms window still cuts them.
constexpr uint32_t kRhythmSoundedMs = 10;
// The timbre ids the allocator sees: melodic program p is 2p (its second voice 2p + 1), drum key
// k is 256 + 2k; the silence that all sound off leaves in a voice is none of them.
constexpr int kSilenceTimbreId = 1024;

// A timbre that silences a voice at once, even one still ringing after its key-off: both slots at
// full attenuation, every envelope rate at its fastest (the release falls 60 dB in a few ms).
Timbre silence_timbre() {
  Timbre t{};
  for (size_t slot = 0; slot < 2; ++slot) {
    const size_t at = slot * 13;
    t[at + 1] = 1;   // frequency multiple
    t[at + 3] = 15;  // attack rate
    t[at + 4] = 15;  // sustain level: the lowest
    t[at + 6] = 15;  // decay rate
    t[at + 7] = 15;  // release rate
    t[at + 8] = 63;  // output level: full attenuation
  }
  return t;
}

// The rhythm voice of a GM drum key in percussive mode, or -1 for drums played melodically.
int rhythm_voice(uint8_t key) {
  switch (key) {
    case 35:
    case 36:
      return kBassDrum;
    case 37:
    case 38:
    case 39:
    case 40:
      return kSnare;
    case 41:
    case 43:
    case 45:
    case 47:
    case 48:
    case 50:
      return kTom;
    case 49:
    case 51:
    case 52:
    case 53:
    case 55:
    case 57:
    case 59:
      return kCymbal;
    case 42:
    case 44:
    case 46:
      return kHiHat;
    default:
      return -1;
  }
}

// Song time in milliseconds at a tick, following the tempo changes as they come, as the driver's
// timer runs the song: ticks per quarter note at the tempo, or time-code frames and ticks per frame
// whatever the tempo (division 0 runs at the timer's standard rate).
class SongClock {
 public:
  explicit SongClock(uint16_t division) : division_(division) { tempo(0, 500'000); }
  void tempo(uint32_t tick, uint32_t usec) {
    since_ms_ = ms(tick);
    since_tick_ = tick;
    const sequencer::TimerRate rate =
        sequencer::timer_rate_for(division_, static_cast<int32_t>(std::min(usec, 0xFFFFFFu)));
    const double clocks = (rate.divisor == 0 ? 65536.0 : rate.divisor) * rate.interrupts_per_tick;
    ms_per_tick_ = clocks * 1000.0 / kPitClocksPerSecond;
  }
  double ms(uint32_t tick) const { return since_ms_ + (tick - since_tick_) * ms_per_tick_; }
  // The first tick at or after time `ms` (no earlier than the last tempo change).
  uint32_t tick_at_or_after(double at_ms) const {
    const double ticks = std::ceil((at_ms - since_ms_) / ms_per_tick_ - 1e-9);
    return since_tick_ + static_cast<uint32_t>(std::max(0.0, ticks));
  }

 private:
  uint16_t division_;
  uint32_t since_tick_ = 0;
  double since_ms_ = 0, ms_per_tick_ = 0;
};

struct Channel {
  uint8_t program = 0, volume = 100, expression = 127;
  bool pedal = false;
  uint16_t bend = kNoBend;
  uint8_t rpn_msb = kNullRpn, rpn_lsb = kNullRpn;
  uint8_t range_semitones = kDefaultBendRange, range_cents = 0;
  double range() const { return range_semitones + range_cents / 100.0; }
  bool rpn_is_bend_range() const { return rpn_msb == 0 && rpn_lsb == 0; }
};

// What the driver holds for each voice, mirrored so that only changes are written.
struct VoiceOut {
  int volume = 0;  // the sequencer's last volume (0 after its set-up)
  int bend = -1;   // -1: not known (a loop restart keeps the bends the song left)
  bool key_on = false;
  uint8_t note = 0;        // the note its key plays, which its key-off names
  double off_due_ms = -1;  // a key-off waiting until the note has sounded (-1: none)
  uint8_t velocity = 0;    // of the source note it plays
  int loudness = 63;       // of its timbre's carrier
  int detune_cents = 0;
  double start_ms = 0;
  SoundLength length{};
};

// Whether a source note sounds (for the peak polyphony): held by its key, or by the pedal.
enum class SourceNote : uint8_t { kOff, kHeld, kPedal };

// Applies the RPN and data-entry controllers that set a channel's bend range.
void apply_range_controller(Channel& ch, uint8_t controller, uint8_t value) {
  switch (controller) {
    case 101:
      ch.rpn_msb = value;
      break;
    case 100:
      ch.rpn_lsb = value;
      break;
    case 99:
    case 98:
      ch.rpn_msb = ch.rpn_lsb = kNullRpn;
      break;  // an NRPN deselects the RPN
    case 6:
      if (ch.rpn_is_bend_range()) ch.range_semitones = value;
      break;
    case 38:
      if (ch.rpn_is_bend_range()) ch.range_cents = value;
      break;
    case 121:
      ch.rpn_msb = ch.rpn_lsb = kNullRpn;
      break;
    default:
      break;
  }
}

// The song's one bend range: the largest range in force at any bend away from the centre, rounded
// up to whole semitones and limited to what the driver takes (1-12).
uint8_t song_pitch_range(const SourceSong& song) {
  std::array<Channel, 16> channels{};
  double widest = 0;
  for (const SourceEvent& e : song.events) {
    if (e.is_tempo()) continue;
    Channel& ch = channels[e.channel()];
    if (e.kind() == 0xB0) {
      apply_range_controller(ch, e.data1, e.data2);
      if (e.data1 == 121) ch.bend = kNoBend;
    }
    if (e.kind() == 0xE0) ch.bend = static_cast<uint16_t>(e.data2 << 7 | e.data1);
    // A range set while the bend is held applies to it at once, as a bend does.
    if ((e.kind() == 0xB0 || e.kind() == 0xE0) && ch.bend != kNoBend) {
      widest = std::max(widest, ch.range());
    }
  }
  if (widest == 0) return kDefaultBendRange;
  return static_cast<uint8_t>(std::clamp(std::ceil(widest - 1e-9), 1.0, double{kMaxDriverRange}));
}

// Sound lengths measured in advance, or measured when first asked for.
class Lengths {
 public:
  explicit Lengths(const BankSoundLengths& fixed) : fixed_(&fixed) {}
  explicit Lengths(SoundLengthTable& table) : table_(&table) {}
  SoundLength melodic(int program, int key) {
    return table_ ? table_->melodic(program, key) : fixed_->melodic_at(program, key);
  }
  SoundLength percussion(int key) {
    return table_ ? table_->percussion(key) : fixed_->percussion[static_cast<size_t>(key)];
  }

 private:
  const BankSoundLengths* fixed_ = nullptr;
  SoundLengthTable* table_ = nullptr;
};

class Converter {
 public:
  Converter(const SourceSong& song, const Bank& bank, Lengths lengths,
            const ConvertOptions& options)
      : song_(song),
        bank_(bank),
        lengths_(lengths),
        options_(options),
        clock_(song.division),
        voices_(options.percussive ? kPercussiveMelodic : kMaxMelodicVoices) {}

  Conversion run() {
    stats_.pitch_range = song_pitch_range(song_);
    if (options_.percussive) out_.mode(0, true);
    out_.pitch_range(0, stats_.pitch_range);
    for (const SourceEvent& e : song_.events) {
      now_ms_ = clock_.ms(e.tick);
      key_offs_due(now_ms_);
      tick_ = e.tick;
      dispatch(e);
    }
    end_every_note();
    return {out_.finish(song_.division, song_.end_tick), stats_, song_.warnings};
  }

 private:
  void dispatch(const SourceEvent& e) {
    if (e.is_tempo()) {
      clock_.tempo(e.tick, e.tempo);
      out_.tempo(e.tick, e.tempo);
      return;
    }
    Channel& ch = channels_[e.channel()];
    switch (e.kind()) {
      case 0x90:
        if (e.data2 != 0) {
          note_on(e.channel(), e.data1, e.data2);
          break;
        }
        [[fallthrough]];
      case 0x80:
        note_off(e.channel(), e.data1);
        break;
      case 0xB0:
        control_change(e.channel(), e.data1, e.data2);
        break;
      case 0xC0:
        ch.program = e.data1;
        break;
      case 0xE0:
        ch.bend = static_cast<uint16_t>(e.data2 << 7 | e.data1);
        update_bends(e.channel());
        break;
      default:
        break;  // key and channel pressure have no counterpart in the driver
    }
  }

  // ---- notes ----

  // The driver leaves its voices as they are when a song ends: every key still on goes off at the
  // song's last tick, short notes whose key-off was waiting included.
  void end_every_note() {
    now_ms_ = clock_.ms(song_.end_tick);
    key_offs_due(now_ms_);
    tick_ = std::max(tick_, song_.end_tick);
    for (int v = 0; v < kVoices; ++v) {
      if (out_voice(v).key_on) key_off(v);
    }
  }

  // Writes the waiting key-offs due by `until_ms`, in time order, each at its own tick.
  void key_offs_due(double until_ms) {
    for (;;) {
      int next = -1;
      for (int v = 0; v < kVoices; ++v) {
        const double due = out_voice(v).off_due_ms;
        if (due >= 0 && due <= until_ms && (next < 0 || due < out_voice(next).off_due_ms)) next = v;
      }
      if (next < 0) return;
      tick_ = std::max(tick_, clock_.tick_at_or_after(out_voice(next).off_due_ms));
      key_off(next);
    }
  }

  // Keys a voice off, or, when its note has not sounded yet, once it has (a drum hit whose
  // note-off comes at its note-on's tick would otherwise never be heard). Returns when.
  double key_off_once_heard(int v) {
    VoiceOut& o = out_voice(v);
    if (!o.key_on) return now_ms_;
    if (o.off_due_ms >= 0) return o.off_due_ms;
    const double heard = o.start_ms + o.length.sounded_ms;
    if (heard <= now_ms_) {
      key_off(v);
      return now_ms_;
    }
    o.off_due_ms = heard;
    return heard;
  }

  void note_on(uint8_t channel, uint8_t key, uint8_t velocity) {
    ++stats_.notes_in;
    end_note(channel, key, /*by_pedal=*/false);  // a repeated key releases its earlier note
    set_source(channel, key, SourceNote::kHeld);
    if (channel == kDrumChannel) {
      if (options_.percussive && rhythm_voice(key) >= 0) {
        rhythm_on(rhythm_voice(key), key, velocity);
        return;
      }
      play(channel, key, velocity, bank_.percussion[key], true, key, 256 + key * 2);
    } else {
      const uint8_t program = channels_[channel].program;
      play(channel, key, velocity, bank_.melodic[program], false, program, program * 2);
    }
  }

  void note_off(uint8_t channel, uint8_t key) {
    const bool pedal = channels_[channel].pedal;
    if (source_[channel][key] == SourceNote::kHeld) {
      set_source(channel, key, pedal ? SourceNote::kPedal : SourceNote::kOff);
    }
    for (int v = 0; v < voices_.count(); ++v) {
      Voice& voice = voices_[v];
      if (voice.use == VoiceUse::kHeld && voice.channel == channel && voice.key == key) {
        if (pedal) {
          voice.use = VoiceUse::kPedal;
        } else {
          release(v);
        }
      }
    }
    if (channel == kDrumChannel && options_.percussive && rhythm_voice(key) >= 0) {
      const int v = rhythm_voice(key);
      if (out_voice(v).key_on && rhythm_key_[v - kBassDrum] == key) key_off_once_heard(v);
    }
  }

  // Ends every voice of a source note at once (a repeated key, all sound off), pedal or not.
  void end_note(uint8_t channel, uint8_t key, bool by_pedal) {
    for (int v = 0; v < voices_.count(); ++v) {
      const Voice& voice = voices_[v];
      const bool sounding = voice.use == VoiceUse::kHeld || voice.use == VoiceUse::kPedal;
      if (sounding && voice.channel == channel && voice.key == key &&
          (!by_pedal || voice.use == VoiceUse::kPedal)) {
        release(v);
      }
    }
    if (source_[channel][key] != SourceNote::kOff &&
        (!by_pedal || source_[channel][key] == SourceNote::kPedal)) {
      set_source(channel, key, SourceNote::kOff);
    }
  }

  // Plays a note of `instrument` on melodic voices: its first voice always (stealing if need
  // be), its second only on a voice that is silent anyway. An instrument that never sounds (its
  // measured length is zero) is dropped like a missing one: it would only take a voice.
  void play(uint8_t channel, uint8_t key, uint8_t velocity, const Instrument& instrument,
            bool percussion, int index, int timbre_id) {
    if (!instrument.present) {
      ++stats_.dropped;
      return;
    }
    const SoundLength length =
        percussion ? lengths_.percussion(index) : lengths_.melodic(index, key);
    if (length.silent()) {
      ++stats_.dropped;
      return;
    }
    const Choice first = voices_.choose(timbre_id, now_ms_, true);
    if (first.voice < 0) {
      ++stats_.dropped;
      return;
    }
    take(first);
    start_voice(first.voice, channel, key, velocity, instrument, 0, timbre_id, length, 0, false);
    if (!instrument.double_voice) return;
    const Choice second = voices_.choose(timbre_id + 1, now_ms_, false);
    if (second.how != Pick::kSilentSameTimbre && second.how != Pick::kSilentLongest) return;
    start_voice(second.voice, channel, key, velocity, instrument, 1, timbre_id + 1, length,
                instrument.detune_cents, true);
    ++stats_.second_voices;
  }

  // Frees a voice the allocator chose: a stolen note is counted and loses its other voice too.
  void take(const Choice& choice) {
    if (!choice.steals()) return;
    const Voice victim = voices_[choice.voice];
    if (choice.how == Pick::kStealSecond) return;  // the note goes on on its first voice
    ++stats_.stolen;
    for (int v = 0; v < voices_.count(); ++v) {
      const Voice& other = voices_[v];
      if (v != choice.voice && other.second && other.channel == victim.channel &&
          other.key == victim.key && other.use != VoiceUse::kReleased &&
          other.serial == victim.serial) {
        release(v);
      }
    }
  }

  void start_voice(int v, uint8_t channel, uint8_t key, uint8_t velocity,
                   const Instrument& instrument, int which, int timbre_id,
                   const SoundLength& length, int detune_cents, bool second) {
    const BankVoice& sound = instrument.voices[static_cast<size_t>(which)];
    VoiceOut& o = out_voice(v);
    Voice& voice = voices_[v];
    if (o.key_on) key_off(v);  // the driver restarts a sound only from key-off
    if (voice.timbre != timbre_id) {
      out_.timbre(tick_, static_cast<uint8_t>(v), sound.timbre);
      ++stats_.timbre_loads;
      voice.timbre = timbre_id;
    }
    o.velocity = velocity;
    o.loudness = carrier_loudness(sound.timbre);
    o.detune_cents = detune_cents;
    o.start_ms = now_ms_;
    o.length = length;
    set_bend(v, channel);
    const uint8_t volume = volume_for(v, channel);
    o.note = static_cast<uint8_t>(played_note(instrument, which, key));
    out_.channel(tick_, static_cast<uint8_t>(0x90 | v), o.note, volume);
    o.volume = volume;
    o.key_on = true;
    ++stats_.notes_out;
    // The serial of a double-voice note's second voice matches its first, to find it again.
    if (!second) ++serial_;
    voice.use = VoiceUse::kHeld;
    voice.channel = channel;
    voice.key = key;
    voice.second = second;
    voice.serial = serial_;
    voice.silent_ms = length.held_ms == UINT32_MAX ? kForever : now_ms_ + length.held_ms;
  }

  void release(int v) {
    const double off_ms = key_off_once_heard(v);
    Voice& voice = voices_[v];
    const VoiceOut& o = out_voice(v);
    voice.use = VoiceUse::kReleased;
    voice.silent_ms = std::min(voice.silent_ms, off_ms + o.length.release_ms);
  }

  void key_off(int v) {
    VoiceOut& o = out_voice(v);
    out_.channel(tick_, static_cast<uint8_t>(0x80 | v), o.note, 0);
    o.key_on = false;
    o.off_due_ms = -1;
  }

  void rhythm_on(int v, uint8_t key, uint8_t velocity) {
    VoiceOut& o = out_voice(v);
    if (o.key_on) key_off(v);  // a drum whose key bit is still set would not strike again
    const Instrument& drum = bank_.percussion[key];
    const int note =
        (v == kBassDrum || v == kTom) && drum.present && drum.fixed_pitch ? drum.fixed_note : key;
    o.velocity = velocity;
    o.loudness = 63;  // the built-in rhythm sets play at full level
    o.start_ms = now_ms_;
    o.length = SoundLength{.sounded_ms = kRhythmSoundedMs};
    o.note = static_cast<uint8_t>(within_driver_range(note));
    const uint8_t volume = volume_for(v, kDrumChannel);
    out_.channel(tick_, static_cast<uint8_t>(0x90 | v), o.note, volume);
    o.volume = volume;
    o.key_on = true;
    rhythm_key_[v - kBassDrum] = key;
    ++stats_.notes_out;
  }

  // ---- controllers, loudness and bends ----

  void control_change(uint8_t channel, uint8_t controller, uint8_t value) {
    Channel& ch = channels_[channel];
    apply_range_controller(ch, controller, value);
    switch (controller) {
      case 6:
      case 38:
        // A new bend range moves a bend that is held.
        if (ch.rpn_is_bend_range() && ch.bend != kNoBend) update_bends(channel);
        break;
      case 7:
        ch.volume = value;
        update_volumes(channel);
        break;
      case 11:
        ch.expression = value;
        update_volumes(channel);
        break;
      case 64:
        set_pedal(channel, value >= 64);
        break;
      case 120:
        all_sound_off(channel);
        break;
      case 121:
        ch.expression = 127;
        ch.bend = kNoBend;
        set_pedal(channel, false);
        update_volumes(channel);
        update_bends(channel);
        break;
      case 123:
      case 124:
      case 125:
      case 126:
      case 127:
        all_notes_off(channel);
        break;
      default:
        break;
    }
  }

  void set_pedal(uint8_t channel, bool down) {
    channels_[channel].pedal = down;
    if (down) return;
    for (int key = 0; key < 128; ++key) end_note(channel, static_cast<uint8_t>(key), true);
  }

  void all_notes_off(uint8_t channel) {
    for (int key = 0; key < 128; ++key) {
      if (source_[channel][key] == SourceNote::kHeld) note_off(channel, static_cast<uint8_t>(key));
    }
  }

  // All sound off ends the channel's sound at once, releases included: each of its voices still
  // sounding is keyed off and given a timbre whose envelope falls silent within milliseconds.
  void all_sound_off(uint8_t channel) {
    for (int v = 0; v < voices_.count(); ++v) {
      Voice& voice = voices_[v];
      if (voice.use == VoiceUse::kFree || voice.channel != channel || voices_.silent(v, now_ms_)) {
        continue;
      }
      if (out_voice(v).key_on) key_off(v);
      out_.timbre(tick_, static_cast<uint8_t>(v), silence_timbre());
      ++stats_.timbre_loads;
      voice.timbre = kSilenceTimbreId;
      voice.use = VoiceUse::kReleased;
      voice.silent_ms = now_ms_;
    }
    for (int key = 0; key < 128; ++key) end_note(channel, static_cast<uint8_t>(key), false);
    if (channel == kDrumChannel && options_.percussive) {
      for (int v = kBassDrum; v <= kHiHat; ++v) {
        if (out_voice(v).key_on) key_off(v);
      }
    }
  }

  // The voices that play a channel now: its melodic voices that still sound, and in percussive
  // mode the rhythm voices for the drum channel.
  template <typename F>
  void for_channel_voices(uint8_t channel, F f) {
    for (int v = 0; v < voices_.count(); ++v) {
      const Voice& voice = voices_[v];
      if (voice.use != VoiceUse::kFree && voice.channel == channel && !voices_.silent(v, now_ms_)) {
        f(v);
      }
    }
    if (channel == kDrumChannel && options_.percussive) {
      for (int v = kBassDrum; v <= kHiHat; ++v) f(v);
    }
  }

  uint8_t volume_for(int v, uint8_t channel) const {
    const Channel& ch = channels_[channel];
    const VoiceOut& o = voice_out_[static_cast<size_t>(v)];
    return driver_volume(gm_attenuation_db(o.velocity, ch.volume, ch.expression), o.loudness);
  }

  void update_volumes(uint8_t channel) {
    for_channel_voices(channel, [&](int v) {
      VoiceOut& o = out_voice(v);
      if (o.velocity == 0) return;  // a rhythm voice that has not played yet
      const uint8_t volume = volume_for(v, channel);
      if (volume == o.volume) return;
      out_.channel(tick_, static_cast<uint8_t>(0xD0 | v), volume);
      o.volume = volume;
    });
  }

  // The driver bend for a voice of a channel: the channel's bend scaled from its own range to the
  // song's range, plus the voice's detune.
  int driver_bend(int v, uint8_t channel) const {
    const Channel& ch = channels_[channel];
    const double range = stats_.pitch_range;
    const double semitones = (ch.bend - double{kNoBend}) / 8192.0 * ch.range() +
                             voice_out_[static_cast<size_t>(v)].detune_cents / 100.0;
    return static_cast<int>(std::clamp(std::lround(kNoBend + semitones / range * 8192.0), 0L,
                                       long{limits::kMaxPitchBend}));
  }

  void set_bend(int v, uint8_t channel) {
    if (v >= kBassDrum && options_.percussive) return;  // rhythm voices take no bend here
    VoiceOut& o = out_voice(v);
    const int bend = driver_bend(v, channel);
    if (bend == o.bend) return;
    out_.channel(tick_, static_cast<uint8_t>(0xE0 | v), static_cast<uint8_t>(bend & 0x7F),
                 static_cast<uint8_t>(bend >> 7));
    o.bend = bend;
  }

  void update_bends(uint8_t channel) {
    for_channel_voices(channel, [&](int v) { set_bend(v, channel); });
  }

  // ---- bookkeeping ----

  void set_source(uint8_t channel, uint8_t key, SourceNote state) {
    SourceNote& s = source_[channel][key];
    if (s == SourceNote::kOff && state != SourceNote::kOff) ++sounding_;
    if (s != SourceNote::kOff && state == SourceNote::kOff) --sounding_;
    s = state;
    stats_.peak_polyphony = std::max<uint64_t>(stats_.peak_polyphony, sounding_);
  }

  VoiceOut& out_voice(int v) { return voice_out_[static_cast<size_t>(v)]; }

  const SourceSong& song_;
  const Bank& bank_;
  Lengths lengths_;
  ConvertOptions options_;
  SongClock clock_;
  TrackWriter out_;
  ConvertStats stats_;
  VoiceAllocator voices_;
  std::array<VoiceOut, kVoices> voice_out_{};
  std::array<uint8_t, 5> rhythm_key_{};
  std::array<Channel, 16> channels_{};
  std::array<std::array<SourceNote, 128>, 16> source_{};
  uint64_t sounding_ = 0;
  uint64_t serial_ = 0;
  uint32_t tick_ = 0;
  double now_ms_ = 0;
};

// A file in the driver's own dialect loads its timbres through the card's events; converting it
// as General MIDI would turn it into noise.
SourceSong read_general_midi(std::span<const uint8_t> file) {
  SourceSong song = read_source_song(file);
  if (song.card_events != 0) {
    throw ConvertError(
        fmt::format("already a file for the driver: it holds {} of the card's own events "
                    "(timbres, mode, pitch-bend range) and needs no conversion",
                    song.card_events));
  }
  return song;
}

}  // namespace

Conversion convert_general_midi(std::span<const uint8_t> file, const Bank& bank,
                                const BankSoundLengths& lengths, const ConvertOptions& options) {
  const SourceSong song = read_general_midi(file);
  return Converter(song, bank, Lengths(lengths), options).run();
}

Conversion convert_general_midi(std::span<const uint8_t> file, const Bank& bank,
                                SoundLengthTable& lengths, const ConvertOptions& options) {
  const SourceSong song = read_general_midi(file);
  // The instruments the song's notes can ask for: each channel's program at its note-ons, at the
  // pitch points of their keys, and the keys on the drum channel.
  std::array<PitchPoints, 128> melodic{};
  std::bitset<128> percussion;
  std::array<uint8_t, 16> program{};
  for (const SourceEvent& e : song.events) {
    if (e.is_tempo()) continue;
    if (e.kind() == 0xC0) program[e.channel()] = e.data1 & 0x7F;
    if (e.kind() != 0x90 || e.data2 == 0) continue;
    if (e.channel() == kDrumChannel) {
      percussion.set(e.data1 & 0x7F);
    } else {
      melodic[program[e.channel()]] |= pitch_points_of(e.data1 & 0x7F);
    }
  }
  lengths.measure_ahead(melodic, percussion);
  return Converter(song, bank, Lengths(lengths), options).run();
}

std::string summary_line(const ConvertStats& s) {
  return fmt::format(
      "notes {} in, {} out, {} stolen, {} dropped, peak polyphony {}, {} timbre loads", s.notes_in,
      s.notes_out, s.stolen, s.dropped, s.peak_polyphony, s.timbre_loads);
}

}  // namespace fmres::gm
