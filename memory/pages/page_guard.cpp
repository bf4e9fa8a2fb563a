// The free guards of the page allocator and its fatal allocation report.
//
// A ring remembers the last 256 page frees (address, caller, thread,
// sequence), refused ones included, so that a double free or the free of a
// page the slab code still owns can be traced to the earlier free. The ring
// takes no lock: the fetch-and-add gives every free its own sequence and
// slot, and a reader may see a record half-written.
#include "memory/pages/page_internal.h"

namespace zav::mm {

namespace {

struct PgFreeRecord {
  uint64_t address;
  uint64_t caller;
  uint64_t thread;
  uint32_t sequence;
  uint32_t pad;
};
static_assert(sizeof(PgFreeRecord) == 32);

struct PgFreeRing {
  uint32_t sequence;  // the sequence the next free takes; the first is 1
  PgFreeRecord records[256];
  uint64_t callers2[256];
};
PgFreeRing Ring = {1, {}, {}};

volatile uint64_t UnalignedRefusals = 0;
volatile uint64_t SlabRefusals = 0;

}  // namespace

ZAV_MM_TEXT uint64_t PgRecordFree(uint64_t a, uint64_t caller, uint64_t caller2) {
  uint32_t s = static_cast<uint32_t>(zav_sync_fetch_and_add_4(&Ring.sequence, 1));
  uint32_t slot = s % 256;
  Ring.records[slot] = {a, caller, platform_pthread_self(), s, 0};
  Ring.callers2[slot] = caller2;
  return caller2;
}

ZAV_MM_TEXT void PgDumpFreeRing(uint64_t bad) {
  uint32_t s = static_cast<uint32_t>(zav_atomic_load_n_4(&Ring.sequence, 2));
  MmErrPrintf("\n=== PGMEMFREE_DOUBLE_FREE_RING (badAdr=%p, seq=%u) ===\n",
              reinterpret_cast<void*>(bad), s);
  int printed = 0;
  int matches = 0;
  for (uint32_t i = 0; i < 256 && printed < 64; ++i) {
    const PgFreeRecord& r = Ring.records[(s - 1 - i + 256) % 256];
    if (r.address == 0 && r.sequence == 0) continue;
    bool match = r.address == bad;
    MmErrPrintf("  seq=%u tid=%lx adr=%p caller=%p%s\n", r.sequence, r.thread,
                reinterpret_cast<void*>(r.address), reinterpret_cast<void*>(r.caller),
                match ? " <-- MATCH" : "");
    ++printed;
    if (match) ++matches;
  }
  MmErrPrintf("=== END (matches=%d) ===\n", matches);
}

ZAV_MM_TEXT void PgPrintEarlierFrees(uint64_t a) {
  uint32_t s = static_cast<uint32_t>(zav_atomic_load_n_4(&Ring.sequence, 2));
  for (uint32_t i = 1; i < 256; ++i) {
    uint32_t slot = (s - 1 - i + 256) % 256;
    const PgFreeRecord& r = Ring.records[slot];
    if (r.address != a) continue;
    platform_eprintf("   earlier free of %p: seq=%u tid=%lx caller=%p caller2=%p\n",
                     reinterpret_cast<void*>(a), r.sequence, r.thread,
                     reinterpret_cast<void*>(r.caller),
                     reinterpret_cast<void*>(Ring.callers2[slot]));
  }
}

ZAV_MM_TEXT void PgFatal(const char* reason, int64_t n, uint64_t caller) {
  uint64_t pages = static_cast<uint64_t>(n);
  platform_eprintf(
      "[PGMEM-FATAL] PgMemoryAlloc(%lu pages = %lu bytes): %s; caller 0x%lx (zav_dbg resolve)\n",
      pages, pages * kPgPageSize, reason, caller);
  platform_fflush(platform_stdout);
  PgEndProcess(70);
}

ZAV_MM_TEXT void PgFatalRequest(const char* who, int64_t size, const char* why, uint64_t caller) {
  platform_eprintf("[PGMEM-FATAL] %s of %ld bytes: %s; caller 0x%lx (zav_dbg resolve)\n", who,
                   static_cast<long>(size), why, caller);
  platform_fflush(platform_stdout);
  PgEndProcess(70);
}

ZAV_MM_TEXT int64_t PgRefuseUnaligned(uint64_t a, uint64_t caller) {
  uint64_t c = zav_atomic_add_fetch_8(&UnalignedRefusals, 1, 5);
  if (c <= 50 || c % 1000 == 0) {
    platform_eprintf(
        "[PGFREE-REFUSED] #%d non-page-aligned free %p (not a page block; e.g. free_buf on a "
        "string buffer) caller=%p\n",
        static_cast<int>(c), reinterpret_cast<void*>(a), reinterpret_cast<void*>(caller));
  }
  return 0;
}

ZAV_MM_TEXT int64_t PgRefuseLiveSlab(uint64_t a, uint64_t caller, uint64_t caller2) {
  uint64_t c = zav_atomic_add_fetch_8(&SlabRefusals, 1, 5);
  if (c <= 100 || c % 1000 == 0) {
    platform_eprintf(
        "[PGFREE-SLAB-REFUSED] #%d %p is a LIVE slab page (stale/double free of a reused page "
        "buffer) caller=%p caller2=%p tid=%lx\n",
        static_cast<int>(c), reinterpret_cast<void*>(a), reinterpret_cast<void*>(caller),
        reinterpret_cast<void*>(caller2), platform_pthread_self());
    PgPrintEarlierFrees(a);
  }
  return 0;
}

}  // namespace zav::mm
