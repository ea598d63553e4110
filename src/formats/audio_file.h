// Writes rendered audio to a WAV, FLAC, Ogg Vorbis or headerless raw file. A file goes to a
// temporary file and replaces the target only on commit(), so an interrupted or failed render
// never leaves a truncated file under the name the user asked for (formats/output_target.h).
// Standard output and devices or FIFOs are written as streams: FLAC and Ogg as they come, WAV with
// a header that leaves its lengths open (0xFFFFFFFF), as tools that pipe WAV do.
// WAV is written here rather than by libsndfile, so that a file too long for the 32-bit sizes of
// plain WAV (4 GiB) can become RF64 when it is finished, while every shorter one stays plain WAV.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/audio_sink.h"
#include "formats/output_target.h"

struct sf_private_tag;  // libsndfile's handle; kept out of this header

namespace fmres::formats {

class SndfileStream;

enum class AudioFileFormat { kWav, kFlac, kOgg, kRaw };

// How samples are stored (WAV, FLAC and raw; Ogg Vorbis has its own). FLAC takes no float.
enum class SampleFormat { kPcm16, kPcm24, kFloat32 };

// Bytes per sample: 2, 3, 4.
size_t sample_bytes(SampleFormat format);

// Descriptive tags of FLAC and Ogg files (Vorbis comments); empty ones are left out.
struct AudioTags {
  std::string title;
  std::string comment;
  std::string software;
};

// The largest RIFF size of a plain WAV; a longer file becomes RF64.
inline constexpr uint64_t kPlainWavLimit = 0xFFFFFFFF;

struct AudioFileSettings {
  int sample_rate = 44'100;
  int channels = 2;  // 1 or 2
  SampleFormat sample_format = SampleFormat::kPcm16;
  std::optional<double> quality;  // Ogg Vorbis, 0 (smallest) to 10 (best); libsndfile's default
  AudioTags tags;
  uint64_t plain_wav_limit = kPlainWavLimit;  // lower only to try RF64 on small files
};

// The format named by the file's extension (case-insensitive): .wav, .flac, .ogg (Vorbis), .raw
// (headerless little-endian samples). Throws std::invalid_argument naming the file and the known
// extensions otherwise.
AudioFileFormat audio_file_format_for(const std::filesystem::path& file);
// The format named by the extension, or nothing.
std::optional<AudioFileFormat> audio_format_from_extension(const std::filesystem::path& file);
// The format an output gets: its extension's (or that of the file its symlinks lead to), else
// `unnamed` for standard output and targets written in place, whose names need not say. Throws
// as audio_file_format_for() otherwise.
AudioFileFormat audio_output_format(const std::filesystem::path& target, AudioFileFormat unnamed);
// ".wav", ".flac", ".ogg", ".raw".
const char* audio_file_extension(AudioFileFormat format);

class AudioFileWriter final : public AudioSink {
 public:
  // Opens the target at once (formats/output_target.h). `unnamed` is the format for a target
  // whose name does not tell (standard output, a device). Throws std::invalid_argument for an
  // unknown extension, a rate that is not positive or a channel count other than 1 or 2, and
  // std::runtime_error (naming the file) when it cannot be created.
  AudioFileWriter(std::filesystem::path target, int sample_rate, int channels,
                  AudioFileFormat unnamed = AudioFileFormat::kWav);
  // The same with every setting; also std::invalid_argument for float samples in FLAC or a
  // quality outside 0..10.
  AudioFileWriter(std::filesystem::path target, const AudioFileSettings& settings,
                  AudioFileFormat unnamed = AudioFileFormat::kWav);
  // Without commit(), closes and removes the temporary file; the target is left untouched.
  ~AudioFileWriter() override;

  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  // Throws std::runtime_error naming the file when the encoder fails (BrokenPipe when a stream's
  // reader has gone), std::logic_error once the file is closed (after commit(), successful or not).
  void write(const int16_t* interleaved, size_t frames) override;
  // Samples where 1.0 is full scale (an int16_t sample s is s / 32768). Integer formats round and
  // clip them; clipped_samples() counts those that ended at full scale.
  void write(const float* interleaved, size_t frames);
  // Finishes the file and renames it over the target. Throws std::runtime_error naming the file on
  // failure (the temporary is then removed), std::logic_error when the file is already closed.
  void commit();

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporary() const { return out_->temporary(); }
  bool streamed() const { return out_->streamed(); }
  AudioFileFormat format() const { return format_; }
  int channels() const { return channels_; }
  uint64_t frames_written() const { return frames_written_; }
  // Samples (per channel) stored at the largest or smallest value the format holds.
  uint64_t clipped_samples() const { return clipped_samples_; }
  // True once commit() made a WAV too long for plain WAV into RF64.
  bool became_rf64() const { return became_rf64_; }

 private:
  void close_encoder() noexcept;
  [[noreturn]] void fail(const char* what, const char* detail);
  // Writes samples already in bytes_ (by the WAV/raw path) or hands them to libsndfile.
  void write_bytes();
  void finish_wav();

  std::filesystem::path target_;
  AudioFileFormat format_;
  int channels_;
  AudioFileSettings settings_;
  std::unique_ptr<OutputTarget> out_;
  std::unique_ptr<SndfileStream> stream_;  // libsndfile's I/O when the target is a stream
  sf_private_tag* file_ = nullptr;         // none for a streamed WAV, which is written here
  std::vector<uint8_t> bytes_;             // WAV and raw samples, little-endian
  std::vector<int32_t> ints_;              // samples on their way to libsndfile
  std::vector<float> floats_;
  uint64_t frames_written_ = 0;
  uint64_t clipped_samples_ = 0;
  bool became_rf64_ = false;
  bool closed_ = false;
};

}  // namespace fmres::formats
