// Dates and time stamps for scripts: today's date and time as numbers or as
// text, time stamps broken into fields and built from them, a test whether
// a date lies after today, the calendar questions, and the raw clocks.
//
// The conventions differ by built-in and scripts rely on each: GetDate and
// CheckForDate count years from 1900 and months from 0; GetFullDate,
// UnixTimeToFullDate, Db_GetCurTime, UnixTimeStampByCustomDate,
// GetNumberOfDays and GetDayOfWeek use the full year and months 1 to 12.
// The breakdowns use the C library's reentrant forms.
#include "builtins/string_args.h"
#include "builtins/text/text_builtins.h"
#include "platform/platform.h"

using namespace zav;
using namespace zav::strings;

namespace {

DateClock g_DateClock = nullptr;

int64_t NowSeconds() {
  const DateClock clock = __atomic_load_n(&g_DateClock, __ATOMIC_ACQUIRE);
  return clock != nullptr ? clock() : WallSeconds();
}

TimeParts NowParts(bool local) {
  TimeParts parts{};
  TimePartsAt(NowSeconds(), local ? 1 : 0, &parts);
  return parts;
}

// An "int ptr" output argument.
void Put(uint64_t* const* args, int i, int64_t value) { StoreIntArg(args, i, value); }

// The low 32 bits of a computed field, as the C library's record holds it.
int32_t Low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

// The low 32 bits of value - less: the difference is taken on the machine
// word, so that a field near the end of the 64-bit range wraps as its low
// bits do instead of overflowing.
int32_t Low32Less(int64_t value, uint64_t less) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value) - less));
}

}  // namespace

extern "C" {

DateClock SetDateClock(DateClock clock) { return __atomic_exchange_n(&g_DateClock, clock, __ATOMIC_ACQ_REL); }

// Today in local time: years since 1900, month 0 to 11, day of the month.
ZAV_ENTRY int64_t Bi_GetDate(uint64_t* const* args, int64_t, uint64_t* result) {
  const TimeParts t = NowParts(true);
  Put(args, 0, t.year);
  Put(args, 1, t.month);
  Put(args, 2, t.day);
  SetResultInt(result, 1);
  return 1;
}

// The clock of the first argument (0 local time, 2 UTC, any other value the
// zero record) as the full year, month 1 to 12, day, hour, minute, second
// and milliseconds (always 0).
ZAV_ENTRY int64_t Bi_GetFullDate(uint64_t* const* args, int64_t, uint64_t* result) {
  const int64_t clock = IntArg(args, 0);
  TimeParts t{};
  if (clock == 0 || clock == 2) t = NowParts(clock == 0);
  Put(args, 1, t.year + 1900);
  Put(args, 2, t.month + 1);
  Put(args, 3, t.day);
  Put(args, 4, t.hour);
  Put(args, 5, t.minute);
  Put(args, 6, t.second);
  Put(args, 7, t.millisecond);
  SetResultInt(result, 1);
  return 1;
}

// A time stamp broken into the full year, month 1 to 12, day, hour, minute
// and second: in UTC when the second argument is 0, else in local time. A
// time stamp the C library cannot break down leaves the outputs as they
// were. The result record keeps its value.
ZAV_ENTRY int64_t Bi_UnixTimeToFullDate(uint64_t* const* args, int64_t, uint64_t*) {
  CalendarTime c{};
  if (CalendarFromSeconds(IntArg(args, 0), IntArg(args, 1) != 0 ? 1 : 0, &c) == 0) return 0;
  Put(args, 2, static_cast<int32_t>(static_cast<uint32_t>(c.year) + 1900u));
  Put(args, 3, static_cast<int32_t>(static_cast<uint32_t>(c.month) + 1u));
  Put(args, 4, c.day);
  Put(args, 5, c.hour);
  Put(args, 6, c.minute);
  Put(args, 7, c.second);
  return 0;
}

// Mode 1: 1 when the date (years since 1900, month 0 to 11, day) lies after
// today's local date, else 0; every comparison unsigned, so a negative
// argument counts as later. Any other mode gives 0.
ZAV_ENTRY int64_t Bi_CheckForDate(uint64_t* const* args, int64_t, uint64_t* result) {
  const TimeParts t = NowParts(true);
  int64_t later = 0;
  if (IntArg(args, 0) == 1) {
    const uint64_t given[3] = {WordArg(args, 1), WordArg(args, 2), WordArg(args, 3)};
    const uint64_t today[3] = {t.year, t.month, t.day};
    for (int i = 0; i < 3; ++i) {
      if (given[i] != today[i]) {
        later = given[i] > today[i] ? 1 : 0;
        break;
      }
    }
  }
  SetResultInt(result, later);
  return later;
}

// Local date and time as "YYYY-MM-DD hh:mm:ss" (the year without leading
// zeros, the other fields in two digits).
ZAV_ENTRY int64_t Bi_Db_GetCurTime(uint64_t* const* args, int64_t, uint64_t* result) {
  (void)args;
  ClearResultString(result);
  const TimeParts t = NowParts(true);
  char text[30];
  const int n = platform_snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", t.year + 1900, t.month + 1,
                                  t.day, t.hour, t.minute, t.second);
  if (n < 0 || static_cast<uint64_t>(n) >= sizeof text) return 0;
  StoreResult(result, text, static_cast<uint64_t>(n));
  return 0;
}

