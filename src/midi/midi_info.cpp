#include "midi/midi_info.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>

#include "midi/smf_reader.h"
#include "service_api/card_events.h"

namespace fmres::midi {

namespace {

constexpr uint32_t kDefaultTempo = 500'000;  // microseconds per quarter note
// Data bytes of each channel-message kind; kind 7 (system messages, and a running status of
// 0x70-0x7F left by a track that starts with a data byte) has none.
constexpr uint32_t kDataBytes[8] = {2, 2, 2, 2, 1, 1, 2, 0};

// The driver's timer: PIT clocks per MIDI tick for a division and a tempo. The driver counts
// 1194 PIT clocks per millisecond after truncating the tempo to whole milliseconds; a count above
// the timer's largest divisor is split into equal interrupts, one below 100 is raised to 100, and 0
// (division 0 or a tempo below 1 ms) is the standard rate of 65536 clocks.
constexpr uint64_t kPitClocksPerMs = 1194;
constexpr uint64_t kStandardRate = 65'536;
constexpr uint64_t kLargestDivisor = 0xFFFF;
constexpr uint64_t kSmallestDivisor = 100;
constexpr double kPitHz = 14'318'180.0 / 12.0;

uint64_t clocks_from_count(uint64_t count) {
  if (count == 0) return kStandardRate;
  if (count < kSmallestDivisor) return kSmallestDivisor;
  const uint64_t interrupts = (count + kLargestDivisor - 1) / kLargestDivisor;
  return count / interrupts * interrupts;
}

// Frames per second times 100 of a time-code division ("-29" is 29.97).
uint64_t time_code_fps_x100(uint16_t division) {
  const auto negated = static_cast<uint8_t>(-static_cast<int8_t>(division >> 8));
  return negated == 29 ? 2997 : uint64_t{negated} * 100;
}

uint64_t clocks_per_tick(uint16_t division, uint32_t usec) {
  if ((division & 0x8000) != 0) {  // time code: the tempo plays no part
    const uint64_t ticks_per_frame = division & 0xFF;
    if (ticks_per_frame == 0) return kStandardRate;
    return clocks_from_count(kPitClocksPerMs * 1000 * 100 /
                             (time_code_fps_x100(division) * ticks_per_frame));
  }
  if (division == 0 || usec < 1000) return kStandardRate;
  return clocks_from_count(uint64_t{usec / 1000} * kPitClocksPerMs / division);
}

std::string printable(std::span<const uint8_t> file, uint64_t at) {
  std::string text;
  for (uint64_t i = at; i < at + 4; ++i) {
    const uint8_t c = i < file.size() ? file[i] : 0;
    text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  return text;
}

// One track as the driver reads it: a read position that never passes the chunk's end, the
// absolute time of its next event and its running status. As in the driver, a track has ended
// exactly when its running status is 0x2F (the end-of-track type), whichever way it got there:
// an end-of-track event, the chunk's end, or a first event that starts with the data byte 0x2F.
// The driver's reading is not the standard's, so events are read here as it reads them, not
// with SmfTrackReader: every status byte (meta and sysex too) becomes the running status, a
// tempo's length is one byte, and a variable-length quantity runs on for as long as its bytes
// say so.
struct TrackCursor {
  SmfCursor in;
  uint32_t abs_time = 0;  // 32 bits, wrapping, as the driver keeps it
  uint8_t status = 0;
  bool ended() const { return status == kSmfMetaEndOfTrack; }
  void finish() { status = kSmfMetaEndOfTrack; }
};

class Simulation {
 public:
  Simulation(std::span<const uint8_t> file, MidiInfo& info) : file_(file), info_(info) {}

  void add_track(uint64_t first, uint64_t end) {
    cursors_.push_back(TrackCursor{.in = SmfCursor(file_, first, end)});
    auto& c = cursors_.back();
    c.abs_time = vlq(c);
    c.status = c.in.peek();
    if (c.ended() && !c.in.done()) {
      const size_t index = cursors_.size() - 1;
      info_.notes.push_back(fmt::format(
          "track {}: its first event starts with the data byte 0x2F, which the driver takes for "
          "the end of the track: {}",
          index, index == 0 ? "only that first event plays" : "the track never plays"));
    }
  }

  void run();

 private:
  // A variable-length quantity as the driver reads it: with no limit on its length, up to the
  // chunk's end.
  static uint32_t vlq(TrackCursor& t) {
    uint8_t b = t.in.next();
    uint32_t value = b;
    if ((b & 0x80) != 0) {
      value &= 0x7F;
      while ((b & 0x80) != 0 && !t.in.done()) {
        b = t.in.next();
        value = (value << 7) + (b & 0x7Fu);
      }
    }
    return value;
  }

  void event(size_t index);
  void meta(size_t index);
  // The merge: the track with the earliest next event (ties to the lowest number; track 0 is the
  // first candidate even when it has ended). Returns false when every track has ended.
  bool next_track(size_t& current, uint64_t& delay);

  std::span<const uint8_t> file_;
  MidiInfo& info_;
  std::vector<TrackCursor> cursors_;
  uint64_t clocks_per_tick_ = 0;
  uint64_t clocks_ = 0;  // PIT clocks since the song started
  uint32_t tick_count_ = 0;
  uint64_t ticks_ = 0;  // ticks since the start, without the 32-bit wrap
};

void Simulation::run() {
  if (cursors_.empty()) return;
  clocks_per_tick_ = clocks_per_tick(info_.division, kDefaultTempo);
  // The first pass starts with track 0's first event, whatever its delta time.
  size_t current = 0;
  for (;;) {
    event(current);
    uint64_t delay = 0;
    if (!next_track(current, delay)) break;
    clocks_ += delay * clocks_per_tick_;
    ticks_ += delay;
  }
  info_.length_ticks = ticks_;
  info_.duration_pit_clocks = clocks_;
}

void Simulation::event(size_t index) {
  TrackCursor& t = cursors_[index];
  MidiTrackInfo& track = info_.tracks[index];
  if (t.in.done()) {
    t.finish();  // nothing left to read: the track ends where its chunk ends
    track.end_tick = ticks_;
    return;
  }
  ++track.events;
  const uint8_t first = t.in.peek();
  if ((first & 0x80) != 0) {
    t.status = first;
    t.in.next();
  }
  if (t.status == kSmfSysex || t.status == kSmfSysexContinuation) {
    ++info_.sysex_events;
    t.in.skip(vlq(t));
  } else if (t.status == kSmfMeta) {
    meta(index);
  } else {
    const unsigned kind = (t.status >> 4) & 7u;
    if (t.status >= 0x80 && kind < kMidiKinds) {
      ++info_.channel_events[t.status & 0x0F][kind];
    } else {
      ++info_.system_messages;
    }
    t.in.skip(kDataBytes[kind]);
  }
  if (t.ended()) track.end_tick = ticks_;
}

void Simulation::meta(size_t index) {
  TrackCursor& t = cursors_[index];
  ++info_.meta_events;
  const uint8_t type = t.in.peek();
  if (type == kSmfMetaEndOfTrack) {
    t.finish();
    info_.tracks[index].end_of_track = true;
    return;
  }
  t.in.next();
  if (type == kSmfMetaTempo) {
    const uint8_t length = t.in.next();  // a tempo always holds three bytes, whatever this says
    uint32_t usec = 0;
    for (int i = 0; i < 3; ++i) usec = usec * 256 + t.in.next();
    clocks_per_tick_ = clocks_per_tick(info_.division, usec);
    if (info_.tempo_map.size() < kMidiMaxTempoEntries) {
      info_.tempo_map.push_back({ticks_, usec, static_cast<double>(clocks_) / kPitHz});
    }
    if (length != 3 && info_.tempo_events == 0) {
      info_.notes.push_back(fmt::format(
          "a tempo event has length {}; the driver always reads three tempo bytes", length));
    }
    ++info_.tempo_events;
    return;
  }
  const uint32_t length = vlq(t);
  if (type == kSmfMetaSequencerSpecific) {
    const uint64_t d = t.in.pos();
    if (t.in.byte_at(d) == kCardMakerId[0] && t.in.byte_at(d + 1) == kCardMakerId[1] &&
        t.in.byte_at(d + 2) == kCardMakerId[2]) {
      switch (t.in.byte_at(d + 3) << 8 | t.in.byte_at(d + 4)) {
        case card_events::kCodeTimbre:
          ++info_.card.timbre;
          break;
        case card_events::kCodeMode:
          ++info_.card.mode;
          break;
        case card_events::kCodePitchRange:
          ++info_.card.pitch_range;
          break;
        default:
          ++info_.card.other_codes;
          break;
      }
    } else {
      ++info_.other_sequencer_specific;
    }
  }
  t.in.skip(length);
}

bool Simulation::next_track(size_t& current, uint64_t& delay) {
  constexpr uint32_t kNever = 0x7FFFFFFF;
  TrackCursor& c = cursors_[current];
  if (c.ended()) {
    c.abs_time = kNever;
  } else {
    c.abs_time += vlq(c);
  }
  size_t min = 0;
  for (size_t n = 1; n < cursors_.size(); ++n) {
    if (static_cast<int32_t>(cursors_[n].abs_time) < static_cast<int32_t>(cursors_[min].abs_time) &&
        !cursors_[n].ended()) {
      min = n;
    }
  }
  if (cursors_[min].ended()) return false;
  const auto delta = static_cast<int32_t>(cursors_[min].abs_time - tick_count_);
  tick_count_ = cursors_[min].abs_time;
  current = min;
  delay = delta < 0 ? 0 : static_cast<uint64_t>(delta);
  return true;
}

// Header and chunk walk; fills info.tracks and returns false with an error when nothing can play.
bool read_structure(std::span<const uint8_t> file, MidiInfo& info, Simulation& sim) {
  info.file_size = file.size();
  if (!starts_like_smf(file)) {
    info.errors.push_back("not a Standard MIDI File (it does not start with MThd)");
    return false;
  }
  if (file.size() < kSmfHeaderBytes) {
    info.errors.push_back(fmt::format(
        "not a Standard MIDI File (the file ends inside its header: {} of 14 bytes)", file.size()));
    return false;
  }
  const SmfHeader header = read_smf_header(file);
  info.header_length = header.length;
  info.format = header.format;
  info.announced_tracks = header.tracks;
  info.division = header.division;
  if (info.header_length < 6) {
    info.errors.push_back(
        fmt::format("not a Standard MIDI File (its header is {} bytes long, shorter than 6)",
                    info.header_length));
    return false;
  }
  const uint64_t first_chunk = header.first_chunk();
  if (!smf_chunk_at(file, first_chunk)) {
    info.errors.push_back(
        fmt::format("no track chunk inside the file (the first would start at byte {} of {})",
                    first_chunk, file.size()));
    return false;
  }
  if (info.announced_tracks == 0) {
    info.errors.push_back("the header announces 0 tracks: the driver plays nothing");
    return false;
  }

  if (info.header_length > 6) {
    info.notes.push_back(
        fmt::format("the header is {} bytes long; the bytes beyond the usual 6 are skipped",
                    info.header_length));
  }
  if (info.format > 2) {
    info.warnings.push_back(
        fmt::format("unknown format {}; played as tracks side by side", info.format));
  } else if (info.format == 2) {
    info.notes.push_back(
        "format 2 (independent sequences): the driver plays all tracks at once, merged by time");
  }
  if ((info.division & 0x8000) != 0) {
    info.time_code = true;
    info.frames_per_second = static_cast<double>(time_code_fps_x100(info.division)) / 100.0;
    info.ticks_per_frame = static_cast<uint8_t>(info.division & 0xFF);
    info.notes.push_back(
        "time-code division: every tick lasts the same time and tempo events change nothing");
    if (info.ticks_per_frame == 0) {
      info.warnings.push_back(
          "time-code division with 0 ticks per frame: the driver runs at "
          "the timer's standard rate, about 18.2 ticks a second");
    }
  } else if (info.division == 0) {
    info.warnings.push_back(
        "division 0: the driver runs at the timer's standard rate, about 18.2 ticks a second");
  }
  if (info.announced_tracks > kMidiMaxTracks) {
    info.warnings.push_back(fmt::format("the header announces {} tracks; only the first {} play",
                                        info.announced_tracks, kMidiMaxTracks));
  }
  if (info.announced_tracks > kMidiClassicTracks) {
    info.notes.push_back(
        fmt::format("{} tracks: more than {}: players built for {} tracks drop the rest",
                    info.announced_tracks, kMidiClassicTracks, kMidiClassicTracks));
  }
  if (file.size() > kMidiClassicBytes) {
    info.notes.push_back(
        fmt::format("{} bytes: more than 64 KiB: a DOS program that loads a song into one 64 KiB "
                    "segment cannot "
                    "hold it",
                    file.size()));
  }

  const uint16_t count = std::min(info.announced_tracks, kMidiMaxTracks);
  uint64_t at = first_chunk;
  for (uint16_t n = 0; n < count; ++n) {
    MidiTrackInfo track;
    track.offset = at;
    const std::optional<SmfChunk> chunk = smf_chunk_at(file, at);
    if (!chunk) {
      info.warnings.push_back(fmt::format(
          "track {}: the header announces {} tracks but the file holds only {}; the rest play "
          "as empty tracks",
          n, info.announced_tracks, n));
      // Everything after the file reads as 0: empty chunks, so empty tracks.
      for (uint16_t m = n; m < count; ++m) {
        info.tracks.push_back({.offset = at, .type = "????", .past_file_end = true});
        sim.add_track(at + kSmfChunkHeaderBytes, at + kSmfChunkHeaderBytes);
      }
      break;
    }
    track.type = printable(file, at);
    track.length = chunk->length;
    const uint64_t first = chunk->data();
    const uint64_t end = std::min(chunk->end(), kMidiMaxFileBytes);
    if (track.type != "MTrk") {
      info.warnings.push_back(fmt::format(
          "track {}: chunk type '{}' is not MTrk; the driver plays it as a track", n, track.type));
    }
    if (chunk->end() > file.size()) {
      track.past_file_end = true;
      info.warnings.push_back(
          fmt::format("track {}: its chunk of {} bytes runs {} bytes past the end of the file", n,
                      track.length, chunk->end() - file.size()));
    }
    if (track.length >= kMidiClassicBytes) {
      info.notes.push_back(fmt::format(
          "track {}: a chunk of 64 KiB or more: a DOS program that loads a song into one 64 KiB "
          "segment cannot hold it",
          n));
    }
    info.tracks.push_back(track);
    sim.add_track(first, end);
    at = chunk->end();
  }
  return true;
}

void describe_events(MidiInfo& info) {
  for (size_t n = 0; n < info.tracks.size(); ++n) {
    const MidiTrackInfo& t = info.tracks[n];
    if (!t.end_of_track && !(t.past_file_end && t.length == 0 && t.type == "????")) {
      info.warnings.push_back(
          fmt::format("track {}: no end-of-track event; the track ends where its data ends", n));
    }
  }
  if (const uint64_t ignored = info.ignored_channel_events(); ignored != 0) {
    info.notes.push_back(fmt::format(
        "{} events on channels 11-15 are read over and ignored (the driver plays channels 0-10 "
        "on voices 1-11)",
        ignored));
  }
  const uint64_t programs = info.events_of(MidiKind::kProgramChange);
  const uint64_t controls = info.events_of(MidiKind::kControlChange);
  if (programs + controls != 0) {
    info.notes.push_back(fmt::format(
        "{} program changes and {} control changes are ignored: voices keep the timbres the "
        "card's own events or a client gave them",
        programs, controls));
  }
  if (info.card.timbre + info.card.mode + info.card.pitch_range != 0) {
    info.notes.push_back(
        fmt::format("card events: {} timbre, {} mode and {} pitch-bend range changes",
                    info.card.timbre, info.card.mode, info.card.pitch_range));
  }
  if (info.card.other_codes != 0) {
    info.notes.push_back(
        fmt::format("{} card events with unknown codes are skipped", info.card.other_codes));
  }
  if (info.sysex_events + info.other_sequencer_specific != 0) {
    info.notes.push_back(
        fmt::format("{} system-exclusive and {} other sequencer-specific events are skipped",
                    info.sysex_events, info.other_sequencer_specific));
  }
  if (info.system_messages != 0) {
    info.warnings.push_back(fmt::format(
        "{} system or stray messages (0xF1-0xFE, or data with no status before it) are read as "
        "messages without data",
        info.system_messages));
  }
}

}  // namespace

const char* midi_kind_name(MidiKind kind) {
  static constexpr const char* kNames[kMidiKinds] = {
      "note_off",       "note_on",          "key_pressure", "control_change",
      "program_change", "channel_pressure", "pitch_bend"};
  return kNames[static_cast<size_t>(kind)];
}

double MidiInfo::duration_seconds() const {
  return static_cast<double>(duration_pit_clocks) / kPitHz;
}

uint64_t MidiInfo::events_of(MidiKind kind) const {
  uint64_t sum = 0;
  for (const auto& channel : channel_events) sum += channel[static_cast<size_t>(kind)];
  return sum;
}

uint64_t MidiInfo::ignored_channel_events() const {
  uint64_t sum = 0;
  for (size_t c = kMidiPlayedChannels; c < kMidiChannels; ++c) {
    for (uint64_t n : channel_events[c]) sum += n;
  }
  return sum;
}

std::string song_too_large(uint64_t size) {
  if (size <= kMidiMaxSongBytes) return {};
  return fmt::format("the song is {} bytes; it does not fit the client's {} bytes of memory", size,
                     kMidiMaxSongBytes);
}

std::string not_midi_problem(std::span<const uint8_t> head) {
  auto starts_with = [&](std::string_view magic) {
    return head.size() >= magic.size() && std::memcmp(head.data(), magic.data(), magic.size()) == 0;
  };
  if (starts_with("MThd")) return {};
  if (starts_with("MUS\x1a")) {
    return "MUS music is not a Standard MIDI File (Doom's own format; fmres does not convert it)";
  }
  if (starts_with("IWAD") || starts_with("PWAD")) {
    return "not a Standard MIDI File (it does not start with MThd: it is a WAD file)";
  }
  if (starts_with("RIFF"))
    return "not a Standard MIDI File (it does not start with MThd: it is a RIFF file, a WAV "
           "perhaps)";
  return "not a Standard MIDI File (it does not start with MThd)";
}

std::string midi_file_problem(std::span<const uint8_t> head, uint64_t size) {
  if (std::string problem = not_midi_problem(head); !problem.empty()) return problem;
  return song_too_large(size);
}

MidiInfo inspect_midi(std::span<const uint8_t> file) {
  MidiInfo info;
  Simulation sim(file, info);
  // What the file is comes first: a large WAV is not a MIDI file, however large.
  if (std::string error = midi_file_problem(file, file.size()); !error.empty()) {
    info.file_size = file.size();
    info.errors.push_back(std::move(error));
    return info;
  }
  if (!read_structure(file, info, sim)) return info;
  sim.run();
  describe_events(info);
  return info;
}

MidiFileRead read_midi_file(const std::filesystem::path& file) {
  MidiFileRead result;
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) {
    result.error = "cannot read it (it is a directory)";
    return result;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    result.error = fmt::format("cannot open it ({})", std::strerror(errno));
    return result;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size < 0 || !in) {
    result.error = "cannot read it";
    return result;
  }
  // The first bytes say what the file is before its size is judged, and only a file that fits
  // the client is read in full.
  std::vector<uint8_t> head(static_cast<size_t>(std::min<std::streamoff>(size, 4)));
  if (!in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()))) {
    result.error = fmt::format("cannot read it ({})", std::strerror(errno));
    return result;
  }
  if (std::string problem = midi_file_problem(head, static_cast<uint64_t>(size));
      !problem.empty()) {
    result.error = std::move(problem);
    return result;
  }
  in.seekg(0, std::ios::beg);
  result.bytes.resize(static_cast<size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(result.bytes.data()), size)) {
    result.bytes.clear();
    result.error = fmt::format("cannot read it ({})", std::strerror(errno));
  }
  return result;
}

}  // namespace fmres::midi
