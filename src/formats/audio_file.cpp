/*
 * Turns blocks of 16-bit or float frames into an audio file by one of two paths, settled in the
 * constructor. WAV and raw samples are packed into bytes here and go straight to out_; for FLAC
 * and Ogg, file_ is an open libsndfile handle that writes to the descriptor or, for a stream,
 * through stream_. A null file_ sends write() and commit() down the first path. Both write()
 * methods add to frames_written_, from which finish_wav() computes the final sizes. The order is
 * construct, write, then commit() once; closed_ makes later calls throw.
 */
#include "formats/audio_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "formats/le_bytes.h"
#include "formats/sndfile_stream.h"

namespace fmres::formats {
namespace {

std::string lower_extension(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  // std::tolower is undefined for negative values, which a plain char may hold in a non-ASCII
  // name, so each byte passes through as unsigned.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

int sndfile_format(AudioFileFormat format, SampleFormat samples) {
  const int subtype = samples == SampleFormat::kPcm16   ? SF_FORMAT_PCM_16
                      : samples == SampleFormat::kPcm24 ? SF_FORMAT_PCM_24
                                                        : SF_FORMAT_FLOAT;
  switch (format) {
    case AudioFileFormat::kWav:
      return SF_FORMAT_WAV | subtype;
    case AudioFileFormat::kRaw:
      return SF_FORMAT_RAW | subtype;
    case AudioFileFormat::kFlac:
      return SF_FORMAT_FLAC | subtype;
    case AudioFileFormat::kOgg:
      // Vorbis is a lossy codec with no integer or float variant to pick, so the sample format
      // plays no part.
      return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  }
  throw std::logic_error("unhandled audio file format");
}

constexpr size_t kDs64Chunk = 36;  // "ds64", its size, RIFF and data sizes, sample count, table

// The fmt chunk: PCM for integer samples; IEEE float for float ones, which also carries the size
// of an extension (0), as every format but PCM must.
std::vector<uint8_t> format_chunk(int sample_rate, int channels, SampleFormat samples) {
  const bool is_float = samples == SampleFormat::kFloat32;
  const auto rate = static_cast<uint32_t>(sample_rate);
  // Bytes per frame over all channels: 16-bit stereo gives 2 x 2 = 4, and at 44100 Hz the byte
  // rate below is 176400.
  const auto block = static_cast<uint32_t>(static_cast<size_t>(channels) * sample_bytes(samples));
  std::vector<uint8_t> chunk(is_float ? 26 : 24);
  std::copy_n("fmt ", 4, chunk.begin());
  // A chunk's size leaves out its own 8-byte tag and size field, so it reads 16 for PCM and 18 for
  // float. The float chunk's last two bytes keep the zero the vector gave them.
  put_u32(chunk, 4, static_cast<uint32_t>(chunk.size() - 8));
  put_u16(chunk, 8, is_float ? 3 : 1);
  put_u16(chunk, 10, static_cast<uint32_t>(channels));
  put_u32(chunk, 12, rate);
  put_u32(chunk, 16, rate * block);
  put_u16(chunk, 20, block);
  put_u16(chunk, 22, static_cast<uint32_t>(8 * sample_bytes(samples)));
  return chunk;
}

// Adds a four-character tag and a little-endian 32-bit value, which is how a RIFF chunk begins.
// The array type takes only four-character literals, and the terminating zero is not copied.
void append(std::vector<uint8_t>& out, const char (&tag)[5], uint32_t value) {
  out.insert(out.end(), tag, tag + 4);
  const size_t at = out.size();
  out.resize(at + 4);
  put_u32(out, at, value);
}

// The header of a plain WAV holding `data_bytes` of samples. A stream whose length is not known
// when it starts gets 0xFFFFFFFF for both sizes, which readers of a stream take as "until the
// end".
std::vector<uint8_t> plain_wav_header(int sample_rate, int channels, SampleFormat samples,
                                      std::optional<uint64_t> data_bytes) {
  constexpr uint32_t kOpenEnded = 0xFFFFFFFF;
  const std::vector<uint8_t> format = format_chunk(sample_rate, channels, samples);
  // Counts what follows the RIFF size field: "WAVE" (4), the fmt chunk, and the data chunk's tag
  // and size (8). For PCM that is 36 plus the samples, in a header of 44 bytes. The narrowing
  // below is exact only while this sum fits 32 bits, which finish_wav() checks first.
  const uint64_t riff_size = 4 + format.size() + 8 + data_bytes.value_or(0);
  std::vector<uint8_t> header;
  append(header, "RIFF", data_bytes ? static_cast<uint32_t>(riff_size) : kOpenEnded);
  header.insert(header.end(), {'W', 'A', 'V', 'E'});
  header.insert(header.end(), format.begin(), format.end());
  append(header, "data", data_bytes ? static_cast<uint32_t>(*data_bytes) : kOpenEnded);
  return header;
}

// The header of an RF64 file (EBU Tech 3306): the 32-bit sizes read 0xFFFFFFFF and the real ones
// are in the ds64 chunk that comes first.
std::vector<uint8_t> rf64_header(int sample_rate, int channels, SampleFormat samples,
                                 uint64_t data_bytes) {
  const std::vector<uint8_t> format = format_chunk(sample_rate, channels, samples);
  // The sample count in ds64 is per channel, so it is the data size divided by a whole frame: 400
  // bytes of 16-bit stereo are 100.
  const uint64_t frame = static_cast<uint64_t>(channels) * sample_bytes(samples);
  const uint64_t riff_size = 4 + kDs64Chunk + format.size() + 8 + data_bytes;
  std::vector<uint8_t> header;
  append(header, "RF64", 0xFFFFFFFF);
  header.insert(header.end(), {'W', 'A', 'V', 'E'});
  append(header, "ds64", kDs64Chunk - 8);
  // The order is fixed by the ds64 layout: RIFF size, data size, sample count, each stored as 64
  // bits with the low half first.
  for (const uint64_t value : {riff_size, data_bytes, data_bytes / frame}) {
    const size_t at = header.size();
    header.resize(at + 8);
    put_u32(header, at, static_cast<uint32_t>(value));
    put_u32(header, at + 4, static_cast<uint32_t>(value >> 32));
  }
  header.insert(header.end(), 4, 0);  // no table of other chunk sizes
  header.insert(header.end(), format.begin(), format.end());
  append(header, "data", 0xFFFFFFFF);
  return header;
}

// Writes at an absolute offset, so the descriptor's own position stays put. A short write advances
// all three values and the loop carries on with the rest; a signal that interrupts the call just
// repeats it.
void pwrite_all(int fd, const uint8_t* data, size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::system_error(errno, std::generic_category());
    data += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
}

void pread_all(int fd, uint8_t* data, size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before `size` bytes were read. That sets no errno, so EIO stands
    // in for it.
    if (n <= 0) throw std::system_error(n == 0 ? EIO : errno, std::generic_category());
    data += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
}

// Moves the `size` bytes at `from` `by` bytes further on, the last block first.
void move_up(int fd, off_t from, uint64_t size, off_t by) {
  // Going from the end keeps the overlapping ranges intact, since each write lands only on bytes
  // already copied. With 2.5 MiB, the pieces start at 1.5 MiB, 0.5 MiB and 0, the last one being
  // the short one. Starting at the front would overwrite samples not yet read.
  std::vector<uint8_t> block(1 << 20);
  while (size > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(size, block.size()));
    size -= piece;
    const auto at = from + static_cast<off_t>(size);
    pread_all(fd, block.data(), piece, at);
    pwrite_all(fd, block.data(), piece, at + by);
  }
}

AudioFileSettings settings_with(int sample_rate, int channels) {
  AudioFileSettings settings;
  settings.sample_rate = sample_rate;
  settings.channels = channels;
  return settings;
}

// Scales, rounds and clamps one sample, counting it when it lands on either end of the range, even
// exactly. With a full scale of 32768, 0.5 gives 16384; 1.0 gives 32768, which is stored as 32767
// and counted; -1.0 gives -32768, which fits but is counted as well.
int32_t quantize(float sample, float full_scale, int32_t largest, uint64_t& clipped) {
  const long value = std::lrint(sample * full_scale);
  if (value >= largest) {
    ++clipped;
    return largest;
  }
  if (value <= -largest - 1) {
    ++clipped;
    return -largest - 1;
  }
  return static_cast<int32_t>(value);
}

// Stores the low two or three bytes of the two's complement value, lowest first; -2 in 16 bits
// becomes FE FF. The caller provides the room, and float samples do not come this way.
void put_sample(uint8_t* out, SampleFormat format, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  out[0] = static_cast<uint8_t>(bits);
  out[1] = static_cast<uint8_t>(bits >> 8);
  if (format == SampleFormat::kPcm24) out[2] = static_cast<uint8_t>(bits >> 16);
}

}  // namespace

size_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::kPcm16:
      return 2;
    case SampleFormat::kPcm24:
      return 3;
    case SampleFormat::kFloat32:
      return 4;
  }
  // Reached only by a value outside the enumeration, as each case returns.
  throw std::logic_error("unhandled sample format");
}

