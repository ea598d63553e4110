/*
 * Meters file growth in used_ against a fixed limit_ and derives the reported cluster figures from
 * the same two numbers. A caller asks writable() or directory_fits() first and reports afterwards
 * through wrote(), resized() or made_directory(); asking reserves nothing. used_ never falls and
 * is clamped to limit_, so remaining() cannot wrap below zero.
 */
#include "dos/drive_quota.h"

#include <algorithm>

namespace fmres::dos {

namespace {
constexpr uint64_t kBytesPerSector = 512;
constexpr uint64_t kMaxSectorsPerCluster = 64;
constexpr uint64_t kMaxClusters = 0xFFFF;
}  // namespace

uint64_t DriveQuota::writable(uint64_t position, uint64_t size, uint64_t count) const {
  if (position >= kMaxFileSize) return 0;
  const uint64_t end = position + std::min(count, kMaxFileSize - position);
  if (end <= size || end - size <= remaining()) return end - position;
  // Up to the file's end costs nothing; past it, what the limit still allows.
  const uint64_t limit_end = size + remaining();
  // With size 100, 50 bytes remaining and 100 bytes wanted at 120, limit_end is 150 and 30 may be
  // written; at 160 the gap alone exceeds the limit, so none.
  return limit_end > position ? limit_end - position : 0;
}

void DriveQuota::wrote(uint64_t position, uint64_t size, uint64_t written) {
  if (written != 0) resized(size, position + written);
}

void DriveQuota::resized(uint64_t size, uint64_t new_size) {
  if (new_size > size) used_ = std::min(limit_, used_ + (new_size - size));
}

uint64_t DriveQuota::cluster_bytes() const {
  const FreeSpace space = free_space();
  return uint64_t{space.sectors_per_cluster} * space.bytes_per_sector;
}

bool DriveQuota::directory_fits() const {
  return remaining() >= cluster_bytes();
}

void DriveQuota::made_directory() {
  used_ = std::min(limit_, used_ + cluster_bytes());
}

DriveQuota::FreeSpace DriveQuota::free_space() const {
  uint64_t sectors_per_cluster = 1;
  // Sized from limit_, not from what remains, so clusters keep their size as space is used: 100
  // MiB makes 204,800 clusters of one sector, 102,400 of two, and stops at four with 51,200.
  while (sectors_per_cluster < kMaxSectorsPerCluster &&
         limit_ / (sectors_per_cluster * kBytesPerSector) > kMaxClusters) {
    sectors_per_cluster *= 2;
  }
  const uint64_t cluster = sectors_per_cluster * kBytesPerSector;
  return {static_cast<uint16_t>(sectors_per_cluster),
          static_cast<uint16_t>(std::min(remaining() / cluster, kMaxClusters)),
          static_cast<uint16_t>(kBytesPerSector),
          static_cast<uint16_t>(std::min(limit_ / cluster, kMaxClusters))};
}

}  // namespace fmres::dos
