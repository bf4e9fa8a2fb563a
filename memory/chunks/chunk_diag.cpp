// Chunk diagnostics, switched on by ZAV_CHDIAG: a report when a thread
// enters AllocCh or FreeCh while it is already inside one, and a ring of the
// recent class-page events of the chunk heap's size classes, dumped when a
// listed page turns out to have no free block. The re-entry depth is
// counted always; only the reports and the ring need the switch.
#include <cstdlib>

#include "memory/pages/settings.h"
#include "memory/heap/heap_internal.h"
#include "platform/base/large_data.h"

namespace zav::mm {

PgRing ChPageRing ZAV_LARGE_ZEROED = {};

namespace {

int64_t DiagSwitch = -1;  // -1 unread, then 1 or 0

}  // namespace

constinit thread_local int64_t ChDepth = 0;

int64_t& ChReentryDepth() { return ChDepth; }

}  // namespace zav::mm

using namespace zav;
using namespace zav::mm;

extern "C" {

// Any thread may be first to read the switch: relaxed loads and stores of
// the word (every thread reads the same setting).
ZAV_MM_TEXT int64_t ChDiagEnabled() {
  int64_t on = __atomic_load_n(&DiagSwitch, __ATOMIC_RELAXED);
  if (on < 0) {
    on = EnvChDiag();
    __atomic_store_n(&DiagSwitch, on, __ATOMIC_RELAXED);
  }
  return on;
}

ZAV_MM_TEXT void ChReentryEnter(const char** guard, const char* name) { ChEnter(guard, name); }

ZAV_MM_TEXT void ChReentryLeave(const char**) { ChLeave(); }

ZAV_MM_TEXT void ChReentryReport(const char* name) {
  uint64_t ra[5] = {0, 0, 0, 0, 0};
  MmCallChain(ra, 5);
  platform_eprintf("CHREENTRY %s depth>1 ra0=%p ra1=%p ra2=%p ra3=%p ra4=%p\n", name,
                   reinterpret_cast<void*>(ra[0]), reinterpret_cast<void*>(ra[1]),
                   reinterpret_cast<void*>(ra[2]), reinterpret_cast<void*>(ra[3]),
                   reinterpret_cast<void*>(ra[4]));
  platform_fflush(platform_stdout);
}

ZAV_MM_TEXT void PgRingRecord(uint64_t page, uint64_t op, uint64_t first_free_after) {
  uint64_t ra[2] = {0, 0};
  MmCallChain(ra, 2);
  PgRing& r = ChPageRing;
  r.entries[r.index] = {page, op, ra[0], ra[1], first_free_after};
  r.index = (r.index + 1) % 512;
}

ZAV_MM_TEXT void PgRingDump() {
  const PgRing& r = ChPageRing;
  platform_eprintf("=== PGRING dump (op: 1=free-add 2=dispense-remove 3=dispense-empty-HIT) ===\n");
  for (uint64_t i = 0; i < 512; ++i) {
    const PgRingEntry& e = r.entries[(r.index + i) % 512];
    if (e.page == 0) continue;
    platform_eprintf("PGT page=%p op=%d ff_after=0x%lx ra0=%p ra1=%p\n",
                     reinterpret_cast<void*>(e.page), static_cast<int>(e.op), e.firstFreeAfter,
                     reinterpret_cast<void*>(e.ra0), reinterpret_cast<void*>(e.ra1));
  }
  platform_fflush(platform_stdout);
}

ZAV_MM_TEXT void ChDiagStop(const char* name, uint64_t block, uint64_t type) {
  uint64_t ra[4] = {0, 0, 0, 0};
  MmCallChain(ra, 4);
  platform_eprintf("CHDIAG %s blk=%p Type=%d ra0=%p ra1=%p ra2=%p ra3=%p\n", name,
                   reinterpret_cast<void*>(block), static_cast<int>(type),
                   reinterpret_cast<void*>(ra[0]), reinterpret_cast<void*>(ra[1]),
                   reinterpret_cast<void*>(ra[2]), reinterpret_cast<void*>(ra[3]));
  platform_fflush(platform_stdout);
  PgDebugBreak();
}

ZAV_MM_TEXT int64_t FreeChainHas(uint64_t head, uint64_t block, uint64_t limit) {
  uint64_t at = head;
  for (uint64_t i = 0; i < limit && at != 0; ++i) {
    if (at == block) return 1;
    at = *reinterpret_cast<const uint64_t*>(at);
  }
  return 0;
}

}  // extern "C"
