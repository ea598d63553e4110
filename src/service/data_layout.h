// Where the resident program's pieces sit in emulated memory.
//
// The loader places, from the PSP on: the code, then the data segment (initialised data, then
// zero-initialised data, then the start-up stack). The driver keeps its working state in host
// objects; emulated memory holds what the machine itself must see: the routines' addresses, the
// timer service's private stack and the staging copy of a timbre that function 11 receives.
//
//   CS:0000 ... CS:17FF   code (6 KiB); entry points below
//   DS:0000 ... DS:01FF   the timer stack, 512 bytes of 0x53 ('S', so stack use can be seen)
//   DS:0200 ... DS:0237   timbre_staging, 56 bytes (28 words), zero at load
//   DS:0240 ... DS:0A3F   start-up stack, 2 KiB; SP starts at 0A40
//
// The resident block kept at installation runs from the PSP to the paragraph holding SP inside
// main, plus 50 paragraphs, so the code, both data parts and the start-up stack stay resident.
#pragma once

#include <cstdint>

#include "service_api/driver_limits.h"

namespace fmres::service::layout {

// Code segment.
inline constexpr uint16_t kCodeBytes = 0x1800;
inline constexpr uint16_t kServiceHandlerOffset = 0x0100;  // the service interrupt's handler
inline constexpr uint16_t kTimerHandlerOffset = 0x0C00;    // the timer service's INT 8 handler

// Initialised data.
inline constexpr uint16_t kTimerStackOffset = 0x0000;
inline constexpr uint16_t kTimerStackBytes = 512;
inline constexpr uint8_t kTimerStackFill = 0x53;
inline constexpr uint16_t kTimerStackEnd = kTimerStackOffset + kTimerStackBytes;
inline constexpr uint16_t kInitialisedDataBytes = kTimerStackEnd;

// Zero-initialised data.
inline constexpr uint16_t kTimbreStagingOffset = kInitialisedDataBytes;
inline constexpr uint16_t kTimbreWords = limits::kTimbreWords;
inline constexpr uint16_t kTimbreBytes = limits::kTimbreBytes;
inline constexpr uint16_t kZeroedDataBytes = 0x40;  // timbre_staging, rounded to whole paragraphs

// Start-up stack.
inline constexpr uint16_t kStartupStackBytes = 0x0800;

// Paragraphs kept above the one that holds SP at installation.
inline constexpr uint16_t kResidentSlackParagraphs = 50;

static_assert(kTimbreBytes <= kZeroedDataBytes);

}  // namespace fmres::service::layout
