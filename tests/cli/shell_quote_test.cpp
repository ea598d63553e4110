// Words quoted for the shell must come back unchanged when a shell reads them: each case is
// checked against /bin/sh itself as well as against the expected text.
#include "cli/shell_quote.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace fmres::cli {
namespace {

struct QuoteCase {
  const char* word;
  const char* quoted;
};

class ShellQuote : public testing::TestWithParam<QuoteCase> {};

// What /bin/sh makes of `text`: each word it reads, one a line.
std::vector<std::string> shell_words(const std::string& text) {
  const std::string command = "set -f; for w in " + text + "; do printf '%s\\n' \"$w\"; done";
  std::string quoted_command = "sh -c " + shell_quote(command);
  std::vector<std::string> words;
  FILE* pipe = popen(quoted_command.c_str(), "r");
  if (pipe == nullptr) return words;
  std::string output;
  char buffer[256];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  size_t start = 0;
  for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    words.push_back(output.substr(start, end - start));
  }
  return words;
}

TEST_P(ShellQuote, QuotesOnlyWhatTheShellWouldChange) {
  const QuoteCase& c = GetParam();
  EXPECT_EQ(shell_quote(c.word), c.quoted);
  EXPECT_EQ(shell_words(shell_quote(c.word)), std::vector<std::string>{c.word});
}

INSTANTIATE_TEST_SUITE_P(
    Words, ShellQuote,
    testing::Values(
        QuoteCase{"song.mid", "song.mid"},
        QuoteCase{"dir/sub-dir/a_b,c:1+2@x%y.mid", "dir/sub-dir/a_b,c:1+2@x%y.mid"},
        QuoteCase{"--emulator", "--emulator"}, QuoteCase{"my song.mid", "'my song.mid'"},
        QuoteCase{"it's.mid", "'it'\\''s.mid'"}, QuoteCase{"\"quoted\"", "'\"quoted\"'"},
        QuoteCase{"$HOME", "'$HOME'"}, QuoteCase{"a*b?[c]", "'a*b?[c]'"},
        QuoteCase{"~user", "'~user'"}, QuoteCase{"x=1", "'x=1'"},
        QuoteCase{"semi;colon&amp|pipe", "'semi;colon&amp|pipe'"},
        QuoteCase{"back\\slash", "'back\\slash'"}, QuoteCase{"tab\there", "'tab\there'"}));

TEST(ShellCommand, JoinsQuotedWordsWithSpaces) {
  EXPECT_EQ(shell_command({"fmres", "render", "a b.mid", "-o", "a b.wav"}),
            "fmres render 'a b.mid' -o 'a b.wav'");
  EXPECT_EQ(shell_command({"fmres", "", "x"}), "fmres '' x");
}

}  // namespace
}  // namespace fmres::cli
