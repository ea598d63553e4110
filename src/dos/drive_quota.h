// How much new data a run may put on drive C:, and the free space DOS reports for it.
//
// A program that writes without end would fill the host's disk: the run may make files grow by at
// most `limit` bytes in all (the bytes a write or a size change adds past a file's end, the gap
// of a write past the end included). What shrinks a file gives nothing back, so the limit bounds
// the data written as well as the space taken. A directory made takes a cluster. No file grows past
// 4 GiB - 1 bytes, where DOS files end.
#pragma once

#include <cstdint>

namespace fmres::dos {

// A DOS file's size is a 32-bit count: at most 4 GiB - 1 bytes.
inline constexpr uint64_t kMaxFileSize = 0xFFFFFFFF;

class DriveQuota {
 public:
  // INT 21h 36h's answer: AX sectors per cluster, BX available clusters, CX bytes per sector, DX
  // clusters on the drive.
  struct FreeSpace {
    uint16_t sectors_per_cluster = 0;
    uint16_t available_clusters = 0;
    uint16_t bytes_per_sector = 0;
    uint16_t total_clusters = 0;
  };

  explicit DriveQuota(uint64_t limit) : limit_(limit) {}

  // Of `count` bytes to be written at `position` into a file of `size` bytes, those that may be:
  // all of them unless the file would grow past the limit or past kMaxFileSize.
  uint64_t writable(uint64_t position, uint64_t size, uint64_t count) const;
  // `written` bytes went to `position` in a file that had `size` bytes (a gap before them counts
  // only when something was written).
  void wrote(uint64_t position, uint64_t size, uint64_t written);
  // A file's size was set from `size` to `new_size`.
  void resized(uint64_t size, uint64_t new_size);
  uint64_t remaining() const { return limit_ - used_; }
  // A new directory takes one cluster, as on a FAT disk: whether the limit has that much left,
  // and its taking once it is made. Removing it gives nothing back, as for files.
  bool directory_fits() const;
  void made_directory();
  // The limit as a disk of 512-byte sectors: clusters as small as a power of two of sectors (at
  // most 64) allows while the limit fits in 65,535 of them; beyond that DOS's 16-bit counts stay
  // at 65,535 clusters of 32 KiB (2 GiB - 32 KiB), as DOS clamps a larger drive.
  FreeSpace free_space() const;

 private:
  uint64_t cluster_bytes() const;

  uint64_t limit_;
  uint64_t used_ = 0;
};

}  // namespace fmres::dos
