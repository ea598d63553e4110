// `fmres dos --live` with no sound device names the run that writes the audio to a file instead:
// the same options without --live, -o and the program with all its arguments, quoted so that the
// line works when pasted into a shell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/fmres_command.h"
#include "support/temp_dir_fixture.h"

namespace fmres::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class DosLiveHint : public TempDirTest {};

TEST_F(DosLiveHint, SuggestedCommandKeepsTheArgumentsAndRunsWhenPasted) {
  // mov ax, 4C00h; int 21h: ends at once with status 0.
  const char code[] = {'\xB8', '\x00', '\x4C', '\xCD', '\x21'};
  std::ofstream(dir_ / "prog.com", std::ios::binary).write(code, sizeof code);
  const std::string program = (dir_ / "prog.com").string();
  const CommandResult r =
      run_fmres("dos --live --emulator silent --cap 1 '" + program + "' one 'two words' \"it's\"",
                dir_, "SDL_AUDIODRIVER=no-such-driver");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("fmres dos: no audio output device ("));
  const std::string marker = "instead: ";
  const size_t at = r.err.find(marker);
  ASSERT_NE(at, std::string::npos) << r.err;
  const size_t from = at + marker.size();
  const std::string command = r.err.substr(from, r.err.find('\n', from) - from);
  EXPECT_EQ(command, "fmres dos --emulator silent --cap 1 -o prog.wav " + program +
                         " one 'two words' 'it'\\''s'");

  // Pasted into a shell it runs: the program ends by itself and the file is written.
  const fs::path log = dir_ / "pasted.txt";
  const std::string shell = "cd '" + dir_.string() + "' && PATH='" +
                            fmres_binary().parent_path().string() + "':\"$PATH\" " + command +
                            " >'" + log.string() + "' 2>&1 </dev/null";
  EXPECT_EQ(std::system(shell.c_str()), 0) << command << "\n" << read_text(log);
  EXPECT_TRUE(fs::exists(dir_ / "prog.wav")) << read_text(log);
}

}  // namespace
}  // namespace fmres::testing