std::optional<AudioFileFormat> audio_format_from_extension(const std::filesystem::path& file) {
  const std::string ext = lower_extension(file);
  if (ext == ".wav") return AudioFileFormat::kWav;
  if (ext == ".flac") return AudioFileFormat::kFlac;
  if (ext == ".ogg") return AudioFileFormat::kOgg;
  if (ext == ".raw") return AudioFileFormat::kRaw;
  return std::nullopt;
}

AudioFileFormat audio_file_format_for(const std::filesystem::path& file) {
  if (const auto format = audio_format_from_extension(file)) return *format;
  throw std::invalid_argument("cannot tell the audio format of '" + file.string() +
                              "' from its extension (use .wav, .flac, .ogg or .raw)");
}

// Tries the sources in order of how directly they name the format: the target's own extension,
// then that of the file its symlinks lead to. Only when both say nothing does a target written in
// place get `unnamed`.
AudioFileFormat audio_output_format(const std::filesystem::path& target, AudioFileFormat unnamed) {
  if (is_standard_output(target)) return unnamed;
  if (const auto format = audio_format_from_extension(target)) return *format;
  try {
    if (const auto format = audio_format_from_extension(final_target(target))) return *format;
  } catch (const std::runtime_error&) {  // NOLINT(bugprone-empty-catch): the name decides then
  }
  if (written_in_place(target)) return unnamed;
  // The extension is already known to be unrecognised here, so this call serves to throw the error
  // that lists the accepted ones.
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
    case AudioFileFormat::kRaw:
      return ".raw";
  }
  throw std::logic_error("unhandled audio file format");
}

