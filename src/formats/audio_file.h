// Writes rendered audio to a WAV, FLAC or Ogg Vorbis file. The audio goes to a temporary file
// beside the target and replaces the target only on commit(), so an interrupted or failed render
// never leaves a truncated file under the name the user asked for.
#pragma once

#include <cstdint>
#include <filesystem>

#include "formats/audio_sink.h"

struct sf_private_tag;  // libsndfile's handle; kept out of this header

namespace fmres::formats {

enum class AudioFileFormat { kWav, kFlac, kOgg };

// The format named by the file's extension (case-insensitive): .wav (16-bit PCM), .flac (16-bit),
// .ogg (Vorbis). Throws std::invalid_argument naming the file and the known extensions otherwise.
AudioFileFormat audio_file_format_for(const std::filesystem::path& file);

class AudioFileWriter final : public AudioSink {
 public:
  // Creates the temporary file at once. Throws std::invalid_argument for an unknown extension, a
  // rate that is not positive or a channel count other than 1 or 2, and std::runtime_error (naming
  // the file) when it cannot be created.
  AudioFileWriter(std::filesystem::path target, int sample_rate, int channels);
  // Without commit(), closes and removes the temporary file; the target is left untouched.
  ~AudioFileWriter() override;

  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  // Throws std::runtime_error naming the file when the encoder fails, std::logic_error once the
  // file is closed (after commit(), successful or not).
  void write(const int16_t* interleaved, size_t frames) override;
  // Finishes the file and renames it over the target. Throws std::runtime_error naming the file on
  // failure (the temporary is then removed), std::logic_error when the file is already closed.
  void commit();

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporary() const { return temporary_; }
  int channels() const { return channels_; }
  uint64_t frames_written() const { return frames_written_; }

 private:
  void close_file() noexcept;
  void discard() noexcept;
  [[noreturn]] void fail(const char* what, const char* detail) const;

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int channels_;
  int fd_ = -1;
  sf_private_tag* file_ = nullptr;
  uint64_t frames_written_ = 0;
  bool committed_ = false;
};

}  // namespace fmres::formats
