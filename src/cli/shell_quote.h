// Words written so that a POSIX shell reads them back unchanged: the commands fmres suggests
// (`fmres render ...` when there is no sound device) must work when pasted, whatever the file
// names hold.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fmres::cli {

// `word` as it stands when the shell would read it as one word unchanged, else in single quotes
// (a single quote inside becomes '\'' ); the empty word is ''.
std::string shell_quote(std::string_view word);

// The words quoted and joined by single spaces.
std::string shell_command(const std::vector<std::string>& words);

}  // namespace fmres::cli
