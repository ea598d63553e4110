// Text as a JSON string for the reports that print JSON. File names are bytes, not always UTF-8:
// a byte that does not belong to a valid UTF-8 sequence is written as \u00XX of its value, so the
// output is valid JSON for any name and the byte can still be told from the text.
#pragma once

#include <string>
#include <string_view>

namespace fmres::midi {

// `text` quoted and escaped as a JSON string.
std::string json_string(std::string_view text);

}  // namespace fmres::midi
