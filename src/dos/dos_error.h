// The error codes DOS returns in AX (with the carry flag set) and that programs test for.
#pragma once

#include <cstdint>

namespace fmres::dos {

enum class DosError : uint16_t {
  kNone = 0,
  kInvalidFunction = 0x01,
  kFileNotFound = 0x02,
  kPathNotFound = 0x03,
  kTooManyOpenFiles = 0x04,
  kAccessDenied = 0x05,
  kInvalidHandle = 0x06,
  kArenaDestroyed = 0x07,
  kInsufficientMemory = 0x08,
  kInvalidBlock = 0x09,
  kBadEnvironment = 0x0A,
  kBadFormat = 0x0B,
  kInvalidAccess = 0x0C,
  kInvalidData = 0x0D,
  kInvalidDrive = 0x0F,
  kRemoveCurrentDirectory = 0x10,
  kNotSameDevice = 0x11,
  kNoMoreFiles = 0x12,
  kSeekError = 0x19,
};

}  // namespace fmres::dos