AudioFileWriter::AudioFileWriter(std::filesystem::path target, int sample_rate, int channels,
                                 AudioFileFormat unnamed)
    : AudioFileWriter(std::move(target), settings_with(sample_rate, channels), unnamed) {}

// The settings are checked before the output is opened, so a rejected one throws without touching
// the target. format_ is worked out from target_, not from the parameter, which has been moved
// from by then; this relies on target_ being declared first.
AudioFileWriter::AudioFileWriter(std::filesystem::path target, const AudioFileSettings& settings,
                                 AudioFileFormat unnamed)
    : target_(std::move(target)),
      format_(audio_output_format(target_, unnamed)),
      channels_(settings.channels),
      settings_(settings) {
  const std::string name = describe_target(target_);
  if (settings.sample_rate <= 0) {
    throw std::invalid_argument("audio file " + name + ": sample rate " +
                                std::to_string(settings.sample_rate) + " Hz is not positive");
  }
  if (channels_ != 1 && channels_ != 2) {
    throw std::invalid_argument("audio file " + name + ": " + std::to_string(channels_) +
                                " channels (only 1 or 2 supported)");
  }
  if (format_ == AudioFileFormat::kFlac && settings.sample_format == SampleFormat::kFloat32) {
    throw std::invalid_argument("audio file " + name +
                                ": FLAC holds 16- or 24-bit samples, not 32-bit float");
  }
  // Written as a negated range so that NaN, for which both comparisons are false, is rejected too.
  if (settings.quality && !(*settings.quality >= 0 && *settings.quality <= 10)) {
    throw std::invalid_argument("audio file " + name + ": quality must be 0 to 10");
  }
  SF_INFO info{};
  info.samplerate = settings.sample_rate;
  info.channels = channels_;
  info.format = sndfile_format(format_, settings.sample_format);
  if (sf_format_check(&info) == 0) {
    throw std::invalid_argument("audio file " + name + ": cannot write " +
                                std::to_string(channels_) + " channels at " +
                                std::to_string(settings.sample_rate) + " Hz in this format");
  }
  out_ = std::make_unique<OutputTarget>(target_, "audio file");
  // Raw has no header, and file_ stays null, so write() packs the bytes itself.
  if (format_ == AudioFileFormat::kRaw) return;
  if (format_ == AudioFileFormat::kWav) {
    // A file's header is written again with the real sizes when it is finished.
    out_->write(
        plain_wav_header(settings.sample_rate, channels_, settings.sample_format, std::nullopt));
    return;
  }
  if (!out_->streamed()) {
    // We keep ownership of the descriptor (close_desc false) so that it is closed exactly once,
    // whether or not libsndfile accepts it.
    file_ = sf_open_fd(out_->fd(), SFM_WRITE, &info, SF_FALSE);
  } else {
    // libsndfile calls back into this object until sf_close(), so stream_ has to outlive file_.
    stream_ = std::make_unique<SndfileStream>(*out_);
    file_ = sf_open_virtual(stream_->io(), SFM_WRITE, &info, stream_.get());
    if (file_ == nullptr) stream_->rethrow_failure();
  }
  // With no handle to ask, sf_strerror(nullptr) gives the reason the last open failed.
  if (file_ == nullptr) fail("cannot create", sf_strerror(nullptr));
  // Tags and the encoder's quality must be set before the first sample.
  const std::pair<int, const std::string*> tags[] = {{SF_STR_TITLE, &settings.tags.title},
                                                     {SF_STR_COMMENT, &settings.tags.comment},
                                                     {SF_STR_SOFTWARE, &settings.tags.software}};
  for (const auto& [kind, text] : tags) {
    if (!text->empty() && sf_set_string(file_, kind, text->c_str()) != 0) {
      fail("cannot tag", sf_strerror(file_));
    }
  }
  if (settings.quality && format_ == AudioFileFormat::kOgg) {
    // libsndfile expects 0.0 to 1.0, so a setting of 7 becomes 0.7. For other formats the quality
    // is range-checked but has no effect.
    double quality = *settings.quality / 10.0;
    if (sf_command(file_, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality) != SF_TRUE) {
      fail("cannot set the quality of", sf_strerror(file_));
    }
  }
}

