// `fmres dos` limits as a user meets them: --drive-limit (bad sizes refused before any work, a
// program that writes past it finds the disk full) and program files too large for DOS, refused
// with exit status 2 before they are read.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "guest_fixture.h"
#include "support/fmres_command.h"
#include "support/nasm.h"

namespace fmres::dos {
namespace {

using namespace fmres::testing;

using testing::CommandResult;
using ::testing::HasSubstr;

class CommandLimitsTest : public GuestDosTest {
 protected:
  void SetUp() override {
    GuestDosTest::SetUp();
    if (!fs::exists(testing::fmres_binary())) GTEST_SKIP() << "fmres is not built";
  }
  CommandResult run(const std::string& arguments) {
    return testing::run_fmres("dos " + arguments, dir_);
  }
  // Appended piece by piece: GCC 12 at -O3 warns (falsely) about a literal plus a temporary.
  std::string quoted(const fs::path& path) const {
    std::string text = "'";
    text += path.string();
    text += '\'';
    return text;
  }
};

TEST_F(CommandLimitsTest, ProgramWritingPastTheDriveLimitFindsTheDiskFull) {
  if (!fmres::testing::nasm_available()) GTEST_SKIP() << "nasm is not installed";
  // Creates OUT.DAT, writes 4096 bytes and exits with AH of what the write said (AX / 256).
  const auto image = fmres::testing::assemble(R"(cpu 8086
org 100h
    mov dx, name
    xor cx, cx
    mov ah, 3Ch
    int 21h
    jc fail
    mov bx, ax
    mov cx, 4096
    mov dx, 0
    mov ah, 40h
    int 21h
    jc fail
    mov al, ah
    mov ah, 4Ch
    int 21h
fail:
    mov ax, 4CFFh
    int 21h
name: db "OUT.DAT", 0)");
  ASSERT_TRUE(image);
  write_file(dir_ / "WRITE.COM", std::string(image->begin(), image->end()));
  const CommandResult limited =
      run("--drive-limit 1K --drive " + quoted(drive_) + " " + quoted(dir_ / "WRITE.COM"));
  EXPECT_EQ(limited.status, 1024 / 256) << limited.err;
  EXPECT_EQ(fs::file_size(drive_ / "OUT.DAT"), 1024u);
  const CommandResult free = run("--drive " + quoted(drive_) + " " + quoted(dir_ / "WRITE.COM"));
  EXPECT_EQ(free.status, 4096 / 256) << free.err;
}

TEST_F(CommandLimitsTest, BadDriveLimitIsRefusedBeforeAnyWork) {
  write_file(dir_ / "OK.COM", "\xB8\x00\x4C\xCD\x21");
  for (const char* size : {"1.5G", "1T", "-1", "lots", "''"}) {
    const CommandResult r =
        run(std::string("--drive-limit ") + size + " " + quoted(dir_ / "OK.COM"));
    EXPECT_EQ(r.status, 2) << size;
    EXPECT_THAT(r.err, HasSubstr("fmres dos: --drive-limit")) << size;
    EXPECT_TRUE(r.out.empty()) << size;
  }
}

TEST_F(CommandLimitsTest, ProgramFileTooLargeForDosExitsWith2BeforeItIsRead) {
  // 300 MB, sparse: only its size is ever looked at.
  const fs::path huge = dir_ / "HUGE.COM";
  const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 300'000'000), 0);
  ::close(fd);
  const CommandResult r = run(quoted(huge));
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("fmres dos: " + huge.string() +
                               ": .COM program is 300000000 bytes; at most 65278"));
}

}  // namespace
}  // namespace fmres::dos
