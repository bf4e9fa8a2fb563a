// Calendar arithmetic on dates of three integers (day 1-31, month 1-12, the
// full year): the Julian calendar before Friday 15 October 1582, the
// Gregorian one from then on. Pure functions; no state.
#include <cmath>

#include "builtins/text/text_builtins.h"

namespace {

// Floor division for a positive divisor.
__int128 FloorDiv(__int128 a, __int128 b) {
  __int128 q = a / b;
  if ((a % b != 0) && (a < 0)) --q;
  return q;
}

bool IsLeapYear(int64_t year) {
  if (year % 4 != 0) return false;
  if (year > 1582 && year % 100 == 0) return year % 400 == 0;
  return true;
}

// Days from a fixed origin to the first of January of the year: 365 a year
// and one more for every leap year before it, by the rule of IsLeapYear.
__int128 DaysBeforeYear(int64_t year) {
  const __int128 last = static_cast<__int128>(year) - 1;  // the last year counted
  __int128 days = 365 * static_cast<__int128>(year) + FloorDiv(last, 4);
  if (last >= 1583) days -= (FloorDiv(last, 100) - 15) - (FloorDiv(last, 400) - 3);
  return days;
}

// Months outside 1 to 12 count as none (below) or all twelve (above).
__int128 DayNumber(int64_t day, int64_t month, int64_t year) {
  __int128 days = DaysBeforeYear(year);
  for (int64_t m = 1; m < month && m <= 12; ++m) days += DaysInMonth(m, year);
  return days + day;
}

int64_t Saturated(__int128 v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(v);
}

}  // namespace

extern "C" {

int64_t DaysInMonth(int64_t month, int64_t year) {
  switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
      return 31;
    case 4: case 6: case 9: case 11:
      return 30;
    case 2:
      return IsLeapYear(year) ? 29 : 28;
    default:
      return -1;
  }
}

// Gauss's congruence for the Gregorian calendar, with the fixed correction
// of 3 days before 15 October 1582 (exact for Julian dates from March
// 1500); the ten skipped days of October 1582 continue the Julian count.
int64_t DayOfWeek(int64_t day, int64_t month, int64_t year) {
  const auto uday = static_cast<uint64_t>(day);
  const auto umonth = static_cast<uint64_t>(month);
  const auto uyear = static_cast<uint64_t>(year);
  const bool julian = uyear < 1582 || (uyear == 1582 && umonth < 10) || (uyear == 1582 && umonth == 10 && uday < 15);
  // March counts as month 1 and January and February end the year before;
  // the steps are taken on the machine word, so that a month or year at the
  // end of the 64-bit range wraps instead of overflowing.
  int64_t m = month;
  int64_t y = year;
  if (umonth > 2) {
    m = static_cast<int64_t>(umonth - 2);
  } else {
    m = static_cast<int64_t>(umonth + 10);
    y = static_cast<int64_t>(uyear - 1);
  }
  const double r = static_cast<double>(static_cast<uint64_t>(y) % 100);
  const double century = static_cast<double>(y) / 100.0;
  const double s = std::floor((13.0 * static_cast<double>(m) - 1.0) / 5.0) + static_cast<double>(day) + r +
                   std::floor(r / 4.0) + std::floor(century / 4.0) - 2.0 * std::floor(century) + 77.0 +
                   (julian ? 3.0 : 0.0);
  return static_cast<int64_t>(s - 7.0 * std::floor(s / 7.0));
}

int64_t CompareDates(int64_t day1, int64_t month1, int64_t year1, int64_t day2, int64_t month2, int64_t year2) {
  const uint64_t first[3] = {static_cast<uint64_t>(year1), static_cast<uint64_t>(month1), static_cast<uint64_t>(day1)};
  const uint64_t second[3] = {static_cast<uint64_t>(year2), static_cast<uint64_t>(month2), static_cast<uint64_t>(day2)};
  for (int i = 0; i < 3; ++i) {
    if (first[i] < second[i]) return 3;
    if (first[i] > second[i]) return 2;
  }
  return 1;
}

int64_t DaysBetweenDates(int64_t day1, int64_t month1, int64_t year1, int64_t day2, int64_t month2, int64_t year2) {
  if (CompareDates(day1, month1, year1, day2, month2, year2) == 3) return -1;
  return Saturated(DayNumber(day1, month1, year1) - DayNumber(day2, month2, year2));
}

void AddDaysToDate(int64_t* day, int64_t* month, int64_t* year, int64_t days) {
  const __int128 target = DayNumber(*day, *month, *year) + days;
  // The year: an estimate by the mean year length of its calendar, then
  // corrected by a step or two.
  const __int128 gregorian = DaysBeforeYear(1583);
  __int128 y = target < gregorian ? FloorDiv(target * 4, 1461) : 1583 + FloorDiv((target - gregorian) * 400, 146097);
  if (y > INT64_MAX) y = INT64_MAX;
  if (y < INT64_MIN) y = INT64_MIN;
  while (y > INT64_MIN && DaysBeforeYear(static_cast<int64_t>(y)) >= target) --y;
  while (y < INT64_MAX && DaysBeforeYear(static_cast<int64_t>(y + 1)) < target) ++y;
  const auto yy = static_cast<int64_t>(y);
  __int128 rest = target - DaysBeforeYear(yy);
  int64_t m = 1;
  while (m < 12 && rest > DaysInMonth(m, yy)) {
    rest -= DaysInMonth(m, yy);
    ++m;
  }
  *day = static_cast<int64_t>(rest);
  *month = m;
  *year = yy;
}

int64_t IsValidDate(int64_t day, int64_t month, int64_t year) {
  if (month < 1 || month > 12) return 0;
  return day >= 1 && day <= DaysInMonth(month, year) ? 1 : 0;
}

}  // extern "C"
