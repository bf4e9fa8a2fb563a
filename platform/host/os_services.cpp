// Everyday operating-system services in the engine's Win32-flavoured style:
// thread identity, sleeping, clocks and broken-down time, file size and
// times, removing and closing files, the last error, the executable's path,
// dynamic libraries, a console message box, two UTF-8 routines and the
// windowing stubs. None of it keeps state.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/host/os_services.h"
#include "platform/host/file_stamp.h"
#include "platform/host.h"
#include "platform/processes/process_services.h"

namespace zav::platform_detail {

// The fields keep the conventions of struct tm: years count from 1900, months from 0 and weekdays
// from Sunday as 0. Second 0 as UTC gives year 70, month 0, day 1, weekday 4.
void FillTimeParts(int64_t seconds, bool local, TimeParts* out) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm = {};
  if (local) localtime_r(&t, &tm);
  else gmtime_r(&t, &tm);
  out->year = static_cast<uint16_t>(tm.tm_year);
  out->month = static_cast<uint16_t>(tm.tm_mon);
  out->weekday = static_cast<uint16_t>(tm.tm_wday);
  out->day = static_cast<uint16_t>(tm.tm_mday);
  out->hour = static_cast<uint16_t>(tm.tm_hour);
  out->minute = static_cast<uint16_t>(tm.tm_min);
  out->second = static_cast<uint16_t>(tm.tm_sec);
  // The input is in whole seconds, so there is no finer part to report.
  out->millisecond = 0;
}

}  // namespace zav::platform_detail

namespace {

// The calendar record of a broken-down time: what CalendarFromSeconds
// answers and what SecondsFromCalendar writes back once the library has
// normalised the fields.
void CalendarFromTm(const struct tm& tm, CalendarTime* out) {
  out->second = tm.tm_sec;
  out->minute = tm.tm_min;
  out->hour = tm.tm_hour;
  out->day = tm.tm_mday;
  out->month = tm.tm_mon;
  out->year = tm.tm_year;
  out->weekday = tm.tm_wday;
  out->yearDay = tm.tm_yday;
  out->daylight = tm.tm_isdst;
}

}  // namespace