// The days of the month (1 to 12) of the year; -1 for another month.
ZAV_ENTRY int64_t Bi_GetNumberOfDays(uint64_t* const* args, int64_t, uint64_t* result) {
  const int64_t days = DaysInMonth(IntArg(args, 0), IntArg(args, 1));
  SetResultInt(result, days);
  return days;
}

// The weekday of the date (day, month 1 to 12, year), 0 Sunday to 6 Saturday.
ZAV_ENTRY int64_t Bi_GetDayOfWeek(uint64_t* const* args, int64_t, uint64_t* result) {
  const int64_t weekday = DayOfWeek(IntArg(args, 0), IntArg(args, 1), IntArg(args, 2));
  SetResultInt(result, weekday);
  return weekday;
}

// Milliseconds of the monotonic clock.
ZAV_ENTRY int64_t Bi_GetTickCount(uint64_t* const*, int64_t, uint64_t* result) {
  const int64_t ms = MonotonicMs();
  SetResultInt(result, ms);
  return ms;
}

// The current time stamp in whole seconds.
ZAV_ENTRY int64_t Bi_UnixTimeStamp(uint64_t* const*, int64_t, uint64_t* result) {
  const int64_t now = NowSeconds();
  SetResultInt(result, now);
  return now;
}

// The time stamp of year, month 1 to 12, day, hour, minute and second read
// as UTC; fields out of range carry over (month 13 is January of the next
// year). -1 when the C library cannot represent the moment.
ZAV_ENTRY int64_t Bi_UnixTimeStampByCustomDate(uint64_t* const* args, int64_t, uint64_t* result) {
  CalendarTime c{};
  c.year = Low32Less(IntArg(args, 0), 1900);
  c.month = Low32Less(IntArg(args, 1), 1);
  c.day = Low32(IntArg(args, 2));
  c.hour = Low32(IntArg(args, 3));
  c.minute = Low32(IntArg(args, 4));
  c.second = Low32(IntArg(args, 5));
  const int64_t stamp = SecondsFromCalendar(&c, 0);
  SetResultInt(result, stamp);
  return stamp;
}

// A time stamp that counts local wall-clock time as if it were UTC, turned
// into the real time stamp of that wall-clock moment. Whether daylight
// saving is in force then is the C library's to decide. -1 when it cannot
// convert.
ZAV_ENTRY int64_t Bi_LocTimeToUTC(uint64_t* const* args, int64_t, uint64_t* result) {
  CalendarTime c{};
  int64_t stamp = -1;
  if (CalendarFromSeconds(IntArg(args, 0), 0, &c) != 0) {
    c.daylight = -1;
    stamp = SecondsFromCalendar(&c, 1);
  }
  SetResultInt(result, stamp);
  return stamp;
}

}  // extern "C"