AudioFileWriter::~AudioFileWriter() {
  // Runs before the members are destroyed, because closing the encoder may still write through
  // stream_ and out_. After a commit() file_ is already null and nothing is closed twice.
  close_encoder();
}

void AudioFileWriter::write(const int16_t* interleaved, size_t frames) {
  if (closed_) {
    throw std::logic_error("audio file " + describe_target(target_) + " is already closed");
  }
  if (frames == 0) return;
  const size_t samples = frames * static_cast<size_t>(channels_);
  if (settings_.sample_format != SampleFormat::kPcm16) {
    floats_.resize(samples);
    // Dividing by 32768 is exact in a float, so no precision is lost: 32767 reaches a 24-bit file
    // as 8388352, which is 32767 x 256. The other overload counts the frames, so returning here
    // keeps them from being counted twice.
    for (size_t i = 0; i < samples; ++i) floats_[i] = static_cast<float>(interleaved[i]) / 32768.0F;
    write(floats_.data(), frames);  // which uses bytes_ or ints_, never floats_
    return;
  }
  for (size_t i = 0; i < samples; ++i) {
    // Values at either end count as clipped, the same measure quantize() applies to float input.
    clipped_samples_ += (interleaved[i] == 32767 || interleaved[i] == -32768) ? 1U : 0U;
  }
  if (file_ == nullptr) {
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

void AudioFileWriter::write(const float* interleaved, size_t frames) {
  if (closed_) {
    throw std::logic_error("audio file " + describe_target(target_) + " is already closed");
  }
  if (frames == 0) return;
  const size_t samples = frames * static_cast<size_t>(channels_);
  const SampleFormat format = settings_.sample_format;
  const auto count = static_cast<sf_count_t>(frames);
  if (file_ == nullptr) {
    const size_t width = sample_bytes(format);
    bytes_.resize(samples * width);
    for (size_t i = 0; i < samples; ++i) {
      uint8_t* at = bytes_.data() + i * width;
      if (format == SampleFormat::kFloat32) {
        uint32_t bits = 0;
        // Copies the bit pattern, since a float sample is stored as its IEEE representation; a
        // cast would convert the number instead.
        std::memcpy(&bits, &interleaved[i], sizeof bits);
        put_u32(bytes_, i * width, bits);
      } else if (format == SampleFormat::kPcm24) {
        put_sample(at, format, quantize(interleaved[i], 8388608.0F, 8388607, clipped_samples_));
      } else {
        put_sample(at, format, quantize(interleaved[i], 32768.0F, 32767, clipped_samples_));
      }
    }
    // Ogg takes the floats as they are, whatever sample_format says, so nothing is quantized and
    // clipped_samples_ does not change.
    out_->write(bytes_);
  } else if (format == SampleFormat::kFloat32 || format_ == AudioFileFormat::kOgg) {
    if (sf_writef_float(file_, interleaved, count) != count) {
      if (stream_) stream_->rethrow_failure();
      fail("cannot write", sf_strerror(file_));
    }
  } else {
    // libsndfile's integers are 32-bit; a 16- or 24-bit file keeps their top bits.
    const bool wide = format == SampleFormat::kPcm24;
    ints_.resize(samples);
    for (size_t i = 0; i < samples; ++i) {
      const int32_t value = wide ? quantize(interleaved[i], 8388608.0F, 8388607, clipped_samples_)
                                 : quantize(interleaved[i], 32768.0F, 32767, clipped_samples_);
      // Moves the value to the top of the 32 bits: 0.5 is 16384 << 16 or 4194304 << 8, both
      // 0x40000000. The shift is done unsigned because the value may be negative.
      ints_[i] = static_cast<int32_t>(static_cast<uint32_t>(value) << (wide ? 8 : 16));
    }
    if (sf_writef_int(file_, ints_.data(), count) != count) {
      if (stream_) stream_->rethrow_failure();
      fail("cannot write", sf_strerror(file_));
    }
  }
  // Reached only after the whole block was accepted, so the sizes finish_wav() derives do not
  // include a failed block.
  frames_written_ += frames;
}

// Replaces the open-ended header the constructor wrote. The plain header has the same length as
// that one, so the samples can stay where they are; the RF64 one is longer by exactly kDs64Chunk.
void AudioFileWriter::finish_wav() {
  const uint64_t data_bytes =
      frames_written_ * static_cast<uint64_t>(channels_) * sample_bytes(settings_.sample_format);
  const int rate = settings_.sample_rate;
  try {
    const auto header_bytes =
        plain_wav_header(rate, channels_, settings_.sample_format, data_bytes).size();
    // The RIFF size leaves out the first 8 bytes of the file, hence the subtraction. For PCM with
    // the default limit, the largest plain WAV holds 4294967295 - 36 = 4294967259 bytes of
    // samples.
    if (data_bytes + header_bytes - 8 <= settings_.plain_wav_limit) {
      const auto header = plain_wav_header(rate, channels_, settings_.sample_format, data_bytes);
      pwrite_all(out_->fd(), header.data(), header.size(), 0);
    } else {
      // Too long for 32-bit sizes: the samples move up to make room for the ds64 chunk.
      const auto plain = static_cast<off_t>(
          plain_wav_header(rate, channels_, settings_.sample_format, std::nullopt).size());
      // Must come before the new header is written, which would otherwise cover the first 36 bytes
      // of samples.
      move_up(out_->fd(), plain, data_bytes, kDs64Chunk);
      const auto header = rf64_header(rate, channels_, settings_.sample_format, data_bytes);
      pwrite_all(out_->fd(), header.data(), header.size(), 0);
      became_rf64_ = true;
    }
  } catch (const std::system_error& e) {
    fail("cannot finish", e.code().message().c_str());
  }
}

void AudioFileWriter::commit() {
  if (closed_) {
    throw std::logic_error("audio file " + describe_target(target_) + " is already closed");
  }
  // Set before anything can fail, so a commit() that throws cannot be tried again and no more
  // samples are taken.
  closed_ = true;
  if (file_ != nullptr) {
    // Closing flushes the encoder and fixes up the header; its error is the last chance to learn
    // that the data did not reach the disk.
    const int close_error = sf_close(std::exchange(file_, nullptr));
    // A failure of the stream itself is raised ahead of libsndfile's own error code. The handle is
    // gone by now, so the message below is looked up by number.
    if (stream_) stream_->rethrow_failure();
    if (close_error != 0) fail("cannot finish", sf_error_number(close_error));
  } else if (format_ == AudioFileFormat::kWav && !out_->streamed()) {
    finish_wav();
  }
  // Reached only when the encoder or header was finished without an error; otherwise the exception
  // leaves before the target is replaced.
  out_->commit();
}

// Can be called repeatedly, since the exchange leaves file_ null. The result of sf_close() is
// dropped: this path is for giving up, while commit() checks it.
void AudioFileWriter::close_encoder() noexcept {
  closed_ = true;
  if (file_ != nullptr) sf_close(std::exchange(file_, nullptr));
}

// Closes the encoder first, as that may still write to the output, and then abandons the output.
// The constructor depends on this too, because the destructor does not run for an object whose
// constructor throws.
void AudioFileWriter::fail(const char* what, const char* detail) {
  close_encoder();
  out_->abandon();
  throw std::runtime_error(std::string(what) + " audio file " + describe_target(target_) + ": " +
                           detail);
}

}  // namespace fmres::formats
