// The keys a DOS program is given at emulated times, as `fmres dos --keys` and the tests write
// them: "2s:space 5.5s:q".
#pragma once

#include <stdexcept>
#include <string_view>

#include "dos/keys.h"

namespace fmres::host {

// A bad --keys schedule: the message names the entry and what is wrong with it.
class KeyScheduleError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Entries TIME:KEY separated by blanks or commas; TIME is a duration with a unit (us, ms, s),
// counted from power-on; KEY is a name of dos::key_from_name, and the character right after the
// colon is the key whatever it is, so "1s:," types a comma. Entries may come in any order; keys at
// one time keep their order. Throws KeyScheduleError.
dos::ScheduledKeys parse_key_schedule(std::string_view schedule);

}  // namespace fmres::host
