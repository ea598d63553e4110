// A program file as the loader needs it: checked from the file's own description (fstat) before
// anything is read, so that a file far too large for DOS costs neither memory nor time, and then
// only the part the loader places is read (an .EXE's header, relocations and load image; data
// appended after the image, such as overlays, stays on disk).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace fmres::dos {

// A .COM is loaded at PSP:0100 and gets the zero word at FFFEh as its stack: 65,278 bytes fit
// below that word.
inline constexpr std::size_t kMaxComBytes = 0xFFFE - 0x100;

// The bytes of `path` to hand to the loader. `free_bytes` is the conventional memory a program's
// image may take; an .EXE whose load image is larger is refused. Throws LoadError (the message
// says what, with the sizes and the limit) for a file that cannot be opened or read, that is not
// a regular file, or that is too large.
std::vector<uint8_t> read_program_file(const std::filesystem::path& path, uint32_t free_bytes);
// The same from a file already open (a program on drive C: that a program runs).
std::vector<uint8_t> read_program_file(int fd, uint32_t free_bytes);

}  // namespace fmres::dos
