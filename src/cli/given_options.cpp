#include "cli/given_options.h"

#include <algorithm>

namespace fmres::cli {

std::vector<std::string> given_options(const CLI::App& from, const CLI::App& to,
                                       const std::vector<std::string>& skip) {
  std::vector<std::string> words;
  for (const CLI::Option* option : from.get_options()) {
    if (option->get_positional() || option->count() == 0) continue;
    const std::string name = option->get_name();
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
    if (to.get_option_no_throw(name) == nullptr) continue;
    const bool flag = option->get_expected_max() == 0;
    if (flag) {
      // A flag given twice counts twice where the other command counts it too.
      for (size_t i = 0; i < option->count(); ++i) words.push_back(name);
      continue;
    }
    // One `--name value` per value, which reads back the same for options that take one value
    // or several.
    for (const std::string& value : option->results()) {
      // A value that starts like an option is attached, so that it is read as the value.
      if (value.starts_with('-') && name.starts_with("--")) {
        words.push_back(name + '=' + value);
      } else {
        words.push_back(name);
        words.push_back(value);
      }
    }
  }
  return words;
}

}  // namespace fmres::cli
