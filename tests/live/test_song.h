// A short song built in code for the live playback tests: one track, 96 ticks per quarter at the
// default 120 bpm, a rising line of quarter notes on channel 0, so a song of n notes lasts n/2 s.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fmres::play_test {

inline std::vector<uint8_t> short_song(int notes) {
  std::vector<uint8_t> track;
  for (int i = 0; i < notes; ++i) {
    const auto note = static_cast<uint8_t>(60 + i % 12);
    const uint8_t events[] = {0x00, 0x90, note, 0x64,   // note on at once
                              0x60, 0x80, note, 0x40};  // note off a quarter (96 ticks) later
    for (uint8_t b : events) track.push_back(b);
  }
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0,  0,   0,   6,   0,
                               0,   0,   1,   0,   96, 'M', 'T', 'r', 'k'};
  const auto length = static_cast<uint32_t>(track.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    file.push_back(static_cast<uint8_t>(length >> shift));
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

inline void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace fmres::play_test
