/*
 * Checks the host services one group at a time: threads and clocks, calendar conversion, files,
 * errors, shared libraries, console output, UTF-8 and the windowing stubs. Results are compared
 * with what the host reports directly, or with values worked out by hand. Some tests change state
 * that belongs to the whole process, such as the SIGALRM handler, the interval timer and TZ, and
 * put it back at their end. Several out parameters start with marker values, so that a field left
 * alone can be told from one written as zero.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/host/os_services.h"
#include "platform/platform.h"

namespace {

// The process id keeps runs going on at the same time apart, and the unlink clears a leftover from
// an earlier process that had the same id. The file itself is left for the caller to create and
// remove.
std::string TempPath(const char* name) {
  const char* base = getenv("TMPDIR");
  std::string p = std::string(base != nullptr ? base : "/tmp") + "/zav_os_" +
                  std::to_string(getpid()) + "_" + name;
  unlink(p.c_str());
  return p;
}

TEST(ThreadId, SameOnAThreadDifferentBetweenThreads) {
  uint64_t mine = CurThreadId();
  EXPECT_EQ(CurThreadId(), mine);
  uint64_t other = 0;
  std::thread t([&] { other = CurThreadId(); });
  t.join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, mine);
}

std::atomic<int> g_alarms{0};
void OnAlarm(int) { g_alarms++; }

// How long a sleep overshoots depends on the machine's load, so a sleep is
// checked against its lower bound and, at most, a bound far beyond any
// overshoot; a sleep that never ends fails by the suite's time-out.
TEST(Sleep, ZeroIsRefusedAndInterruptionsSleepOn) {
  errno = 0;
  EXPECT_EQ(SleepMsec(0), 0);
  EXPECT_EQ(errno, EINVAL);

  struct sigaction sa = {}, old = {};
  sa.sa_handler = OnAlarm;  // no SA_RESTART: nanosleep sees EINTR
  sigaction(SIGALRM, &sa, &old);
  // Fires every 100 ms, so a sleep of 1100 ms is interrupted about ten times; a sleep that did not
  // resume would end after roughly 100 ms.
  struct itimerval every = {{0, 100000}, {0, 100000}}, off = {};
  setitimer(ITIMER_REAL, &every, nullptr);
  const int64_t t0 = MonotonicMs();
  EXPECT_EQ(SleepMsec(1100), 0);
  int64_t slept = MonotonicMs() - t0;
  // The timer stops before the old handler returns, because SIGALRM's default action ends the
  // process.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_GE(slept, 1100);
  // The timer fired at 100 ms, inside the sleep, whatever the load.
  EXPECT_GE(g_alarms.load(), 1);
}

TEST(Sleep, PreciseSleepPassesTheTarget) {
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  SleepMsecPrecise(15);
  clock_gettime(CLOCK_MONOTONIC, &b);
  // The nanosecond difference may be negative and the sum still holds: from 0.995 s to 1.012 s is
  // 1 - 0.983 = 0.017 s.
  double s = static_cast<double>(b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9;
  EXPECT_GT(s, 0.015);
  EXPECT_LT(s, 10.0);  // not 15 seconds: far beyond any overshoot
}

TEST(Clock, MonotonicNeverDecreasesOnAnyThread) {
  auto run = [] {
    int64_t last = MonotonicMs();
    for (int i = 0; i < 20000; ++i) {
      int64_t now = MonotonicMs();
      if (now < last) return false;
      last = now;
    }
    return true;
  };
  bool ok1 = false, ok2 = false;
  std::thread t1([&] { ok1 = run(); }), t2([&] { ok2 = run(); });
  t1.join();
  t2.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
  // The same clock as the host's monotonic one, read before and after.
  auto host_ms = [] {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  };
  const int64_t before = host_ms();
  const int64_t ms = MonotonicMs();
  const int64_t after = host_ms();
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);
}

// What the kernel promises of the cheap reading, and no more: it is never
// ahead of an exact reading taken after it, it never goes back, and it moves
// on, catching up with an exact reading taken earlier. How far it trails is
// not promised: on a loaded machine it has trailed by several times the
// clock's resolution, so no bound on the lag is checked.
TEST(Clock, TheCoarseReadingNeverRunsAheadAndCatchesUp) {
  int64_t last = MonotonicCoarseMs();
  for (int i = 0; i < 20000; ++i) {
    const int64_t coarse = MonotonicCoarseMs();
    // The exact clock must be read second: in the other order a tick between the two calls could
    // put coarse ahead.
    const int64_t after = MonotonicMs();
    ASSERT_LE(coarse, after);
    ASSERT_GE(coarse, last);
    last = coarse;
  }
  // A minute is far beyond any tick the kernel could miss; the loop ends as
  // soon as the coarse clock has caught up.
  const int64_t start = MonotonicMs();
  int64_t coarse = MonotonicCoarseMs();
  while (coarse < start && MonotonicMs() - start < 60000) {
    std::this_thread::yield();
    coarse = MonotonicCoarseMs();
  }
  EXPECT_GE(coarse, start);
}

TEST(Time, PartsOfAKnownMoment) {
  const int64_t t = 1798761598;  // 2026-12-31 23:59:58 UTC, a Thursday
  const char* old = getenv("TZ");
  // Copied because setenv may overwrite or move the text that getenv points to; afterwards old
  // only tells whether TZ was set at all.
  std::string saved = old != nullptr ? old : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  TimeParts p;
  std::memset(&p, 0xFF, sizeof p);
  zav::platform_detail::FillTimeParts(t, true, &p);
  // Years count from 1900 and months from 0, so December 2026 is 126 and 11. The weekday 4 comes
  // before the day 31, and milliseconds end the record.
  const uint16_t want[8] = {126, 11, 4, 31, 23, 59, 58, 0};
  EXPECT_EQ(std::memcmp(&p, want, sizeof want), 0);

  setenv("TZ", "EST5", 1);
  tzset();
  // EST5 lies five hours behind UTC, so 23:59 becomes 18:59 on the same day. Passing false ignores
  // the zone and gives the UTC record again.
  zav::platform_detail::FillTimeParts(t, true, &p);
  EXPECT_EQ(p.hour, 18);
  EXPECT_EQ(p.day, 31);
  zav::platform_detail::FillTimeParts(t, false, &p);
  EXPECT_EQ(std::memcmp(&p, want, sizeof want), 0);
  if (old != nullptr) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();

  TimeParts now;
  UtcTimeParts(&now);
  EXPECT_GE(now.year, 125);
  EXPECT_LE(now.month, 11);
  EXPECT_EQ(now.millisecond, 0);
  LocalTimeParts(&now);
  EXPECT_GE(now.day, 1);
}

TEST(Time, CalendarRecordsBothWays) {
  const char* old = getenv("TZ");
  std::string saved = old != nullptr ? old : "";
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  const int64_t t = 1751713689;  // 2025-07-05 11:08:09 UTC, a Saturday
  CalendarTime c{};
  ASSERT_EQ(CalendarFromSeconds(t, 0, &c), 1);
  EXPECT_EQ(c.year, 125);
  EXPECT_EQ(c.month, 6);
  EXPECT_EQ(c.day, 5);
  EXPECT_EQ(c.hour, 11);
  EXPECT_EQ(c.weekday, 6);
  // Days count from 0: January to June hold 181 days and 5 July adds 4.
  EXPECT_EQ(c.yearDay, 185);
  EXPECT_EQ(c.daylight, 0);
  EXPECT_EQ(SecondsFromCalendar(&c, 0), t);
  ASSERT_EQ(CalendarFromSeconds(t, 1, &c), 1);
  // July falls between the March and November changes, so the zone is four hours behind UTC and 11
  // becomes 7.
  EXPECT_EQ(c.hour, 7);
  EXPECT_GT(c.daylight, 0);
  c.daylight = -1;
  EXPECT_EQ(SecondsFromCalendar(&c, 1), t) << "the library decides daylight saving";
  CalendarTime carry{};
  carry.year = 100;
  carry.month = 12;  // month 13 of 2000: January 2001
  carry.day = 1;
  EXPECT_EQ(SecondsFromCalendar(&carry, 0), 978307200);
  EXPECT_EQ(carry.year, 101);
  EXPECT_EQ(carry.month, 0);
  CalendarTime untouched{};
  untouched.day = 99;
  EXPECT_EQ(CalendarFromSeconds(INT64_MAX, 0, &untouched), 0) << "a year no record can hold";
  EXPECT_EQ(untouched.day, 99);
  TimeParts p;
  TimePartsAt(t, 0, &p);
  EXPECT_EQ(p.hour, 11);
  TimePartsAt(t, 1, &p);
  EXPECT_EQ(p.hour, 7);
  if (old != nullptr) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(Files, SizeSplitKeepsThePosition) {
  std::string path = TempPath("size");
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Just past 4 GiB, so the size splits into high 1 and low 16; without a place for the high half
  // the whole 64-bit size comes back. ftruncate extends the file without the test writing any
  // data.
  const uint64_t size = (uint64_t{4} << 30) + 16;
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  ASSERT_EQ(lseek(fd, 123, SEEK_SET), 123);
  uint32_t high = 0;
  EXPECT_EQ(FileSizeParts(fd, &high), 16u);
  EXPECT_EQ(high, 1u);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 123);
  EXPECT_EQ(FileSizeParts(fd, nullptr), size);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 123);
  EXPECT_EQ(CloseFileHandle(fd), 1);
  // The descriptor is closed by now, so the second close reports 0, and the size query below gives
  // 0 and overwrites the 7 in high.
  EXPECT_EQ(CloseFileHandle(fd), 0);
  high = 7;
  EXPECT_EQ(FileSizeParts(fd, &high), 0u);
  EXPECT_EQ(high, 0u);

  int p[2];
  ASSERT_EQ(pipe(p), 0);
  high = 7;
  EXPECT_EQ(FileSizeParts(p[0], &high), 0u);
  EXPECT_EQ(high, 0u);
  close(p[0]);
  close(p[1]);
  EXPECT_EQ(UnlinkFile(path.c_str()), 0);
  EXPECT_EQ(UnlinkFile(path.c_str()), -1);
  EXPECT_EQ(LastErrno(), ENOENT);
}

TEST(Files, TimesInWholeSeconds) {
  std::string path = TempPath("times");
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const int64_t access = 0x112345678, modified = 0x123456789;  // beyond 32 bits
  // Access time comes first, then modification. The nanoseconds 999 and 5 must vanish, and
  // 0x123456789 must split into high 1 and low 0x23456789.
  struct timespec ts[2] = {{static_cast<time_t>(access), 999}, {static_cast<time_t>(modified), 5}};
  ASSERT_EQ(futimens(fd, ts), 0);
  FileTimePair c = {9, 9}, a = {9, 9}, w = {9, 9};
  // Asking for the first of the three times makes the whole call give 0, even though the other two
  // could be answered.
  EXPECT_EQ(FileTimes(fd, &c, &a, &w), 0);
  EXPECT_EQ(w.low, 9u);  // nothing stored
  EXPECT_EQ(FileTimes(fd, nullptr, nullptr, &w), 1);
  EXPECT_EQ(w.low, 0x23456789u);
  EXPECT_EQ(w.high, 1u);
  EXPECT_EQ(FileTimes(fd, nullptr, &a, nullptr), 1);
  EXPECT_EQ(a.low, 0x12345678u);
  EXPECT_EQ(a.high, 1u);
  close(fd);
  // A failing fstat gives zero times.
  EXPECT_EQ(FileTimes(fd, nullptr, &a, &w), 1);
  EXPECT_EQ(a.low | a.high | w.low | w.high, 0u);
  unlink(path.c_str());
}

TEST(Errors, LastErrnoIsTheThreadsOwn) {
  errno = ERANGE;
  EXPECT_EQ(LastErrno(), ERANGE);
  EXPECT_EQ(zav::platform_current_tc()->ErrnoCopy, ERANGE);
  int other = 0;
  std::thread t([&] {
    errno = EBUSY;
    other = static_cast<int>(LastErrno());
  });
  t.join();
  EXPECT_EQ(other, EBUSY);
  EXPECT_EQ(LastErrno(), ERANGE);
}

TEST(Libraries, OpenLookUpAndTheFailureMessage) {
  void* libm = DlOpen("libm.so.6");
  ASSERT_NE(libm, nullptr);
  auto cosine = reinterpret_cast<double (*)(double)>(DlSymbol(libm, "cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(DlSymbol(libm, "no_such_symbol_zav"), nullptr);
  EXPECT_EQ(DlClose(libm), 0);

  testing::internal::CaptureStderr();
  EXPECT_EQ(DlOpen("/nonexistent/libzav_missing.so"), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  // rfind with position 0 matches at the start alone; the loader's own reason follows this prefix.
  EXPECT_EQ(err.rfind("dlopen failed: /nonexistent/libzav_missing.so: ", 0), 0u) << err;
  EXPECT_EQ(err.back(), '\n');
}

TEST(Console, MessageBoxPrintsCaptionThenText) {
  testing::internal::CaptureStdout();
  // The result is the number of bytes printed: five for Title, two for the colon and space, four
  // for body and two for the line ending.
  EXPECT_EQ(ConsoleMessageBox(nullptr, "body", "Title", 0), 13);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Title: body\r\n");
}

TEST(ExePath, SameAsThePlatformPath) {
  char a[4096], b[4096];
  int64_t n = ExePathName(nullptr, a, sizeof a);
  ASSERT_GT(n, 0);
  EXPECT_EQ(platform_exe_path(nullptr, b, sizeof b), n);
  EXPECT_STREQ(a, b);
  EXPECT_EQ(ExePathName(nullptr, a, 1), -1);
}

// Input and expected outcome of one decode. A refused sequence gives code 0 and leaves the index
// at start. E2 82 AC carries the payload bits 2, 02 and 2C, which join to 0x20AC.
struct DecodeCase {
  const char* bytes;
  int64_t start;
  uint32_t code;
  int64_t index_after;
};

TEST(Utf8, DecodeTable) {
  const DecodeCase cases[] = {
      {"A", 0, 'A', 1},
      {"", 0, 0, 0},
      {"\xE2\x82\xAC", 0, 0x20AC, 3},
      {"x\xC3\xA9", 1, 0xE9, 3},
      {"\xF0\x9F\x98\x80", 0, 0x1F600, 4},
      {"\xC3\x41", 0, 0, 0},          // second byte lacks its top bit
      {"\xE2\x82", 0, 0, 0},          // cut short by the NUL
      {"\x80", 0, 0, 0},              // a continuation byte cannot lead
      {"\xF8\x80\x80\x80\x80", 0, 0, 0},
  };
  for (const DecodeCase& c : cases) {
    int64_t index = c.start;
    EXPECT_EQ(Utf8DecodeAt(c.bytes, &index), c.code) << c.bytes;
    EXPECT_EQ(index, c.index_after) << c.bytes;
  }
}

TEST(Utf8, SkipTable) {
  struct Case {
    const char* bytes;
    int result;
    int64_t index_after;
  };
  const Case cases[] = {
      {"a", 0, 1}, {"\xC3\xA9", 0, 2}, {"\xE2\x82\xAC", 0, 3}, {"\xF0\x9F\x98\x80", 0, 4},
      {"\x80", 1, 0}, {"\xFF", 1, 0},
  };
  for (const Case& c : cases) {
    int64_t index = 0;
    // Only zero against nonzero is compared: zero means a character was skipped, nonzero that the
    // index stayed put.
    EXPECT_EQ(Utf8SkipChar(c.bytes, &index) != 0, c.result != 0) << c.bytes;
    EXPECT_EQ(index, c.index_after) << c.bytes;
  }
}

TEST(Windowing, Stubs) {
  EXPECT_EQ(CreateFontCursor(1, 2), 0u);
  EXPECT_EQ(CreateFontCursor(1, 152), 0u);
  EXPECT_EQ(DefineCursor(1, 2), 0u);
  EXPECT_EQ(LoadCursorByName(WindowDisplayHandle, "hand"), 0u);
  EXPECT_EQ(WindowDisplayHandle, 0u);
  EXPECT_EQ(DisplayNoop(5), 0u);
  // Wider than 32 bits, so a cut to 32 bits would show as 0xADBEEF12.
  EXPECT_EQ(PassValue(0xDEADBEEF12ull), 0xDEADBEEF12ull);
  EXPECT_EQ(SysColor(15), 0xC8D0D4u);
  EXPECT_EQ(SysColor(25), 0xFFFFFFu);
  EXPECT_EQ(SysColor(26), 0x808080u);
  EXPECT_EQ(SysColor(0), 0u);
  EXPECT_EQ(SysColor(-15), 0u);
}

TEST(OsServices, WallSecondsFollowTheWallClock) {
  const int64_t before = static_cast<int64_t>(time(nullptr));
  // Bracketed by two host readings, so a second that turns over during the test does no harm.
  const int64_t now = WallSeconds();
  EXPECT_GE(now, before);
  EXPECT_LE(now, static_cast<int64_t>(time(nullptr)));
}

}  // namespace
