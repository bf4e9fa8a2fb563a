// The memory manager's ZAV_ variables: every name the folder reads and how
// its text is taken (see memory/pages/settings.h for when they are read).
#include "memory/pages/settings.h"

#include <climits>
#include <cstdlib>

#include "memory/pages/page_internal.h"

namespace zav::mm {

namespace {

// Turns environment text into settings, reading the environment anew on each call; PgLazyMin and
// PgDecommitOn keep the result themselves. Some switches need text whose first character is 1, so
// 10 turns them on and true does not, while others only need the variable to exist. Numbers
// outside their accepted range give way to a default.
bool BeginsWithOne(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] == '1';
}

// The text is ignored: a variable set to 0 or to nothing still counts as set.
bool IsSet(const char* name) { return std::getenv(name) != nullptr; }

// Both bounds are accepted. Text that does not start with a number parses as 0, which is then
// checked like any other value.
int64_t InRange(const char* name, int64_t fallback, int64_t lo, int64_t hi) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  int64_t v = std::atoi(text);
  return v >= lo && v <= hi ? v : fallback;
}

}  // namespace

ZAV_MM_TEXT int64_t EnvChDiag() { return BeginsWithOne("ZAV_CHDIAG") ? 1 : 0; }
ZAV_MM_TEXT int64_t EnvPgOverlap() { return BeginsWithOne("ZAV_PG_OVERLAP") ? 1 : 0; }
ZAV_MM_TEXT int64_t EnvPgTrack() { return BeginsWithOne("ZAV_PGTRACK") ? 1 : 0; }
ZAV_MM_TEXT int64_t EnvAlloc32kTrace() { return IsSet("ZAV_ALLOC32K_TRACE") ? 1 : 0; }
ZAV_MM_TEXT int64_t EnvMemCopyLock() { return IsSet("ZAV_MEMCOPY_LOCK") ? 1 : 0; }
ZAV_MM_TEXT int64_t EnvPgDecommit() { return IsSet("ZAV_NO_PGDECOMMIT") ? 0 : 1; }

ZAV_MM_TEXT int64_t EnvPgLazyMin() {
  int64_t value = 64;
  const char* text = std::getenv("ZAV_PG_LAZY_MIN");
  if (text != nullptr) {
    long parsed = std::atol(text);
    // 0 is accepted and a negative number keeps 64, since PgLazyMin takes a negative value as not
    // yet read.
    if (parsed >= 0) value = parsed;
  }
  return value;
}

ZAV_MM_TEXT int64_t EnvPgIdleTrimMs() {
  int64_t delay = 3000;
  const char* text = std::getenv("ZAV_PG_IDLE_TRIM_MS");
  if (text != nullptr) {
    int parsed = std::atoi(text);
    if (parsed >= 0) delay = parsed;
  }
  // Overrides any delay read above; at 0 PgIdleTrimTick returns before it looks at the clock.
  if (IsSet("ZAV_NO_PGDECOMMIT")) delay = 0;
  return delay;
}

ZAV_MM_TEXT int64_t EnvFaultInStrCopy() { return BeginsWithOne("ZAV_FAULT_IN_STRCOPY") ? 1 : 0; }
ZAV_MM_TEXT int64_t EnvFaultInAlloc() { return BeginsWithOne("ZAV_FAULT_IN_ALLOC") ? 1 : 0; }

int64_t EnvStrQuarLargeMs(int64_t fallback, int64_t hi) {
  return InRange("ZAV_STR_QUAR_LARGE_MS", fallback, 0, hi);
}
int64_t EnvStrQuarLargeCapMb(int64_t fallback) {
  return InRange("ZAV_STR_QUAR_LARGE_CAP_MB", fallback, 0, INT32_MAX);
}
int64_t EnvStrQuarLargeFloorMs(int64_t fallback, int64_t hi) {
  return InRange("ZAV_STR_QUAR_LARGE_FLOOR_MS", fallback, 0, hi);
}
// 15 gives the fallback, 16 is taken.
int64_t EnvStrQuarRing(int64_t fallback) { return InRange("ZAV_STR_QUAR_N", fallback, 16, 1048576); }

}  // namespace zav::mm
