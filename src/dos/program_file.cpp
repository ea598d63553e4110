#include "dos/program_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "dos/guest_dos.h"

namespace fmres::dos {

namespace {

constexpr std::size_t kExeHeaderBytes = 0x1C;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads `count` bytes from `offset` on; fewer only at the end of the file.
std::size_t read_at(int fd, uint8_t* out, std::size_t count, off_t offset) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, out + done, count - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      throw LoadError(std::string("read error: ") + std::strerror(errno), DosError::kAccessDenied);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

uint32_t word_at(const std::array<uint8_t, kExeHeaderBytes>& header, std::size_t at) {
  return static_cast<uint32_t>(header[at] | (header[at + 1] << 8));
}

// How much of an .EXE of `file_size` bytes the loader uses: the header, the relocation table and
// the load image the header declares (as far as the file holds them). Throws when the load image
// cannot fit in `free_bytes`.
uint64_t exe_bytes_needed(const std::array<uint8_t, kExeHeaderBytes>& header, uint64_t file_size,
                          uint32_t free_bytes) {
  const uint32_t last_page_bytes = word_at(header, 0x02);
  const uint32_t pages = word_at(header, 0x04);
  const uint32_t relocations = word_at(header, 0x06);
  const uint32_t header_bytes = word_at(header, 0x08) * 16;
  const uint32_t relocation_table = word_at(header, 0x18);
  // A bad header is the loader's to report; read what it would look at.
  const uint32_t declared =
      pages * 512 - (last_page_bytes != 0 && last_page_bytes < 512 ? 512 - last_page_bytes : 0);
  const uint64_t image_end = std::min<uint64_t>(declared, file_size);
  const uint64_t image = image_end > header_bytes ? image_end - header_bytes : 0;
  if (image > free_bytes) {
    throw LoadError(".EXE load image is " + std::to_string(image) + " bytes (the file " +
                        std::to_string(file_size) + "); at most " + std::to_string(free_bytes) +
                        " bytes of conventional memory are free for it",
                    DosError::kInsufficientMemory);
  }
  const uint64_t needed = std::max<uint64_t>(
      {image_end, uint64_t{relocation_table} + relocations * 4u, uint64_t{kExeHeaderBytes}});
  return std::min(needed, file_size);
}

}  // namespace

std::vector<uint8_t> read_program_file(const std::filesystem::path& path, uint32_t free_bytes) {
  // Non-blocking, so that a FIFO put in the program's place cannot hold the open.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) throw LoadError("cannot open the program", DosError::kFileNotFound);
  return read_program_file(fd.get(), free_bytes);
}

std::vector<uint8_t> read_program_file(int fd, uint32_t free_bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    throw LoadError("not a regular file", DosError::kAccessDenied);
  }
  const auto file_size = static_cast<uint64_t>(st.st_size);
  std::array<uint8_t, kExeHeaderBytes> header{};
  const std::size_t header_read = read_at(fd, header.data(), header.size(), 0);
  const bool exe = header_read >= 2 && ((header[0] == 'M' && header[1] == 'Z') ||
                                        (header[0] == 'Z' && header[1] == 'M'));
  uint64_t needed = file_size;
  if (!exe && file_size > kMaxComBytes) {
    throw LoadError(".COM program is " + std::to_string(file_size) + " bytes; at most " +
                        std::to_string(kMaxComBytes) +
                        " fit in its segment below its stack word at FFFEh",
                    DosError::kInsufficientMemory);
  }
  if (exe && header_read == header.size()) needed = exe_bytes_needed(header, file_size, free_bytes);
  std::vector<uint8_t> image(static_cast<std::size_t>(needed));
  image.resize(read_at(fd, image.data(), image.size(), 0));
  return image;
}

}  // namespace fmres::dos
