// Three looks into the page allocator from outside its normal path: the
// fault diagnosis (which supertable, page and cell an address falls on), the
// overlap check (ZAV_PG_OVERLAP=1: a live byte and an owner per page) and
// page tracking (ZAV_PGTRACK=1: every live block with the call chain that
// allocated it, summarised by chain on request).
//
// With both switches off an allocation and a free cost two cached tests.
// SIGUSR2 only raises a request flag; the housekeeping tick prints the
// summary, so the dump never takes the tracking mutex inside a signal
// handler (where the interrupted thread may be holding it).
#include <cstdlib>

#include "memory/pages/settings.h"
#include "memory/pages/page_internal.h"
#include "platform/base/large_data.h"

namespace zav::mm {
namespace {

inline const PgCell* CellAt(uint64_t address) { return reinterpret_cast<const PgCell*>(address); }

// --- overlap check ----------------------------------------------------------

constexpr int kOverlapTables = 64;
constexpr uint64_t kMapEntries = kPgPagesPerTable + 1;

struct OverlapState {
  int64_t enabled = -1;  // -1 until the first allocation reads the switch
  uint64_t liveMaps[kOverlapTables] = {};
  uint64_t ownerMaps[kOverlapTables] = {};
  volatile uint64_t alreadyLive = 0;
  volatile uint64_t notLive = 0;
};
OverlapState Overlap;

const char* SymbolOr(uint64_t address) {
  const char* name = platform_symbol_name(reinterpret_cast<const void*>(address));
  return name != nullptr ? name : "?";
}

// --- page tracking ----------------------------------------------------------

struct PgTrackRecord {
  uint64_t address;  // 0 empty, 1 removed
  uint64_t pages;
  uint64_t c[6];     // allocating return addresses, innermost first
};
static_assert(sizeof(PgTrackRecord) == 64);

struct PgTrackGroup {
  uint64_t c[6];
  uint64_t blocks;
  uint64_t pages;
};
static_assert(sizeof(PgTrackGroup) == 64);

constexpr uint64_t kTrackSlots = uint64_t{1} << 20;
constexpr int kMaxGroups = 8192;

struct TrackState {
  PlatformMutex lock;
  int64_t enabled = -1;  // -1 until PgTrackEnabled reads the switch
  uint64_t live = 0;
  uint64_t drop = 0;
  volatile uint32_t dumpRequested = 0;
};
TrackState Track;
// Apart from the small state, so that they stay zero-filled static storage
// that nothing touches while tracking is off.
struct TrackTables {
  PgTrackRecord table[kTrackSlots];
  PgTrackGroup groups[kMaxGroups];
};
TrackTables TrackData ZAV_LARGE_ZEROED;

}  // namespace

ZAV_MM_TEXT int64_t PgOverlapMaps(uint64_t a, uint64_t* page) {
  for (uint64_t i = 0; i < Pg.count && i < kOverlapTables; ++i) {
    const Supertable& s = Pg.tables[i];
    if (s.pgTable == 0 || a < s.dataStart || a >= s.dataStart + kPgReserveSize) continue;
    if (zav_atomic_load_n_8(&Overlap.liveMaps[i], 2) == 0) {
      uint64_t live = platform_page_map(kMapEntries);
      uint64_t owners = platform_page_map(kMapEntries * 8);
      if (live == 0 || owners == 0) {
        if (live != 0) platform_page_unmap(live, kMapEntries);
        if (owners != 0) platform_page_unmap(owners, kMapEntries * 8);
        return -1;
      }
      if (zav_sync_val_compare_and_swap_8(&Overlap.liveMaps[i], 0, live) != 0) {
        platform_page_unmap(live, kMapEntries);
      }
      if (zav_sync_val_compare_and_swap_8(&Overlap.ownerMaps[i], 0, owners) != 0) {
        platform_page_unmap(owners, kMapEntries * 8);
      }
    }
    // A racing thread may have installed the live map and not yet the owner map.
    if (zav_atomic_load_n_8(&Overlap.ownerMaps[i], 2) == 0) return -1;
    *page = (a - s.dataStart) / kPgPageSize;
    return static_cast<int64_t>(i);
  }
  return -1;
}

ZAV_MM_TEXT void PgOverlapAlloc(uint64_t a, uint64_t n, uint64_t caller) {
  if (Overlap.enabled < 0) {
    Overlap.enabled = EnvPgOverlap();
  }
  if (Overlap.enabled != 1 || a == 0) return;
  uint64_t page = 0;
  int64_t i = PgOverlapMaps(a, &page);
  if (i < 0) return;
  uint8_t* live = reinterpret_cast<uint8_t*>(Overlap.liveMaps[i]);
  uint64_t* owners = reinterpret_cast<uint64_t*>(Overlap.ownerMaps[i]);
  for (uint64_t j = 0; j < n; ++j) {
    if (zav_sync_lock_test_and_set_1(&live[page + j], 1) != 0) {
      uint64_t c = zav_sync_fetch_and_add_8(&Overlap.alreadyLive, 1);
      if (c < 20) {
        uint64_t owner = owners[page + j];
        platform_eprintf(
            "[PG-OVERLAP] alloc 0x%lx (%lu pages, table %d page#%lu) page+%lu is ALREADY LIVE; "
            "new by %s(%p) / live owner %s(%p)\n",
            a, n, static_cast<int>(i), page, j, SymbolOr(caller), reinterpret_cast<void*>(caller),
            SymbolOr(owner), reinterpret_cast<void*>(owner));
        platform_fflush(platform_stdout);
      }
    }
    owners[page + j] = caller;
  }
}

ZAV_MM_TEXT void PgOverlapFree(uint64_t a, uint64_t n) {
  if (Overlap.enabled != 1 || a == 0) return;
  uint64_t page = 0;
  int64_t i = PgOverlapMaps(a, &page);
  if (i < 0) return;
  uint8_t* live = reinterpret_cast<uint8_t*>(Overlap.liveMaps[i]);
  for (uint64_t j = 0; j < n; ++j) {
    if (zav_sync_lock_test_and_set_1(&live[page + j], 0) == 0) {
      uint64_t c = zav_sync_fetch_and_add_8(&Overlap.notLive, 1);
      if (c < 20) {
        platform_eprintf("[PG-OVERLAP] free 0x%lx (%lu pages) page+%lu was NOT live\n", a, n, j);
        platform_fflush(platform_stdout);
      }
    }
  }
}

void PgTrackSignal(int32_t) { Track.dumpRequested = 1; }

// Called by PgMemoryAlloc as its last step, so the chain's first return
// address lies in PgMemoryAlloc and the next six name its callers.
ZAV_MM_TEXT uint64_t PgTrackAlloc(uint64_t a, uint64_t n) {
  if (a == 0 || PgTrackEnabled() == 0) return a;
  uint64_t chain[10] = {};
  MmCallChain(chain, 10);
  PgTrackRecord record = {a, n, {chain[1], chain[2], chain[3], chain[4], chain[5], chain[6]}};
  platform_pthread_mutex_lock(&Track.lock);
  uint64_t h = PgPageHash(a);
  bool stored = false;
  for (uint64_t i = 0; i < kTrackSlots; ++i) {
    PgTrackRecord& slot = TrackData.table[(h + i) & (kTrackSlots - 1)];
    if (slot.address == 0 || slot.address == 1 || slot.address == a) {
      slot = record;
      Track.live += 1;
      stored = true;
      break;
    }
  }
  if (!stored) Track.drop += 1;
  platform_pthread_mutex_unlock(&Track.lock);
  return a;
}

ZAV_MM_TEXT void PgTrackFree(uint64_t a) {
  if (a == 0 || Track.enabled != 1) return;
  platform_pthread_mutex_lock(&Track.lock);
  uint64_t h = PgPageHash(a);
  for (uint64_t i = 0; i < kTrackSlots; ++i) {
    PgTrackRecord& slot = TrackData.table[(h + i) & (kTrackSlots - 1)];
    if (slot.address == 0) break;
    if (slot.address == a) {
      slot.address = 1;
      if (Track.live != 0) Track.live -= 1;
      break;
    }
  }
  platform_pthread_mutex_unlock(&Track.lock);
}

}  // namespace zav::mm

