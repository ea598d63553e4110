#include "formats/sndfile_stream.h"

#include <cstdint>
#include <cstdio>
#include <span>

namespace fmres::formats {

SndfileStream::SndfileStream(OutputTarget& target)
    : target_(target), io_{&length, &seek, &read, &write, &tell} {}

void SndfileStream::rethrow_failure() const {
  if (failure_) std::rethrow_exception(failure_);
}

sf_count_t SndfileStream::length(void* self) {
  return static_cast<SndfileStream*>(self)->end_;
}

sf_count_t SndfileStream::seek(sf_count_t offset, int whence, void* self) {
  auto& stream = *static_cast<SndfileStream*>(self);
  sf_count_t to = offset;
  if (whence == SEEK_CUR) to += stream.position_;
  if (whence == SEEK_END) to += stream.end_;
  if (to < 0) return -1;
  stream.position_ = to;
  return to;
}

sf_count_t SndfileStream::read(void* /*data*/, sf_count_t /*count*/, void* /*self*/) {
  return 0;  // an output only: nothing written can be read back
}

sf_count_t SndfileStream::write(const void* data, sf_count_t count, void* self) {
  auto& stream = *static_cast<SndfileStream*>(self);
  if (stream.failure_) return 0;
  if (stream.position_ != stream.end_) {
    // A fix-up of bytes already sent (or a hole past the end): the stream cannot take it.
    stream.position_ += count;
    return count;
  }
  try {
    stream.target_.write(std::span(static_cast<const uint8_t*>(data), static_cast<size_t>(count)));
  } catch (...) {
    stream.failure_ = std::current_exception();
    return 0;
  }
  stream.end_ += count;
  stream.position_ = stream.end_;
  return count;
}

sf_count_t SndfileStream::tell(void* self) {
  return static_cast<SndfileStream*>(self)->position_;
}

}  // namespace fmres::formats
