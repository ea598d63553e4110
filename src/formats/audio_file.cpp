#include "formats/audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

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

// Creates a new, empty file next to `target` under an unused name and returns its descriptor.
// The name is random so that several renders into one directory never collide.
int create_temporary(const std::filesystem::path& target, std::filesystem::path& temporary) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device entropy;
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
  int last_error = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = target.filename().string() + ".partial-";
    for (int i = 0; i < 6; ++i) name += kAlphabet[pick(entropy)];
    temporary = target.parent_path() / name;
    const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    last_error = errno;
    if (last_error != EEXIST) break;
  }
  temporary.clear();
  throw std::runtime_error("cannot create audio file '" + target.string() +
                           "': " + std::strerror(last_error));
}

}  // namespace

AudioFileFormat audio_file_format_for(const std::filesystem::path& file) {
  const std::string ext = lower_extension(file);
  if (ext == ".wav") return AudioFileFormat::kWav;
  if (ext == ".flac") return AudioFileFormat::kFlac;
  if (ext == ".ogg") return AudioFileFormat::kOgg;
  throw std::invalid_argument("cannot tell the audio format of '" + file.string() +
                              "' from its extension (use .wav, .flac or .ogg)");
}

AudioFileWriter::AudioFileWriter(std::filesystem::path target, int sample_rate, int channels)
    : target_(std::move(target)), channels_(channels) {
  const AudioFileFormat format = audio_file_format_for(target_);
  if (sample_rate <= 0) {
    throw std::invalid_argument("audio file '" + target_.string() + "': sample rate " +
                                std::to_string(sample_rate) + " Hz is not positive");
  }
  if (channels != 1 && channels != 2) {
    throw std::invalid_argument("audio file '" + target_.string() + "': " +
                                std::to_string(channels) + " channels (only 1 or 2 supported)");
  }
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = channels;
  info.format = sndfile_format(format);
  if (sf_format_check(&info) == 0) {
    throw std::invalid_argument("audio file '" + target_.string() + "': cannot write " +
                                std::to_string(channels) + " channels at " +
                                std::to_string(sample_rate) + " Hz in this format");
  }
  fd_ = create_temporary(target_, temporary_);
  // We keep ownership of the descriptor (close_desc false) so that it is closed exactly once,
  // whether or not libsndfile accepts it.
  file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
  if (file_ == nullptr) {
    const std::string reason = sf_strerror(nullptr);
    discard();
    fail("cannot create", reason.c_str());
  }
}

AudioFileWriter::~AudioFileWriter() {
  if (!committed_) discard();
}

void AudioFileWriter::write(const int16_t* interleaved, size_t frames) {
  if (file_ == nullptr) {
    throw std::logic_error("audio file '" + target_.string() + "' is already closed");
  }
  if (frames == 0) return;
  const auto count = static_cast<sf_count_t>(frames);
  if (sf_writef_short(file_, interleaved, count) != count) fail("cannot write", sf_strerror(file_));
  frames_written_ += frames;
}

void AudioFileWriter::commit() {
  if (file_ == nullptr) {
    throw std::logic_error("audio file '" + target_.string() + "' is already closed");
  }
  // Closing flushes the encoder and fixes up the header; its error is the last chance to learn
  // that the data did not reach the disk.
  const int close_error = sf_close(file_);
  file_ = nullptr;
  const bool fd_closed = ::close(fd_) == 0;
  const int fd_errno = errno;
  fd_ = -1;
  if (close_error != 0) {
    const std::string reason = sf_error_number(close_error);
    discard();
    fail("cannot finish", reason.c_str());
  }
  if (!fd_closed) {
    discard();
    fail("cannot finish", std::strerror(fd_errno));
  }
  std::error_code error;
  std::filesystem::rename(temporary_, target_, error);
  if (error) {
    const std::string reason = error.message();
    discard();
    fail("cannot replace", reason.c_str());
  }
  temporary_.clear();
  committed_ = true;
}

void AudioFileWriter::close_file() noexcept {
  if (file_ != nullptr) {
    sf_close(file_);
    file_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void AudioFileWriter::discard() noexcept {
  close_file();
  if (!temporary_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
    temporary_.clear();
  }
}

void AudioFileWriter::fail(const char* what, const char* detail) const {
  throw std::runtime_error(std::string(what) + " audio file '" + target_.string() + "': " + detail);
}

}  // namespace fmres::formats
