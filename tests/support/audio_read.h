// Reads back audio the tests wrote, with libsndfile: in pieces, since a stream's header need not
// say how long it is.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fmres::testing {

// A stereo ramp that survives lossless formats bit for bit.
inline std::vector<int16_t> stereo_ramp(size_t frames) {
  std::vector<int16_t> samples(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    samples[2 * i] = static_cast<int16_t>(static_cast<int>(i * 37 % 65536) - 32768);
    samples[2 * i + 1] = static_cast<int16_t>(-static_cast<int>(i % 1000));
  }
  return samples;
}

// The interleaved samples of the audio file `file`; empty when libsndfile cannot read it.
inline std::vector<int16_t> decode_audio_file(const std::filesystem::path& file) {
  SF_INFO info{};
  SNDFILE* in = sf_open(file.c_str(), SFM_READ, &info);
  if (in == nullptr) return {};
  std::vector<int16_t> samples;
  std::vector<int16_t> piece(4096 * static_cast<size_t>(info.channels));
  sf_count_t got = 0;
  while ((got = sf_readf_short(in, piece.data(), 4096)) > 0) {
    samples.insert(samples.end(), piece.begin(), piece.begin() + got * info.channels);
  }
  sf_close(in);
  return samples;
}

// The same for an audio file held in `bytes`, passed through `scratch` (removed again).
inline std::vector<int16_t> decode_audio(const std::string& bytes,
                                         const std::filesystem::path& scratch) {
  std::ofstream(scratch, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::vector<int16_t> samples = decode_audio_file(scratch);
  std::filesystem::remove(scratch);
  return samples;
}

}  // namespace fmres::testing
