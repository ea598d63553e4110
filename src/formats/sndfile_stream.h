// libsndfile writing into a streamed output (standard output, a FIFO, a device). Encoders write
// their header first and come back at the end to fill in what they learned (FLAC's sample count
// and checksum); a stream cannot go back, so those late fix-ups are dropped and the header keeps
// the "unknown" values it was first written with, which is what a reader of a stream expects.
// A failure of the output (a broken pipe included) must not unwind through libsndfile: it is kept
// and thrown again by rethrow_failure().
#pragma once

#include <sndfile.h>

#include <exception>

#include "formats/output_target.h"

namespace fmres::formats {

class SndfileStream {
 public:
  // `target` must outlive this object.
  explicit SndfileStream(OutputTarget& target);

  SndfileStream(const SndfileStream&) = delete;
  SndfileStream& operator=(const SndfileStream&) = delete;

  // The callbacks for sf_open_virtual, with this object as their user data.
  SF_VIRTUAL_IO* io() { return &io_; }
  // Throws what a write to the target threw, if one did.
  void rethrow_failure() const;

 private:
  static sf_count_t length(void* self);
  static sf_count_t seek(sf_count_t offset, int whence, void* self);
  static sf_count_t read(void* data, sf_count_t count, void* self);
  static sf_count_t write(const void* data, sf_count_t count, void* self);
  static sf_count_t tell(void* self);

  OutputTarget& target_;
  sf_count_t end_ = 0;       // bytes sent to the target
  sf_count_t position_ = 0;  // where the encoder believes it writes
  std::exception_ptr failure_;
  SF_VIRTUAL_IO io_;
};

}  // namespace fmres::formats
