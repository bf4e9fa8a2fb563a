// What happens to the memory of freed pages: the release settings, page
// clearing, and the idle trim that hands back the memory of every free run
// once the allocator has been quiet for a while.
//
// A freed run loses its access at once; a large one (at least PgLazyMin
// pages) also gives its memory back at once, while a small one keeps it, so
// that a run freed and soon allocated again does not fault its memory in
// anew. The idle trim then gives back the rest after a quiet period.
#include <cstdlib>
#include <cstring>

#include "memory/pages/settings.h"
#include "memory/pages/page_internal.h"

namespace zav::mm {

namespace {

// -1 while unread.
int64_t LazyMin = -1;
int64_t DecommitSwitch = -1;

// The idle trim's own state; only the housekeeping thread touches it.
struct IdleTrimState {
  int64_t delay = -1;     // -1 while unread; 0 turns the trim off
  uint64_t lastOps = 0;   // PgOpCount when last seen
  uint64_t changedAt = 0; // when it was seen to change (ms)
  bool trimmed = true;    // no trim before the first change is seen
};
IdleTrimState IdleTrim;

}  // namespace

ZAV_MM_TEXT int64_t PgDecommitOn() {
  if (DecommitSwitch < 0) DecommitSwitch = EnvPgDecommit();
  return DecommitSwitch;
}

}  // namespace zav::mm

using namespace zav;
using namespace zav::mm;

extern "C" {

ZAV_MM_TEXT void PgClearPages(void* a, uint64_t n) { PgHost.clear(a, n * kPgPageSize); }

ZAV_MM_TEXT int64_t PgLazyMin() {
  if (LazyMin < 0) LazyMin = EnvPgLazyMin();
  return LazyMin;
}

ZAV_MM_TEXT uint64_t PgTrimFreePages() {
  if (platform_pthread_mutex_lock(&Pg.PgLock) != 0) return 0;
  // Pages of a free batch lose their access before any of them is advised.
  if (Pg.pendingCount != 0) PgFlushPending();
  uint64_t total = 0;
  constexpr uint64_t kAllOnes = ~uint64_t{0};
  // Advised pages read as zero afterwards, but free pages that kept their
  // access (no decommit) may be written again before they are handed out.
  const bool clean = PgDecommitOn() != 0;
  for (uint64_t i = 0; i < Pg.count && i < kPgMaxSupertables; ++i) {
    const Supertable& s = Pg.tables[i];
    if (s.pgTable == 0) continue;
    uint64_t visited = 0;
    for (uint64_t c = s.runList; c != 0 && c != kAllOnes && visited < 10000000;
         c = reinterpret_cast<PgCell*>(c)->next, ++visited) {
      uint64_t pages = reinterpret_cast<PgCell*>(c)->pages;
      uint64_t a = s.dataStart + (c - s.pgTable) / sizeof(PgCell) * kPgPageSize;
      if (pages > 0 && PgHost.advise(a, pages * kPgPageSize) == 0) {
        total += pages;
        if (clean) PgMarkWritten(i, (a - s.dataStart) / kPgPageSize, pages, 0);
      }
    }
    visited = 0;
    for (uint64_t c = s.singleList; c != 0 && c != kAllOnes && visited < 10000000;
         c = reinterpret_cast<PgCell*>(c)->next, ++visited) {
      uint64_t a = s.dataStart + (c - s.pgTable) / sizeof(PgCell) * kPgPageSize;
      if (PgHost.advise(a, kPgPageSize) == 0) {
        total += 1;
        if (clean) PgMarkWritten(i, (a - s.dataStart) / kPgPageSize, 1, 0);
      }
    }
  }
  platform_pthread_mutex_unlock(&Pg.PgLock);
  return total;
}

// Runs the trim at the first tick on which PgOpCount has rested for the
// delay, and not again until the count has moved and rested anew.
ZAV_MM_TEXT int64_t PgIdleTrimTick() {
  IdleTrimState& t = IdleTrim;
  if (t.delay < 0) t.delay = EnvPgIdleTrimMs();
  if (t.delay == 0 || !PgReady()) return 0;
  uint64_t now = PgHost.now_ms();
  uint64_t ops = zav_atomic_load_n_8(&PgOpCount, 2);
  if (ops != t.lastOps) {
    t.lastOps = ops;
    t.changedAt = now;
    t.trimmed = false;
    return 0;
  }
  if (t.trimmed || now - t.changedAt < static_cast<uint64_t>(t.delay)) return 0;
  PgTrimFreePages();
  t.trimmed = true;
  return 1;
}

}  // extern "C"