extern "C" {

uint64_t CurThreadId() { return static_cast<uint64_t>(pthread_self()); }

int64_t SleepMsec(uint64_t milliseconds) {
  // A zero wait returns at once. The result is 0 on every path, so only errno tells this case
  // apart.
  if (milliseconds == 0) {
    errno = EINVAL;
    return 0;
  }
  struct timespec t;
  t.tv_sec = static_cast<time_t>(milliseconds / 1000);
  // The remainder keeps tv_nsec below one second, which nanosleep requires: 1500 ms becomes 1 s
  // and 500000000 ns.
  t.tv_nsec = static_cast<long>((milliseconds % 1000) * 1000000);
  // When a signal interrupts the sleep, nanosleep writes the time left into t, so the next round
  // sleeps only the rest. Any other error ends the loop.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
  return 0;
}

void SleepMsecPrecise(uint64_t milliseconds) {
  double target = static_cast<double>(milliseconds) / 1000.0;
  PlatformClockReading start, now;
  platform_monotonic_reading(&start);
  for (;;) {
    // Sleeps in steps just under a millisecond and lets the clock decide when to stop, so a step
    // cut short by a signal does no harm. Even a request of 0 takes one step, since the test
    // follows the sleep.
    struct timespec step = {0, 999999};
    nanosleep(&step, nullptr);
    platform_monotonic_reading(&now);
    if (ElapsedSeconds(&now, &start) > target) return;
  }
}

int64_t MonotonicMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  // Rounds down to the millisecond: 5 s and 7900000 ns give 5007.
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int64_t MonotonicCoarseMs() {
  struct timespec t;
  // The coarse clock gives the time of the kernel's last tick: cheaper to read than the clock of
  // MonotonicMs, but it can lag by up to a tick.
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int64_t WallSeconds() { return static_cast<int64_t>(time(nullptr)); }

void LocalTimeParts(TimeParts* out) {
  zav::platform_detail::FillTimeParts(static_cast<int64_t>(time(nullptr)), true, out);
}

void UtcTimeParts(TimeParts* out) {
  zav::platform_detail::FillTimeParts(static_cast<int64_t>(time(nullptr)), false, out);
}

void TimePartsAt(int64_t seconds, int local, TimeParts* out) {
  zav::platform_detail::FillTimeParts(seconds, local != 0, out);
}

int CalendarFromSeconds(int64_t seconds, int local, CalendarTime* out) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm = {};
  // The conversion gives null when the year does not fit its field; out is then left untouched.
  if ((local != 0 ? localtime_r(&t, &tm) : gmtime_r(&t, &tm)) == nullptr) return 0;
  CalendarFromTm(tm, out);
  return 1;
}

int64_t SecondsFromCalendar(CalendarTime* fields, int local) {
  struct tm tm = {};
  tm.tm_sec = fields->second;
  tm.tm_min = fields->minute;
  tm.tm_hour = fields->hour;
  tm.tm_mday = fields->day;
  tm.tm_mon = fields->month;
  tm.tm_year = fields->year;
  // For local time, a negative value lets mktime work out whether daylight time applies. The
  // weekday and day of the year are not passed on, because the library computes them from the
  // other fields.
  tm.tm_isdst = fields->daylight;
  // Out-of-range fields are carried over: day 32 of month 0 becomes day 1 of month 1. This is what
  // makes date arithmetic on the record possible.
  const time_t t = local != 0 ? mktime(&tm) : timegm(&tm);
  // On this path the caller's record stays as it was given.
  if (t == static_cast<time_t>(-1)) return -1;
  CalendarFromTm(tm, fields);  // the fields as the library normalised them
  return static_cast<int64_t>(t);
}

// A plain file's size is its status's, one call; any other kind of handle
// is measured by seeking to its end and back.
uint64_t FileSizeParts(int64_t handle, uint32_t* high) {
  int fd = static_cast<int>(handle);
  struct stat st = {};
  off_t end = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    end = st.st_size;
  } else {
    // A handle that cannot seek, such as a pipe, fails here and ends up with size 0. Otherwise the
    // old position must be put back, because reads and writes through the handle continue from it.
    const off_t position = lseek(fd, 0, SEEK_CUR);
    end = position < 0 ? -1 : lseek(fd, 0, SEEK_END);
    if (position >= 0) lseek(fd, position, SEEK_SET);
  }
  if (end < 0) {
    if (high != nullptr) *high = 0;
    return 0;
  }
  uint64_t size = static_cast<uint64_t>(end);
  uint64_t result = size;
  // With high given, the size is split in two: 5 GiB (0x140000000) stores 1 there and returns
  // 0x40000000. Without it, the full 64-bit size is returned.
  if (high != nullptr) {
    *high = static_cast<uint32_t>(size >> 32);
    result = static_cast<uint32_t>(size);
  }
  return result;
}

int FileTimes(int64_t handle, FileTimePair* creation, FileTimePair* last_access,
              FileTimePair* last_write) {
  struct stat st = {};
  if (fstat(static_cast<int>(handle), &st) != 0) st = {};
  // Asking for a creation time refuses the whole call, and the other two pairs are not written
  // either.
  if (creation != nullptr) return 0;
  // The pair holds whole seconds since 1970 cut into two 32-bit halves.
  auto store = [](FileTimePair* pair, time_t seconds) {
    uint64_t s = static_cast<uint64_t>(seconds);
    pair->low = static_cast<uint32_t>(s);
    pair->high = static_cast<uint32_t>(s >> 32);
  };
  if (last_access != nullptr) store(last_access, st.st_atime);
  if (last_write != nullptr) store(last_write, st.st_mtime);
  return 1;
}