using namespace zav;
using namespace zav::mm;

extern "C" {

ZAV_MM_TEXT int64_t PgDiagnoseFault(uint64_t f) {
  for (uint64_t i = 0; i < Pg.count && i < kPgMaxSupertables; ++i) {
    const Supertable& s = Pg.tables[i];
    if (s.pgTable == 0) continue;
    uint64_t lo = s.base;
    uint64_t hi = s.base + s.mapLength;
    if (f < lo || f >= hi) continue;
    platform_eprintf("[PG-DIAG] fault 0x%lx in supertable %d [0x%lx..0x%lx) data@0x%lx", f,
                     static_cast<int>(i), lo, hi, s.dataStart);
    if (f < s.dataStart) {
      platform_eprintf(" -> inside the PAGE TABLE / supertable header\n");
      return 0;
    }
    uint64_t page = (f - s.dataStart) / kPgPageSize;
    platform_eprintf(" page#%lu of %lu\n", page, kPgPagesPerTable);
    for (uint64_t k = 0; k <= page && k < 4096; ++k) {
      uint64_t cell = s.pgTable + (page - k) * sizeof(PgCell);
      if (PgCellReadable(s, cell) == 0) {
        platform_eprintf("[PG-DIAG]  cell page for page#%lu NOT committed\n", page - k);
        break;
      }
      const PgCell* c = CellAt(cell);
      if (c->mark == 0 && c->pages == 0) continue;
      const char* label = c->mark == 1   ? "ALLOCATED start"
                          : c->mark == 2 ? "free-block END marker"
                                         : "FREE chain cell";
      platform_eprintf("[PG-DIAG]  cell page#%lu (=fault-%lu): [0]=0x%lx [1]=0x%lx [2]=%lu  (%s)\n",
                       page - k, k, c->mark, c->next, c->pages, label);
      if (k > 0 && c->mark == 1) {
        platform_eprintf("[PG-DIAG]  -> allocated block %lu pages covers fault: %s\n", c->pages,
                         k < c->pages ? "YES" : "NO (past its end)");
      }
      break;
    }
    return 0;
  }
  platform_eprintf("[PG-DIAG] fault 0x%lx is in NO supertable (%d tables)\n", f,
                   static_cast<int>(Pg.count));
  for (uint64_t i = 0; i < Pg.count && i < kPgMaxSupertables; ++i) {
    const Supertable& s = Pg.tables[i];
    uint64_t hi = s.base + s.mapLength;
    platform_eprintf(
        "[PG-DIAG]  table %d [0x%lx..0x%lx) data@0x%lx dataEnd(data+QA)=0x%lx fault-hi=%ld KB\n",
        static_cast<int>(i), s.base, hi, s.dataStart, s.dataStart + kPgReserveSize,
        static_cast<int64_t>(f - hi) / 1024);
  }
  return 0;
}

ZAV_MM_TEXT int64_t PgTrackEnabled() {
  if (Track.enabled < 0) {
    Track.enabled = EnvPgTrack();
    if (Track.enabled == 1) platform_signal_handler(PLATFORM_SIGUSR2, PgTrackSignal);
  }
  return Track.enabled;
}

ZAV_MM_TEXT void PgTrackDump() {
  int groups = 0;
  platform_pthread_mutex_lock(&Track.lock);
  for (uint64_t i = 0; i < kTrackSlots; ++i) {
    const PgTrackRecord& r = TrackData.table[i];
    if (r.address == 0 || r.address == 1) continue;
    int g = 0;
    for (; g < groups; ++g) {
      bool same = true;
      for (int j = 0; j < 6; ++j) same = same && TrackData.groups[g].c[j] == r.c[j];
      if (same) break;
    }
    if (g == groups) {
      if (groups == kMaxGroups) continue;
      PgTrackGroup& fresh = TrackData.groups[groups++];
      for (int j = 0; j < 6; ++j) fresh.c[j] = r.c[j];
      fresh.blocks = 0;
      fresh.pages = 0;
    }
    TrackData.groups[g].blocks += 1;
    TrackData.groups[g].pages += r.pages;
  }
  uint64_t live = Track.live;
  uint64_t drop = Track.drop;
  platform_pthread_mutex_unlock(&Track.lock);

  for (int i = 0; i < groups; ++i) {
    int best = i;
    for (int j = i + 1; j < groups; ++j) {
      if (TrackData.groups[j].pages > TrackData.groups[best].pages) best = j;
    }
    if (best != i) {
      PgTrackGroup t = TrackData.groups[i];
      TrackData.groups[i] = TrackData.groups[best];
      TrackData.groups[best] = t;
    }
  }
  MmErrPrintf("=== PGT DUMP live=%lu drop=%lu groups=%d ===\n", live, drop, groups);
  for (int i = 0; i < groups && i < 60; ++i) {
    const PgTrackGroup& g = TrackData.groups[i];
    MmErrPrintf("PGT %8lu pgs %6lu blocks  c1=%p c2=%p c3=%p c4=%p c5=%p c6=%p\n", g.pages,
                g.blocks, reinterpret_cast<void*>(g.c[0]), reinterpret_cast<void*>(g.c[1]),
                reinterpret_cast<void*>(g.c[2]), reinterpret_cast<void*>(g.c[3]),
                reinterpret_cast<void*>(g.c[4]), reinterpret_cast<void*>(g.c[5]));
  }
  MmErrPrintf("=== PGT END ===\n");
}

ZAV_MM_TEXT int64_t PgTrackDumpIfRequested() {
  if (zav_atomic_load_n_4(&Track.dumpRequested, 2) == 0) return 0;
  zav_atomic_store_n_4(&Track.dumpRequested, 0, 3);
  PgTrackDump();
  return 1;
}

}  // extern "C"
