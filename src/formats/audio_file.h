// Writes rendered audio to a WAV, FLAC or Ogg Vorbis file. A file goes to a temporary file and
// replaces the target only on commit(), so an interrupted or failed render never leaves a
// truncated file under the name the user asked for (formats/output_target.h). Standard output
// and devices or FIFOs are written as streams: FLAC and Ogg as they come, WAV with a header that
// leaves its lengths open (0xFFFFFFFF), as tools that pipe WAV do.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "formats/audio_sink.h"
#include "formats/output_target.h"

struct sf_private_tag;  // libsndfile's handle; kept out of this header

namespace fmres::formats {

class SndfileStream;

enum class AudioFileFormat { kWav, kFlac, kOgg };

// The format named by the file's extension (case-insensitive): .wav (16-bit PCM), .flac (16-bit),
// .ogg (Vorbis). Throws std::invalid_argument naming the file and the known extensions otherwise.
AudioFileFormat audio_file_format_for(const std::filesystem::path& file);
// The format named by the extension, or nothing.
std::optional<AudioFileFormat> audio_format_from_extension(const std::filesystem::path& file);
// The format an output gets: its extension's (or that of the file its symlinks lead to), else
// `unnamed` for standard output and targets written in place, whose names need not say. Throws
// as audio_file_format_for() otherwise.
AudioFileFormat audio_output_format(const std::filesystem::path& target, AudioFileFormat unnamed);
// ".wav", ".flac", ".ogg".
const char* audio_file_extension(AudioFileFormat format);

class AudioFileWriter final : public AudioSink {
 public:
  // Opens the target at once (formats/output_target.h). `unnamed` is the format for a target
  // whose name does not tell (standard output, a device). Throws std::invalid_argument for an
  // unknown extension, a rate that is not positive or a channel count other than 1 or 2, and
  // std::runtime_error (naming the file) when it cannot be created.
  AudioFileWriter(std::filesystem::path target, int sample_rate, int channels,
                  AudioFileFormat unnamed = AudioFileFormat::kWav);
  // Without commit(), closes and removes the temporary file; the target is left untouched.
  ~AudioFileWriter() override;

  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  // Throws std::runtime_error naming the file when the encoder fails (BrokenPipe when a stream's
  // reader has gone), std::logic_error once the file is closed (after commit(), successful or not).
  void write(const int16_t* interleaved, size_t frames) override;
  // Finishes the file and renames it over the target. Throws std::runtime_error naming the file on
  // failure (the temporary is then removed), std::logic_error when the file is already closed.
  void commit();

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporary() const { return out_->temporary(); }
  bool streamed() const { return out_->streamed(); }
  AudioFileFormat format() const { return format_; }
  int channels() const { return channels_; }
  uint64_t frames_written() const { return frames_written_; }

 private:
  void close_encoder() noexcept;
  [[noreturn]] void fail(const char* what, const char* detail);

  std::filesystem::path target_;
  AudioFileFormat format_;
  int channels_;
  std::unique_ptr<OutputTarget> out_;
  std::unique_ptr<SndfileStream> stream_;  // libsndfile's I/O when the target is a stream
  sf_private_tag* file_ = nullptr;         // none for a streamed WAV, which is written here
  std::vector<uint8_t> bytes_;             // a streamed WAV's samples, little-endian
  uint64_t frames_written_ = 0;
  bool closed_ = false;
};

}  // namespace fmres::formats
