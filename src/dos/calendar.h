// DOS's calendar: days counted from 1 January 1980 (a Tuesday), the first date DOS knows, to
// dates and back (proleptic Gregorian). DOS takes dates up to 31 December 2099.
#pragma once

#include <cstdint>
#include <optional>

namespace fmres::dos {

struct Date {
  int year = 1980;
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int weekday = 2;  // 0 = Sunday
};

Date date_from_days(int64_t days);
// The day number of a date DOS accepts (1980-2099, a day the month has); nothing otherwise.
std::optional<int64_t> days_from_date(int year, int month, int day);

}  // namespace fmres::dos
