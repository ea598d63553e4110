#include "formats/audio_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <utility>

#include "formats/le_bytes.h"
#include "formats/sndfile_stream.h"

namespace fmres::formats {
namespace {

std::string lower_extension(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

int sndfile_format(AudioFileFormat format) {
  switch (format) {
    case AudioFileFormat::kWav:
      return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case AudioFileFormat::kFlac:
      return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case AudioFileFormat::kOgg:
      return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  }
  throw std::logic_error("unhandled audio file format");
}

// The header of a 16-bit PCM WAV whose length is not known when it starts: the RIFF and data
// sizes are 0xFFFFFFFF, which readers of a stream take as "until the end".
std::vector<uint8_t> open_ended_wav_header(int sample_rate, int channels) {
  constexpr uint32_t kOpenEnded = 0xFFFFFFFF;
  const auto rate = static_cast<uint32_t>(sample_rate);
  const auto block = static_cast<uint32_t>(channels * 2);
  std::vector<uint8_t> header(44);
  const auto tag = [&](size_t at, const char(&name)[5]) {
    std::copy(name, name + 4, header.begin() + static_cast<std::ptrdiff_t>(at));
  };
  tag(0, "RIFF");
  put_u32(header, 4, kOpenEnded);
  tag(8, "WAVE");
  tag(12, "fmt ");
  put_u32(header, 16, 16);  // the size of a plain PCM format chunk
  put_u16(header, 20, 1);   // PCM
  put_u16(header, 22, static_cast<uint32_t>(channels));
  put_u32(header, 24, rate);
  put_u32(header, 28, rate * block);
  put_u16(header, 32, block);
  put_u16(header, 34, 16);  // bits per sample
  tag(36, "data");
  put_u32(header, 40, kOpenEnded);
  return header;
}

}  // namespace

std::optional<AudioFileFormat> audio_format_from_extension(const std::filesystem::path& file) {
  const std::string ext = lower_extension(file);
  if (ext == ".wav") return AudioFileFormat::kWav;
  if (ext == ".flac") return AudioFileFormat::kFlac;
  if (ext == ".ogg") return AudioFileFormat::kOgg;
  return std::nullopt;
}

AudioFileFormat audio_file_format_for(const std::filesystem::path& file) {
  if (const auto format = audio_format_from_extension(file)) return *format;
  throw std::invalid_argument("cannot tell the audio format of '" + file.string() +
                              "' from its extension (use .wav, .flac or .ogg)");
}

AudioFileFormat audio_output_format(const std::filesystem::path& target, AudioFileFormat unnamed) {
  if (is_standard_output(target)) return unnamed;
  if (const auto format = audio_format_from_extension(target)) return *format;
  try {
    if (const auto format = audio_format_from_extension(final_target(target))) return *format;
  } catch (const std::runtime_error&) {  // NOLINT(bugprone-empty-catch): the name decides then
  }
  if (written_in_place(target)) return unnamed;
  return audio_file_format_for(target);
}

const char* audio_file_extension(AudioFileFormat format) {
  switch (format) {
    case AudioFileFormat::kWav:
      return ".wav";
    case AudioFileFormat::kFlac:
      return ".flac";
    case AudioFileFormat::kOgg:
      return ".ogg";
  }
  throw std::logic_error("unhandled audio file format");
}

AudioFileWriter::AudioFileWriter(std::filesystem::path target, int sample_rate, int channels,
                                 AudioFileFormat unnamed)
    : target_(std::move(target)),
      format_(audio_output_format(target_, unnamed)),
      channels_(channels) {
  const std::string name = describe_target(target_);
  if (sample_rate <= 0) {
    throw std::invalid_argument("audio file " + name + ": sample rate " +
                                std::to_string(sample_rate) + " Hz is not positive");
  }
  if (channels != 1 && channels != 2) {
    throw std::invalid_argument("audio file " + name + ": " + std::to_string(channels) +
                                " channels (only 1 or 2 supported)");
  }
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = channels;
  info.format = sndfile_format(format_);
  if (sf_format_check(&info) == 0) {
    throw std::invalid_argument("audio file " + name + ": cannot write " +
                                std::to_string(channels) + " channels at " +
                                std::to_string(sample_rate) + " Hz in this format");
  }
  out_ = std::make_unique<OutputTarget>(target_, "audio file");
  if (!out_->streamed()) {
    // We keep ownership of the descriptor (close_desc false) so that it is closed exactly once,
    // whether or not libsndfile accepts it.
    file_ = sf_open_fd(out_->fd(), SFM_WRITE, &info, SF_FALSE);
  } else if (format_ == AudioFileFormat::kWav) {
    // libsndfile writes no WAV to a stream (it must go back to fill in the lengths).
    out_->write(open_ended_wav_header(sample_rate, channels));
    return;
  } else {
    stream_ = std::make_unique<SndfileStream>(*out_);
    file_ = sf_open_virtual(stream_->io(), SFM_WRITE, &info, stream_.get());
    if (file_ == nullptr) stream_->rethrow_failure();
  }
  if (file_ == nullptr) fail("cannot create", sf_strerror(nullptr));
}

AudioFileWriter::~AudioFileWriter() {
  close_encoder();
}

void AudioFileWriter::write(const int16_t* interleaved, size_t frames) {
  if (closed_) {
    throw std::logic_error("audio file " + describe_target(target_) + " is already closed");
  }
  if (frames == 0) return;
  if (file_ == nullptr) {
    const size_t samples = frames * static_cast<size_t>(channels_);
    bytes_.resize(samples * 2);
    for (size_t i = 0; i < samples; ++i)
      put_u16(bytes_, 2 * i, static_cast<uint16_t>(interleaved[i]));
    out_->write(bytes_);
  } else {
    const auto count = static_cast<sf_count_t>(frames);
    if (sf_writef_short(file_, interleaved, count) != count) {
      if (stream_) stream_->rethrow_failure();
      fail("cannot write", sf_strerror(file_));
    }
  }
  frames_written_ += frames;
}

void AudioFileWriter::commit() {
  if (closed_) {
    throw std::logic_error("audio file " + describe_target(target_) + " is already closed");
  }
  closed_ = true;
  if (file_ != nullptr) {
    // Closing flushes the encoder and fixes up the header; its error is the last chance to learn
    // that the data did not reach the disk.
    const int close_error = sf_close(std::exchange(file_, nullptr));
    if (stream_) stream_->rethrow_failure();
    if (close_error != 0) fail("cannot finish", sf_error_number(close_error));
  }
  out_->commit();
}

void AudioFileWriter::close_encoder() noexcept {
  closed_ = true;
  if (file_ != nullptr) sf_close(std::exchange(file_, nullptr));
}

void AudioFileWriter::fail(const char* what, const char* detail) {
  close_encoder();
  out_->abandon();
  throw std::runtime_error(std::string(what) + " audio file " + describe_target(target_) + ": " +
                           detail);
}

}  // namespace fmres::formats
