// What a Standard MIDI File holds and how the driver will play it, read without the driver: the
// header, the tracks as the driver sets them up, a tempo map and the song's length timed as the
// driver's timer would run it, event counts per kind and channel, and what the driver ignores or
// treats specially. The reader is bounded: it never reads outside the file (bytes that a damaged
// chunk claims beyond the file's end read as 0, as the zeroed memory after a loaded file does),
// every step moves forward, and its tables have fixed limits.
//
// The same inspection decides whether a file can be played at all: `errors` (not a Standard MIDI
// File, no track) make the commands refuse it; `warnings` (damaged structure) are reported and the
// file is played as the driver plays it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "service_api/driver_limits.h"

namespace fmres::midi {

// Tracks the driver sets up from one file; a header that announces more plays only these.
inline constexpr uint16_t kMidiMaxTracks = 64;
// Tracks and file size that DOS players commonly handle: 16 tracks, and a song loaded into one
// 64 KiB segment.
inline constexpr uint16_t kMidiClassicTracks = 16;
inline constexpr uint64_t kMidiClassicBytes = 65'536;
// The emulated PC's memory: no track reads past it.
inline constexpr uint64_t kMidiMaxFileBytes = 1u << 20;
// The largest song the players load: the client's conventional memory above its own program, up
// to the 640 KiB line (host::Client::free_bytes(), checked by a test). inspect_midi() calls a
// larger file unplayable with song_too_large()'s message, and the player refuses it with the same.
inline constexpr uint64_t kMidiMaxSongBytes = 636'816;
// The message for a song of `size` bytes that does not fit, empty when it fits.
std::string song_too_large(uint64_t size);
// Why a file whose first bytes are `head` is not a Standard MIDI File ("MUS music is not a
// Standard MIDI File ...", "... (it is a WAD file)", ...), empty when it starts like one.
std::string not_midi_problem(std::span<const uint8_t> head);
// The first problem of a file of `size` bytes that starts with `head`: what it is, then whether
// it fits (song_too_large). Empty when it may be a song.
std::string midi_file_problem(std::span<const uint8_t> head, uint64_t size);
// Tempo changes kept in the tempo map (all of them are counted and timed).
inline constexpr size_t kMidiMaxTempoEntries = 1024;

// Channel-message kinds, by bits 4-6 of the status byte.
enum class MidiKind : uint8_t {
  kNoteOff,
  kNoteOn,
  kKeyPressure,
  kControlChange,
  kProgramChange,
  kChannelPressure,
  kPitchBend,
};
inline constexpr size_t kMidiKinds = 7;
inline constexpr size_t kMidiChannels = 16;
// Channels 0-10 drive voices 0-10; the driver reads over the others.
inline constexpr uint8_t kMidiPlayedChannels = limits::kSequencerVoices;

// The short name of a kind as the reports print it ("note_on", "pitch_bend", ...).
const char* midi_kind_name(MidiKind kind);

struct MidiTrackInfo {
  uint64_t offset = 0;         // of the chunk in the file
  std::string type;            // the chunk type, printable characters only
  uint32_t length = 0;         // the chunk's declared data length
  uint64_t events = 0;         // events the driver reads on this track
  uint64_t end_tick = 0;       // absolute time of the track's last event
  bool end_of_track = false;   // ended by an end-of-track event (not by running out of data)
  bool past_file_end = false;  // the chunk claims bytes beyond the end of the file
};

struct MidiTempoChange {
  uint64_t tick = 0;  // absolute tick where the driver applies it
  uint32_t usec_per_quarter = 0;
  double seconds = 0;  // when it is applied, from the start of the song
};

struct MidiCardEvents {      // the card maker's sequencer-specific events (meta 0x7F, 00 00 3F)
  uint64_t timbre = 0;       // code 1: a voice's timbre
  uint64_t mode = 0;         // code 2: melodic or percussive mode
  uint64_t pitch_range = 0;  // code 3: pitch-bend range
  uint64_t other_codes = 0;  // other codes: skipped
};

struct MidiInfo {
  uint64_t file_size = 0;
  uint32_t header_length = 0;
  uint16_t format = 0;
  uint16_t announced_tracks = 0;
  uint16_t division = 0;         // the header's raw 16 bits
  bool time_code = false;        // top bit set: frames per second and ticks per frame
  double frames_per_second = 0;  // time code only (29.97 for "-29")
  uint8_t ticks_per_frame = 0;   // time code only

  std::vector<MidiTrackInfo> tracks;       // the tracks the driver sets up, in file order
  std::vector<MidiTempoChange> tempo_map;  // the first kMidiMaxTempoEntries tempo events
  uint64_t tempo_events = 0;

  uint64_t length_ticks = 0;         // absolute time of the song's last event
  uint64_t duration_pit_clocks = 0;  // the song's length as the driver's timer runs it
  double duration_seconds() const;

  std::array<std::array<uint64_t, kMidiKinds>, kMidiChannels> channel_events{};
  uint64_t system_messages = 0;  // 0xF1-0xFE (not sysex, not meta) and odd running status
  uint64_t sysex_events = 0;
  uint64_t meta_events = 0;               // every meta event, tempo and end of track included
  uint64_t other_sequencer_specific = 0;  // meta 0x7F of another maker
  MidiCardEvents card;

  std::vector<std::string> errors;    // the file cannot be played
  std::vector<std::string> warnings;  // damaged structure; played as the driver plays it
  std::vector<std::string> notes;     // what the driver ignores or treats specially

  bool playable() const { return errors.empty(); }
  uint64_t events_of(MidiKind kind) const;  // over all channels
  uint64_t ignored_channel_events() const;  // channels 11-15
};

// Inspects a file held in memory. Never throws for any content.
MidiInfo inspect_midi(std::span<const uint8_t> file);

// A file read for inspection: its bytes, or why it could not be read.
struct MidiFileRead {
  std::vector<uint8_t> bytes;
  std::string error;  // empty on success: "cannot open it (No such file or directory)", ...
};
// Reads a file that starts like a Standard MIDI File and fits the client (midi_file_problem);
// any other file is refused after its first bytes.
MidiFileRead read_midi_file(const std::filesystem::path& file);

}  // namespace fmres::midi
