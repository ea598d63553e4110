// What `play` and `dos --live` say when there is no sound to play on: that, and the command that
// writes the same audio to a file instead, ready to paste into a shell.
#pragma once

#include <string>
#include <vector>

namespace fmres::cli {

// "WHO: no audio output device (REASON); to write the audio to a file instead: COMMAND", one
// line with its newline; COMMAND's words are quoted for the shell.
std::string no_device_message(const std::string& who, const std::string& reason,
                              const std::vector<std::string>& command);

// The WAV file, in the current directory, that stands for `input` (a song or a program): its
// file name with the extension .wav in place of its own.
std::string wav_name_for(const std::string& input);

}  // namespace fmres::cli