int FileModeAndWritten(int64_t handle, uint32_t* mode, uint64_t* writtenSeconds, uint64_t* size) {
  struct stat st = {};
  const int r = fstat(static_cast<int>(handle), &st);
  // Clears the record so that the three values below come out as 0. No later call here disturbs
  // the errno that fstat set.
  if (r != 0) st = {};
  *mode = static_cast<uint32_t>(st.st_mode);
  *writtenSeconds = static_cast<uint64_t>(st.st_mtime);
  *size = static_cast<uint64_t>(st.st_size);
  return r == 0 ? 0 : -1;
}

int UnlinkFile(const char* path) { return unlink(path); }

int CloseFileHandle(int64_t handle) {
  // Success is 1 here, while UnlinkFile above passes on unlink's 0 for success.
  return platform_close(static_cast<int>(handle)) != -1 ? 1 : 0;
}

int64_t LastErrno() { return *platform_errno_location(); }

int64_t ExePathName(void*, char* buffer, uint64_t size) {
  return platform_exe_path(nullptr, buffer, size);
}

void* DlOpen(const char* path) {
  // RTLD_NOW resolves the library's undefined functions at once, so a missing one fails here and
  // not at its first call.
  void* h = dlopen(path, RTLD_NOW);
  if (h == nullptr) {
    // dlerror hands out its message once and then clears it, so a caller cannot fetch this one
    // again.
    const char* why = dlerror();
    platform_fprintf(platform_stderr, "dlopen failed: %s\n", why != nullptr ? why : "");
  }
  return h;
}

void* DlSymbol(void* library, const char* name) { return dlsym(library, name); }

int DlClose(void* library) { return dlclose(library); }

int ConsoleMessageBox(void*, const char* text, const char* caption, uint32_t) {
  // The result is that of the print call, not a button choice.
  return platform_eprintf("%s: %s\r\n", caption, text);
}

// Returns the code at *index and moves the index past it. At the terminator or at bytes it
// rejects, it returns 0 and leaves the index alone, so a loop must stop on 0 or it will not
// advance. The bytes E2 82 AC go from 0x02 to 0x82 to 0x20AC, and the index moves by 3.
uint32_t Utf8DecodeAt(const char* text, int64_t* index) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text) + *index;
  uint32_t c = s[0];
  if (c == 0) return 0;
  if (c < 0x80) {
    *index += 1;
    return c;
  }
  int follow;
  uint32_t code;
  if ((c & 0xE0) == 0xC0) {
    follow = 1;
    code = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    follow = 2;
    code = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    follow = 3;
    code = c & 0x07;
  } else {
    return 0;
  }
  for (int i = 1; i <= follow; ++i) {
    // The terminating zero has its top bit clear, so a sequence cut off by the end of the text
    // stops here before anything beyond it is read.
    if ((s[i] & 0x80) == 0) return 0;
    code = (code << 6) | (s[i] & 0x7F);
  }
  *index += follow + 1;
  return code;
}

int Utf8SkipChar(const char* text, int64_t* index) {
  // Only the lead byte is looked at. The terminator counts as a one-byte character, so the caller
  // must check for the end first. A byte that cannot start a character gives 1 and leaves the
  // index in place.
  unsigned char c = static_cast<unsigned char>(text[*index]);
  int n;
  if (c < 0x80) n = 1;
  else if ((c & 0xE0) == 0xC0) n = 2;
  else if ((c & 0xF0) == 0xE0) n = 3;
  else if ((c & 0xF8) == 0xF0) n = 4;
  else return 1;
  *index += n;
  return 0;
}

uint64_t CreateFontCursor(uint64_t, uint64_t) { return 0; }
uint64_t LoadCursorByName(uint64_t, const char*) { return 0; }
uint64_t WindowDisplayHandle = 0;
uint64_t DefineCursor(uint64_t, uint64_t) { return 0; }
uint64_t DisplayNoop(uint64_t) { return 0; }

uint32_t SysColor(int64_t index) {
  switch (index) {
    case 15: return 0xC8D0D4;
    case 25: return 0xFFFFFF;
    case 26: return 0x808080;
    // An index not listed gives 0, with nothing to tell the caller it was unknown.
    default: return 0;
  }
}

uint64_t PassValue(uint64_t value) { return value; }

}  // extern "C"
