// A General MIDI file read for conversion: every channel message and tempo change of every track,
// merged into one list by absolute tick (ties: lower track first, then file order, the order in
// which the driver itself merges tracks). Reading is bounded (midi/smf_reader.h): a chunk that
// claims bytes beyond the file's end is read up to the end, and the reader never steps outside the
// file.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace fmres::gm {

// The file cannot be converted (not a Standard MIDI File, no track). The command line reports it
// with exit status 2.
class ConvertError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct SourceEvent {
  uint32_t tick = 0;
  uint8_t status = 0;  // 0x80-0xEF: a channel message; 0xFF: a tempo change
  uint8_t data1 = 0, data2 = 0;
  uint32_t tempo = 0;  // microseconds per quarter note, for a tempo change
  uint8_t channel() const { return status & 0x0F; }
  uint8_t kind() const { return status & 0xF0; }
  bool is_tempo() const { return status == 0xFF; }
};

struct SourceSong {
  uint16_t division = 0;  // the header's raw 16 bits, kept as they are
  uint32_t end_tick = 0;  // the latest event of any track, end-of-track events included
  std::vector<SourceEvent> events;
  uint64_t card_events = 0;  // the card maker's sequencer-specific events (meta 0x7F, 00 00 3F)
  // How the file's structure is read where it is unusual or damaged, one sentence each.
  std::vector<std::string> warnings;
};

// Throws ConvertError for a file that is no Standard MIDI File or has no track chunk.
SourceSong read_source_song(std::span<const uint8_t> file);

}  // namespace fmres::gm
