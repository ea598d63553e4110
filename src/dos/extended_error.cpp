/*
 * Maps each DosError to a fixed class, action and locus through one switch that keeps no state.
 * Codes with the same answer share a return, and those without a more specific one fall through to
 * the last line.
 */
#include "dos/extended_error.h"

namespace fmres::dos {

namespace {
// Classes.
constexpr uint8_t kOutOfResource = 0x01;
constexpr uint8_t kAuthorization = 0x03;
constexpr uint8_t kApplication = 0x07;
constexpr uint8_t kNotFound = 0x08;
constexpr uint8_t kBadFormat = 0x09;
constexpr uint8_t kMedia = 0x0B;
constexpr uint8_t kUnknown = 0x0D;
// Suggested actions.
constexpr uint8_t kRetry = 0x01;
constexpr uint8_t kAskUser = 0x03;
constexpr uint8_t kAbort = 0x04;
constexpr uint8_t kAbortAtOnce = 0x05;
// Loci.
constexpr uint8_t kLocusUnknown = 0x01;
constexpr uint8_t kBlockDevice = 0x02;
constexpr uint8_t kMemory = 0x05;
}  // namespace

// The braces fill ExtendedError by position: class, action, locus. All three are uint8_t, so
// swapped constants would still compile.
ExtendedError describe_error(DosError error) {
  switch (error) {
    case DosError::kNone:
      // All three fields stay 0, their defaults, when there is no error to describe.
      return {};
    case DosError::kFileNotFound:
    case DosError::kPathNotFound:
    case DosError::kInvalidDrive:
    case DosError::kNoMoreFiles:
      return {kNotFound, kAskUser, kBlockDevice};
    case DosError::kTooManyOpenFiles:
      return {kOutOfResource, kAbort, kLocusUnknown};
    case DosError::kAccessDenied:
    case DosError::kRemoveCurrentDirectory:
      return {kAuthorization, kAskUser, kBlockDevice};
    case DosError::kArenaDestroyed:
      return {kApplication, kAbortAtOnce, kMemory};
    case DosError::kInsufficientMemory:
      return {kOutOfResource, kAbort, kMemory};
    case DosError::kInvalidBlock:
    case DosError::kBadEnvironment:
      return {kApplication, kAbort, kMemory};
    case DosError::kBadFormat:
    case DosError::kInvalidData:
      return {kBadFormat, kAskUser, kLocusUnknown};
    case DosError::kNotSameDevice:
      return {kUnknown, kAskUser, kBlockDevice};
    // The one error for which trying again is suggested.
    case DosError::kSeekError:
      return {kMedia, kRetry, kBlockDevice};
    case DosError::kInvalidFunction:
    case DosError::kInvalidHandle:
    case DosError::kInvalidAccess:
      // Listed by name, with no default label, so that a compiler's switch warning can point out a
      // DosError added later without a case here.
      break;
  }
  return {kApplication, kAbort, kLocusUnknown};
}

}  // namespace fmres::dos
