/*
 * Converts between day counts and dates without any state. Both directions count years from 1
 * March, which puts the leap day at the end of the year, and group them into eras of 400 years or
 * 146,097 days. Only days_from_date checks its range.
 */
#include "dos/calendar.h"

namespace fmres::dos {

namespace {
// Days from 0000-03-01, where the era arithmetic below counts from, to 1980-01-01: 719,468 to
// 1970-01-01, then 3,652.
constexpr int64_t kDaysTo1980 = 719'468 + 3'652;
constexpr int kFirstYear = 1980;
constexpr int kLastYear = 2099;

bool leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}
}  // namespace

Date date_from_days(int64_t days) {
  const int64_t z = days + kDaysTo1980;  // days since 0000-03-01
  // Rounds down for negative counts too, where plain division would round towards zero.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0: day number 59 has doy 365, so mp is 11 and the date 29 February
  // 1980.
  const int64_t mp = (5 * doy + 2) / 153;
  Date date;
  date.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  date.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  date.year = static_cast<int>(yoe + era * 400 + (date.month <= 2 ? 1 : 0));
  date.weekday = static_cast<int>(((days + 2) % 7 + 7) % 7);
  return date;
}

std::optional<int64_t> days_from_date(int year, int month, int day) {
  // The month is tested before days_in_month uses it as an index.
  if (year < kFirstYear || year > kLastYear || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month)) {
    return std::nullopt;
  }
  const int64_t y = month <= 2 ? year - 1 : year;
  const int64_t era = y / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - kDaysTo1980;
}

}  // namespace fmres::dos
