// The page allocator: supertables, their page tables and the two free lists
// of each, and the entry points PgMemoryAlloc and PgMemoryFree.
//
// A supertable is one reservation: a 16 KB header whose bytes map the
// committed units of the page table, the page table of one 24-byte cell per
// data page, and 97536 data pages. Free runs of two or more pages sit on the
// run list and carry an end marker in their last cell; single free pages sit
// on the single-page list. Both lists are doubly linked through the runs'
// first cells (mark towards the head, next towards the end) and new runs go
// to the front. Allocation cuts from the end of a run, so the run's first
// cell stays put; a block of 2 MB and more is cut so that it starts on the
// highest 2 MB address that leaves it room, and the pages above it become
// a free run of their own. A free merges the run with its free neighbours
// on both sides, so two free runs never touch.
#include <cerrno>
#include <chrono>
#include <cstring>

#include "memory/pages/page_internal.h"
#include "platform/base/large_data.h"

extern "C" {
// Counted under the page lock with relaxed stores: the fault report and
// the tests read it without the lock.
uint64_t PgAllocated = 0;
// Page operations so far, counted under the page lock with relaxed stores:
// the idle trim reads it without the lock.
uint64_t PgOpCount = 0;
}

namespace zav::mm {

namespace {

constexpr uint64_t kAllOnes = ~uint64_t{0};
constexpr uint64_t kCell = sizeof(PgCell);
// A freed run gives page-table units back only when its cells reach this
// far past the first unit boundary: a little over two units of cells
// (2 x 16384 / 24), so the two units kept at its end always exist.
constexpr uint64_t kUnitReleaseMinCells = 1389;

uint64_t HostReserve(uint64_t length, uint64_t alignment) {
  return platform_page_reserve(length, alignment);
}
int HostProtect(uint64_t address, uint64_t length, int32_t access) {
  return platform_page_protect(address, length, access);
}
int64_t HostAdvise(uint64_t address, uint64_t length) {
  return platform_madvise(reinterpret_cast<void*>(address), length, 4);  // MADV_DONTNEED
}
uint64_t HostNowMs() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}
// A page handed out again may hold old bytes anywhere, but most of a page
// is often zero already (a block that was never filled, a run freed soon
// after it was taken): only its lines that are not zero are written.
void HostClear(void* address, uint64_t bytes) { platform_clear_dirty(address, bytes); }

inline PgCell* CellAt(uint64_t address) { return reinterpret_cast<PgCell*>(address); }
inline uint64_t CellOfPage(const Supertable& s, uint64_t a) {
  return s.pgTable + ((a - s.dataStart) >> 14) * kCell;
}
inline uint64_t PageOfCell(const Supertable& s, uint64_t c) {
  return s.dataStart + (c - s.pgTable) / kCell * kPgPageSize;
}
inline uint8_t* UnitMap(const Supertable& s) { return reinterpret_cast<uint8_t*>(s.base); }
// PgCommitTableUnits for the cells the cuts and merges write, whose units
// are nearly always committed already: that case is told here, in line.
__attribute__((always_inline)) inline void CommitUnits(uint64_t cell, uint64_t i) {
  const Supertable& s = Pg.tables[i];
  const uint8_t* map = UnitMap(s);
  const uint64_t u = (cell - s.pgTable) >> 14;
  if (map[u] == 1 && map[u + 1] == 1 && map[u + 2] == 1) return;
  PgCommitTableUnits(cell, i);
}
// The bits of pages [page, end) in the written word of page.
inline uint64_t WrittenWordMask(uint64_t page, uint64_t end) {
  const uint64_t from = page & 63;
  const uint64_t upto = (end - (page - from)) < 64 ? end - (page - from) : 64;
  return (upto == 64 ? ~uint64_t{0} : (uint64_t{1} << upto) - 1) & (~uint64_t{0} << from);
}

void ListUnlink(uint64_t* head, uint64_t h) {
  PgCell* c = CellAt(h);
  if (c->mark != kAllOnes) {
    CellAt(c->mark)->next = c->next;
  } else {
    *head = c->next;
  }
  if (c->next != 0) CellAt(c->next)->mark = c->mark;
}

void ListPush(uint64_t* head, uint64_t h) {
  PgCell* c = CellAt(h);
  c->mark = kAllOnes;
  c->next = *head;
  if (*head != 0) CellAt(*head)->mark = h;
  *head = h;
}

// The first run of the supertable's run list with at least n pages, or 0.
uint64_t FirstFit(const Supertable& s, uint64_t n) {
  for (uint64_t c = s.runList; c != 0 && c != kAllOnes; c = CellAt(c)->next) {
    if (CellAt(c)->pages >= n) return c;
  }
  return 0;
}

// Before a cut of count pages (at least kPgAlignedRunPages) from the free
// run whose first cell is h: the pages above the highest 2 MB address at
// which the block still fits in the run leave it as a free run (or single
// page) of their own, so that the cut from the run's end starts the block
// on that address. The run keeps its first cell; a run that reaches no such
// address is left whole.
ZAV_MM_TEXT void SplitAboveAligned(Supertable& s, uint64_t ti, uint64_t h, uint64_t count) {
  PgCell* head = CellAt(h);
  const uint64_t start = PageOfCell(s, h);
  const uint64_t end = start + head->pages * kPgPageSize;
  const uint64_t at = (end - count * kPgPageSize) & ~(kPgLargeAlign - 1);
  if (at < start) return;
  const uint64_t above = (end - count * kPgPageSize - at) / kPgPageSize;
  if (above == 0) return;
  head->pages -= above;
  const uint64_t tail = h + head->pages * kCell;
  CommitUnits(tail, ti);
  *CellAt(tail) = {0, 0, above};
  if (above >= 2) {
    ListPush(&s.runList, tail);
    const uint64_t last = tail + (above - 1) * kCell;
    CommitUnits(last, ti);
    *CellAt(last) = {2, 0, above};
  } else {
    ListPush(&s.singleList, tail);
  }
}

[[noreturn]] void AllocFailed(const char* message, int64_t status) {
  ReportSysError(message, "Fatal Error", "No");
  PgDebugBreak();
  PgEndProcess(status);
}

// The lock's holder during pginit runs PgMemoryAlloc for the creation guard
// before the set-up has finished; every other thread waits for it.
uint32_t CallerTid() { return static_cast<uint32_t>(platform_thread_tid()); }

// PgMemoryAlloc's last step. Always inlined and never a tail call, so that
// the tracking's call chain starts with a return address in PgMemoryAlloc.
__attribute__((always_inline)) inline void* TrackedBlock(uint64_t address, uint64_t count) {
  uint64_t result = PgTrackAlloc(address, count);
  __asm__ volatile("" : "+r"(result));
  return reinterpret_cast<void*>(result);
}

}  // namespace

PgHostOps PgDefaultHost() { return {HostReserve, HostProtect, HostAdvise, HostNowMs, HostClear}; }
PgHostOps PgHost = PgDefaultHost();
PgAllocatorState Pg ZAV_LARGE_ZEROED;

namespace {
// Nesting depth of the calling thread's free batch.
thread_local uint32_t FreeBatchDepth = 0;

// Sorts the pending access removals by address and joins the ranges that
// touch. Ranges never overlap: a page is pending once, from its free until
// the removals are made, and no page is handed out while any is pending.
ZAV_MM_TEXT void PendingJoin() {
  auto* r = Pg.pending;
  const uint64_t n = Pg.pendingCount;
  static constexpr uint64_t kGaps[] = {701, 301, 132, 57, 23, 10, 4, 1};
  for (uint64_t gap : kGaps) {
    for (uint64_t i = gap; i < n; ++i) {
      const auto e = r[i];
      uint64_t j = i;
      for (; j >= gap && r[j - gap].address > e.address; j -= gap) r[j] = r[j - gap];
      r[j] = e;
    }
  }
  uint64_t out = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (out != 0 && r[out - 1].address + r[out - 1].bytes == r[i].address) {
      r[out - 1].bytes += r[i].bytes;
    } else {
      r[out++] = r[i];
    }
  }
  Pg.pendingCount = out;
}

// Adds [a, a + bytes) to the pending access removals.
void PendingAdd(uint64_t a, uint64_t bytes) {
  auto* r = Pg.pending;
  uint64_t& count = Pg.pendingCount;
  if (count != 0) {
    auto& last = r[count - 1];
    if (last.address + last.bytes == a) {
      last.bytes += bytes;
      return;
    }
    if (a + bytes == last.address) {
      last.address = a;
      last.bytes += bytes;
      return;
    }
  }
  if (count == kPgPendingMax) {
    PendingJoin();
    if (count > kPgPendingMax / 2) PgFlushPending();
  }
  r[count] = {a, bytes};
  count += 1;
}
}  // namespace

ZAV_MM_TEXT void PgFlushPending() {
  PendingJoin();
  for (uint64_t k = 0; k < Pg.pendingCount; ++k) {
    const auto& e = Pg.pending[k];
    if (PgHost.protect(e.address, e.bytes, 0) != 0) {
      int err = static_cast<int>(*platform_errno_location());
      platform_eprintf("PgMemFree(1): mprotect failed, errno=%d addr=%p size=%lu pages=%lu\n", err,
                       reinterpret_cast<void*>(e.address), e.bytes, e.bytes / kPgPageSize);
      platform_fflush(platform_stdout);
    }
  }
  Pg.pendingCount = 0;
}

ZAV_MM_TEXT void PgOpenCut(uint64_t i, uint64_t page, uint64_t n) {
  const uint64_t lo = Pg.side[i].openLo;
  const uint64_t hi = Pg.side[i].openHi;
  if (hi <= lo || page >= hi || page + n <= lo) return;
  if (page <= lo) {
    // The window's pages above the cut are all that is left of it: they
    // stay the window, free, read-write and zero.
    if (page + n < hi) {
      Pg.side[i].openLo = page + n;
    } else {
      Pg.side[i].openLo = 0;
      Pg.side[i].openHi = 0;
    }
    return;
  }
  if (page + n < hi) {
    // Pages above the cut would leave the window while still accessible.
    const Supertable& s = Pg.tables[i];
    (void)PgHost.protect(s.dataStart + (page + n) * kPgPageSize, (hi - page - n) * kPgPageSize, 0);
  }
  Pg.side[i].openHi = page;
}

// Whether pages [page, page + n) of supertable i all lie in its window:
// read-write and zero already.
bool PgInWindow(uint64_t i, uint64_t page, uint64_t n) {
  return page >= Pg.side[i].openLo && page + n <= Pg.side[i].openHi;
}

uint64_t PgPageHash(uint64_t a) { return ((a >> 12) * 0x9E3779B1ull) & ((1ull << 20) - 1); }

ZAV_MM_TEXT void PgEndProcess(int64_t status) {
  platform_fflush(platform_stdout);
  platform_fflush(platform_stderr);
  platform_exit_now(status);
}

ZAV_MM_TEXT void PgLockOrDie() {
  if (platform_pthread_mutex_lock(&Pg.PgLock) != 0) {
    ReportSysError("Lock semaphore error", "Fatal Error", "No");
    PgDebugBreak();
    PgEndProcess(4);
  }
}

ZAV_MM_TEXT void PgUnlockOrDie() {
  if (platform_pthread_mutex_unlock(&Pg.PgLock) != 0) {
    ReportSysError("Unlock semaphore error", "Fatal Error", "No");
    PgDebugBreak();
    PgEndProcess(4);
  }
}

int64_t PgInitOnce() {
  return zav_sync_lock_test_and_set_1(&Pg.onceByte, 1) != 0 ? 1 : 0;
}

ZAV_MM_TEXT int64_t PgTableOf(uint64_t a) { return PgTableOfInline(a); }

ZAV_MM_TEXT int64_t PgCellReadable(const Supertable& s, uint64_t cell) { return PgCellReadableInline(s, cell); }

ZAV_MM_TEXT void PgMarkWritten(uint64_t i, uint64_t page, uint64_t n, int written) {
  uint64_t* bits = Pg.written[i];
  uint64_t end = page + n;
  while (page < end) {
    uint64_t w = page >> 6;
    uint64_t mask = WrittenWordMask(page, end);
    // One instruction that reads and writes the word: a page of the bits
    // that was never touched is then made once, writable, rather than
    // read as the shared zero page and copied at the store.
#if defined(__x86_64__)
    if (written != 0) {
      __asm__("orq %1, %0" : "+m"(bits[w]) : "r"(mask));
    } else {
      __asm__("andq %1, %0" : "+m"(bits[w]) : "r"(~mask));
    }
#else
    // A load-store machine reads the word first whatever is written.
    if (written != 0) {
      bits[w] |= mask;
    } else {
      bits[w] &= ~mask;
    }
#endif
    page = (w + 1) << 6;
  }
}

ZAV_MM_TEXT int64_t PgWrittenSpan(uint64_t i, uint64_t page, uint64_t n, uint64_t* lo,
                                  uint64_t* hi) {
  const uint64_t* bits = Pg.written[i];
  const uint64_t start = page;
  const uint64_t end = page + n;
  bool found = false;
  while (page < end) {
    uint64_t w = page >> 6;
    uint64_t mask = WrittenWordMask(page, end);
    uint64_t set = bits[w] & mask;
    if (set != 0) {
      uint64_t first = (w << 6) + static_cast<uint64_t>(__builtin_ctzll(set));
      uint64_t last = (w << 6) + 63 - static_cast<uint64_t>(__builtin_clzll(set));
      if (!found) *lo = first - start;
      *hi = last + 1 - start;
      found = true;
    }
    page = (w + 1) << 6;
  }
  return found ? 1 : 0;
}

// Units past the last page-table unit are the first data pages; they are
// committed like any other unit (their map bytes stay 1, since the free path
// never gives back the last units of the table). Every allocation from a
// fresh supertable's first run sets up cells near the table's end, so this
// commit comes before the pages were ever accessible: they read zero as
// the reservation made them. From then on such a page is accessible while
// it is free, so it counts as written. A unit of the table proper that was
// never committed before reads as zero without clearing too; one given
// back and committed again may hold old cells.
namespace {

constexpr uint64_t kUnitsPerCommit = 3;  // the units of a cell and the two after it

// The map and the used and written bits of units u to u + 2, which are
// writable now: a unit committed again after it was given back is cleared.
ZAV_MM_TEXT void NoteTableUnits(uint64_t u, uint64_t i) {
  const Supertable& s = Pg.tables[i];
  uint8_t* map = UnitMap(s);
  constexpr uint64_t kTableUnits = kPgTableBytes / kPgPageSize;
  for (uint64_t unit = u; unit < u + kUnitsPerCommit; ++unit) {
    if (map[unit] == 1) continue;
    map[unit] = 1;
    uint64_t address = s.pgTable + unit * kPgPageSize;
    uint64_t& used = Pg.side[i].unitsUsed[unit >> 6];
    uint64_t bit = uint64_t{1} << (unit & 63);
    if (unit >= kTableUnits) {
      PgMarkWritten(i, unit - kTableUnits, 1, 1);
      continue;
    }
    if ((used & bit) == 0) {
      used |= bit;
      continue;
    }
    std::memset(reinterpret_cast<void*>(address), 0, kPgPageSize);
  }
}

}  // namespace

ZAV_MM_TEXT void PgCommitTableUnits(uint64_t cell, uint64_t i) {
  const Supertable& s = Pg.tables[i];
  const uint8_t* map = UnitMap(s);
  const uint64_t u = (cell - s.pgTable) >> 14;
  // One access change for each stretch of the three units that is not
  // committed yet.
  for (uint64_t unit = u; unit < u + kUnitsPerCommit;) {
    if (map[unit] == 1) {
      ++unit;
      continue;
    }
    uint64_t end = unit + 1;
    while (end < u + kUnitsPerCommit && map[end] != 1) ++end;
    if (PgHost.protect(s.pgTable + unit * kPgPageSize, (end - unit) * kPgPageSize,
                       PLATFORM_PAGE_READ | PLATFORM_PAGE_WRITE) != 0) {
      AllocFailed("The reserved memory blok allocation failed!(5)", 1);
    }
    unit = end;
  }
  NoteTableUnits(u, i);
}

ZAV_MM_TEXT bool PgSetupSupertable(uint64_t i, bool mayFail) {
  Supertable& s = Pg.tables[i];
  if (s.pgTable == 0) {
    if (i == 0 && PgReserveReportHook != nullptr && PgReserveReportHook() != 0) {
      platform_eprintf("Reserved: %d MB\n", static_cast<int>(kPgReserveSize >> 20));
    }
    uint64_t base = PgHost.reserve(kPgMapLength, kPgPageSize);
    if (base == 0 && mayFail) return false;
    if (base == 0) {
      ReportSysError("1st Supertable is not valid", "Warning", "No");
      PgDebugBreak();
    }
    // The header page and the first units of the page table lie side by
    // side: one access change opens them all.
    if (base == 0 || PgHost.protect(base, kPgPageSize * (1 + kUnitsPerCommit),
                                    PLATFORM_PAGE_READ | PLATFORM_PAGE_WRITE) != 0) {
      AllocFailed("Memory initialization failed!", 2);
    }
    // The header reads zero as the fresh reservation made it. Its page, the
    // supertable's side record and the page bits of its last pages (where
    // the first cuts are made) are written before they are read, so that
    // each is made once, writable, rather than read as the shared zero
    // page first and copied at the first store.
    *reinterpret_cast<volatile uint8_t*>(base) = 0;
    *static_cast<volatile uint64_t*>(&Pg.side[i].unitsUsed[0]) = 0;
    *static_cast<volatile uint64_t*>(&Pg.written[i][kPgPagesPerTable / 64 - 1]) = 0;
    s.base = base;
    s.mapLength = kPgMapLength;
    s.pgTableBytes = kPgTableBytes;
    s.dataStart = base + kPgPageSize + kPgTableBytes;
    // Readers without the lock take a non-zero pgTable as "set up": it is
    // published after the fields they read with it.
    zav_atomic_store_n_8(&s.pgTable, base + kPgPageSize, 3);
    NoteTableUnits(0, i);
    PgCell* first = CellAt(s.pgTable);
    first->mark = kAllOnes;
    first->pages = kPgPagesPerTable;
    s.runList = s.pgTable;
  }
  if (SemCreateGuard == 0) __atomic_store_n(&SemCreateGuard, SemPoolTake(), __ATOMIC_RELEASE);
  return true;
}

void PgForkPrepare() {
  SemPoolLock();
  platform_pthread_mutex_lock(&Pg.PgLock);
}

void PgForkParent() {
  platform_pthread_mutex_unlock(&Pg.PgLock);
  SemPoolUnlock();
}

void PgForkChild() {
  platform_pthread_mutex_unlock(&Pg.PgLock);
  SemPoolUnlock();
  SemForgetThreadId();
}

}  // namespace zav::mm

using namespace zav;
using namespace zav::mm;

extern "C" {

int (*volatile PgReserveReportHook)() = nullptr;

ZAV_MM_TEXT int64_t pginit(uint64_t, uint64_t) {
  if (PgInitOnce() == 1) {
    // Either the set-up is complete, or it is running: on this thread (the
    // creation guard's page request) it must not wait for itself.
    if (!PgReady() && __atomic_load_n(&Pg.initTid, __ATOMIC_RELAXED) != CallerTid()) {
      // Counted before ready is read again, as the set-up publishes ready
      // before it reads the count: one of the two sees the other's write.
      (void)__atomic_fetch_add(&Pg.initWaiters, 1u, __ATOMIC_SEQ_CST);
      while (__atomic_load_n(&Pg.ready, __ATOMIC_SEQ_CST) == 0) platform_futex_wait(&Pg.ready, 0);
    }
    return 0;
  }
  __atomic_store_n(&Pg.initTid, CallerTid(), __ATOMIC_RELAXED);
  platform_pthread_mutex_init(&Pg.PgLock, nullptr);
  if (Pg.done != 0) return 0;
  Pg.done = 1;
  platform_pthread_atfork(PgForkPrepare, PgForkParent, PgForkChild);
  Pg.count = 1;
  // The directory reads zero as the process starts, and is set up once:
  // clearing it again would only touch each of its pages.
  PgSetupSupertable(0);
  // Only a thread that came while the set-up ran can sleep on ready: a
  // start with none (every start on one thread) makes no wake call.
  __atomic_store_n(&Pg.ready, 1u, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&Pg.initWaiters, __ATOMIC_SEQ_CST) != 0) platform_futex_wake(&Pg.ready, 0x7FFFFFFF);
  return 0;
}

ZAV_MM_TEXT void ReportSysError(const char* message, const char* title, const char* flag) {
  int e = static_cast<int>(*platform_errno_location());
  platform_eprintf("%s: %s - %s Errno:%d\n", flag, message, title, e);
  platform_fflush(platform_stdout);
}

ZAV_MM_TEXT void PgDebugBreak() { platform_debug_break(); }

}  // extern "C"

namespace zav::mm {
namespace {

// What a cut hands back: the first page and the span of its pages that
// may hold old bytes (none when dirty is false).
struct PgCut {
  uint64_t address;
  uint64_t lo;
  uint64_t hi;
  bool dirty;
};

// Takes count pages under PgLock, which the caller holds and still holds
// on return (the failures end the process). n and caller name the request
// in a fatal report. With mayFail, a request that no set-up supertable
// holds and no new one can take (the directory is full, the host refuses
// the reservation) gives address 0 instead, with nothing changed.
ZAV_MM_TEXT PgCut PgCutLocked(uint64_t count, int64_t n, uint64_t caller, bool mayFail = false) {
  const uint64_t bytes = count * kPgPageSize;
  const int32_t rw = PLATFORM_PAGE_READ | PLATFORM_PAGE_WRITE;
  uint64_t address = 0;

  if (count == 1) {
    for (uint64_t i = 0; i < Pg.count; ++i) {
      Supertable& s = Pg.tables[i];
      if (s.pgTable == 0 || s.singleList == 0) continue;
      uint64_t c = s.singleList;
      ListUnlink(&s.singleList, c);
      CellAt(c)->mark = 1;  // pages is 1 already; next keeps its stale link
      address = PageOfCell(s, c);
      PgOpenCut(i, (address - s.dataStart) >> 14, 1);
      if (PgHost.protect(address, kPgPageSize, rw) != 0) {
        PgUnlockOrDie();
        AllocFailed("The reserved memory blok allocation failed!(1)", 3);
      }
      uint64_t lo = 0;
      uint64_t hi = 0;
      const bool dirty = PgWrittenSpan(i, (address - s.dataStart) >> 14, 1, &lo, &hi) != 0;
      return {address, lo, hi, dirty};
    }
  }
  uint64_t ti = 0;
  uint64_t h = 0;
  for (; ti < Pg.count; ++ti) {
    if (Pg.tables[ti].pgTable == 0) continue;
    h = FirstFit(Pg.tables[ti], count);
    if (h != 0) break;
  }
  if (h == 0) {
    ti = Pg.count;
    if (mayFail && ti + 1 >= kPgMaxSupertables) return {0, 0, 0, false};
    Pg.count += 1;
    if (Pg.count >= kPgMaxSupertables) {
      PgFatal("all supertables are full (the memory reservation is exhausted)", n, caller);
    }
    if (!PgSetupSupertable(ti, mayFail)) {
      Pg.count -= 1;
      return {0, 0, 0, false};
    }
    h = FirstFit(Pg.tables[ti], count);
    if (h == 0) PgFatal("no block of this size even in a fresh supertable", n, caller);
  }

  Supertable& s = Pg.tables[ti];
  if (count >= kPgAlignedRunPages) SplitAboveAligned(s, ti, h, count);
  PgCell* head = CellAt(h);
  bool dirty = false;
  uint64_t lo = 0;
  uint64_t hi = 0;
  if (head->pages == count) {
    ListUnlink(&s.runList, h);
    *head = {1, 0, count};
    if (count >= 2) {
      uint64_t last = h + (count - 1) * kCell;
      CommitUnits(last, ti);
      *CellAt(last) = {0, 0, 0};
    }
    address = PageOfCell(s, h);
    const uint64_t page = (address - s.dataStart) >> 14;
    const bool opened = PgInWindow(ti, page, count);
    PgOpenCut(ti, page, count);
    if (!opened && PgHost.protect(address, bytes, rw) != 0) {
      AllocFailed("The reserved memory blok allocation failed!(3)", 5);  // lock still held
    }
    dirty = PgWrittenSpan(ti, (address - s.dataStart) >> 14, count, &lo, &hi) != 0;
  } else {
    head->pages -= count;
    uint64_t rem = head->pages;
    uint64_t first;
    if (rem >= 2) {
      uint64_t end = h + (rem - 1) * kCell;
      CommitUnits(end, ti);
      *CellAt(end) = {2, 0, rem};
      first = end + kCell;
    } else {
      ListUnlink(&s.runList, h);
      ListPush(&s.singleList, h);
      first = h + kCell;
    }
    CommitUnits(first, ti);
    *CellAt(first) = {1, 0, count};
    if (count >= 2) {
      uint64_t last = first + (count - 1) * kCell;
      CommitUnits(last, ti);
      *CellAt(last) = {0, 0, 0};
    }
    address = PageOfCell(s, first);
    const uint64_t page = (address - s.dataStart) >> 14;
    bool ok = true;
    if (PgInWindow(ti, page, count)) {
      // Opened ahead: read-write and zero already.
      PgOpenCut(ti, page, count);
    } else {
      PgOpenCut(ti, page, count);
      // A single page opens the free pages below it in the run with it,
      // when no window is open: those down to the first that may hold old
      // bytes.
      uint64_t ahead = 0;
      if (count == 1 && Pg.side[ti].openHi <= Pg.side[ti].openLo) {
        ahead = rem < kPgOpenAhead - 1 ? rem : kPgOpenAhead - 1;
        uint64_t wlo = 0;
        uint64_t whi = 0;
        if (ahead != 0 && PgWrittenSpan(ti, page - ahead, ahead, &wlo, &whi) != 0) ahead -= whi;
      }
      ok = PgHost.protect(address - ahead * kPgPageSize, bytes + ahead * kPgPageSize, rw) == 0;
      if (ok && ahead != 0) {
        Pg.side[ti].openLo = page - ahead;
        Pg.side[ti].openHi = page;
      }
    }
    if (!ok) {
      PgUnlockOrDie();
      AllocFailed("The reserved memory blok allocation failed!(4)", 3);
    }
    dirty = PgWrittenSpan(ti, (address - s.dataStart) >> 14, count, &lo, &hi) != 0;
  }
  return {address, lo, hi, dirty};
}

}  // namespace
}  // namespace zav::mm

extern "C" {

namespace {

// PgMemoryAlloc and PgMemoryTryAlloc: with mayFail the requests that the
// reservation cannot serve give 0 rather than ending the process.
__attribute__((always_inline)) inline void* PgAlloc(int64_t n, uint64_t caller, bool mayFail, uint64_t used = 0) {
  if (!PgReady()) pginit(0, 0);
  if (n == 0) return nullptr;
  if (n < 0 || static_cast<uint64_t>(n) > kPgPagesPerTable) {
    if (mayFail) return nullptr;
    PgFatal("more than one whole reservation (a garbage size: a negative or uninitialized count)",
            n, caller);
  }
  const uint64_t count = static_cast<uint64_t>(n);

  PgLockOrDie();
  if (Pg.pendingCount != 0) PgFlushPending();
  const PgCut cut = PgCutLocked(count, n, caller, mayFail);
  if (cut.address == 0) {
    PgUnlockOrDie();
    return nullptr;
  }
  __atomic_store_n(&PgAllocated, PgAllocated + count, __ATOMIC_RELAXED);
  __atomic_store_n(&PgOpCount, PgOpCount + 1, __ATOMIC_RELAXED);
  PgUnlockOrDie();
  // Only the pages that may hold old bytes are cleared; the others read as
  // zero already.
  if (cut.dirty && used != 0) {
    // As a single of PgMemoryAllocSingles: sound because the page's free
    // marks all of it written again.
    PgHost.clear(reinterpret_cast<void*>(cut.address), used);
  } else if (cut.dirty) {
    PgClearPages(reinterpret_cast<void*>(cut.address + cut.lo * kPgPageSize), cut.hi - cut.lo);
  }
  PgOverlapAlloc(cut.address, count, caller);
  return TrackedBlock(cut.address, count);
}

}  // namespace

ZAV_MM_TEXT void* PgMemoryAlloc(int64_t n) {
  return PgAlloc(n, reinterpret_cast<uint64_t>(__builtin_return_address(0)), false);
}

ZAV_MM_TEXT void* PgMemoryTryAlloc(int64_t n) {
  return PgAlloc(n, reinterpret_cast<uint64_t>(__builtin_return_address(0)), true);
}

ZAV_MM_TEXT void* PgMemoryTryAllocFirst(uint64_t used) {
  if (used == 0 || used > kPgPageSize) used = kPgPageSize;
  return PgAlloc(1, reinterpret_cast<uint64_t>(__builtin_return_address(0)), true, used);
}

ZAV_MM_TEXT uint64_t PgMemoryAllocSingles(uint64_t* out, uint64_t n, uint64_t used) {
  uint64_t caller = reinterpret_cast<uint64_t>(__builtin_return_address(0));
  if (!PgReady()) pginit(0, 0);
  if (n == 0) return 0;
  if (n > kPgSinglesMax) n = kPgSinglesMax;
  if (used == 0 || used > kPgPageSize) used = kPgPageSize;
  PgCut cuts[kPgSinglesMax];
  PgLockOrDie();
  if (Pg.pendingCount != 0) PgFlushPending();
  for (uint64_t k = 0; k < n; ++k) {
    __atomic_store_n(&PgAllocated, PgAllocated + 1, __ATOMIC_RELAXED);
    __atomic_store_n(&PgOpCount, PgOpCount + 1, __ATOMIC_RELAXED);
    cuts[k] = PgCutLocked(1, 1, caller);
  }
  PgUnlockOrDie();
  for (uint64_t k = 0; k < n; ++k) {
    const PgCut& cut = cuts[k];
    if (cut.dirty) PgHost.clear(reinterpret_cast<void*>(cut.address), used);
    PgOverlapAlloc(cut.address, 1, caller);
    out[k] = reinterpret_cast<uint64_t>(TrackedBlock(cut.address, 1));
  }
  return n;
}

// The free path. Beyond the checks and reports, the order matters: the
// counters and the overlap map change only once the pages have lost their
// access, so a failed access change leaves the run allocated in every
// respect; every freed run of two or more pages gets its end marker, merged
// or not, so that a later free of its right neighbour finds it.
// The free of an aligned block that is not a live class page, once its
// free record is written.
// discard, when not null, is given the first discardBytes of the block
// (whole pages) once the block has lost its access: those pages then read
// zero, and count as not written when that loss took effect at once.
// written, or extent when not null (given the block once the run is known
// to be allocated), tells how far from its start the owner can have
// written the block, all ones when it cannot tell: the free zeroes those
// bytes just before
// the block loses its access, and when that loss takes effect at once the
// run counts as not written, so that its next allocation clears nothing (a
// clear of the whole run would touch pages that were never used).
// With givenBack the owner has given the run's memory back to the host
// already and writes it no more: its pages read zero whenever the access
// change is made, in a free batch too (no page is handed out while its
// removal is pending), so the run counts as not written.
static ZAV_MM_TEXT int64_t FreeChecked(void* block, uint64_t discardBytes = 0,
                                       int64_t (*discard)(uint64_t, uint64_t) = nullptr,
                                       uint64_t (*extent)(const void*) = nullptr,
                                       uint64_t written = ~uint64_t{0}, bool givenBack = false) {
  const uint64_t a = reinterpret_cast<uint64_t>(block);
  PgTrackFree(a);

  PgLockOrDie();
  int64_t ti = PgTableOf(a);
  if (ti < 0) {
    platform_eprintf(
        "Incorrect address was the argument of PgMemoryFree (not a PgMem block): 0x%x%08x\n",
        static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a));
    PgUnlockOrDie();
    return 0;
  }
  Supertable& s = Pg.tables[ti];
  uint64_t c = CellOfPage(s, a);
  if (PgCellReadable(s, c) == 0 || CellAt(c)->mark != 1) {
    PgUnlockOrDie();
    ReportSysError("PgMemFree() Error!", "Warning", "No");
    PgDumpFreeRing(a);
    return 0;
  }
  const uint64_t n = CellAt(c)->pages;
  __atomic_store_n(&PgOpCount, PgOpCount + 1, __ATOMIC_RELAXED);

  bool discarded = givenBack;
  bool shutNow = false;  // the pages lost their access here, not later
  if (PgDecommitOn() != 0) {
    int64_t lazy = PgLazyMin();
    if (!discarded && lazy != 0 && n >= static_cast<uint64_t>(lazy)) {
      discarded = PgHost.advise(a, n * kPgPageSize) == 0;
    }
    if (extent != nullptr) written = extent(block);
    const bool zeroed = written <= n * kPgPageSize && !discarded && FreeBatchDepth == 0;
    if (zeroed) PgHost.clear(block, written);
    if (FreeBatchDepth != 0) {
      PendingAdd(a, n * kPgPageSize);
    } else if (PgHost.protect(a, n * kPgPageSize, 0) != 0) {
      int e = static_cast<int>(*platform_errno_location());
      platform_eprintf("PgMemFree(1): mprotect failed, errno=%d addr=%p size=%lu pages=%lu\n", e,
                       block, n * kPgPageSize, n);
      platform_fflush(platform_stdout);
      if (e == EINVAL) {
        if ((a & (kPgPageSize - 1)) != 0) {
          platform_eprintf("  -> Address NOT page-aligned! Adr & 0xFFF = 0x%lx\n",
                           a & (kPgPageSize - 1));
        } else {
          platform_eprintf("  -> Address is page-aligned. Possible double-free.\n");
        }
      }
      PgUnlockOrDie();
      return 0;
    } else {
      shutNow = true;
      if (zeroed) discarded = true;
    }
  }
  // Pages given back to the host read zero, unless something could write
  // them between the advice and the loss of access: a free whose access
  // change waits in a batch, or one that keeps its pages accessible.
  uint64_t zeroPages = 0;
  if (discard != nullptr && !discarded) {
    uint64_t bytes = discardBytes / kPgPageSize * kPgPageSize;
    if (bytes > n * kPgPageSize) bytes = n * kPgPageSize;
    if (bytes != 0 && discard(a, bytes) == 0 && shutNow) zeroPages = bytes / kPgPageSize;
  }
  __atomic_store_n(&PgAllocated, PgAllocated - n, __ATOMIC_RELAXED);
  PgOverlapFree(a, n);
  PgMarkWritten(static_cast<uint64_t>(ti), (a - s.dataStart) >> 14, n, discarded ? 0 : 1);
  if (zeroPages != 0) PgMarkWritten(static_cast<uint64_t>(ti), (a - s.dataStart) >> 14, zeroPages, 0);

  // Merge with a free run that ends just before the block.
  bool merged_left = false;
  if (c != s.pgTable && PgCellReadable(s, c - kCell) != 0 && CellAt(c - kCell)->mark >= 2) {
    uint64_t p = c - kCell;
    PgCell* pc = CellAt(p);
    if (pc->pages == 1) {
      ListUnlink(&s.singleList, p);
      ListPush(&s.runList, p);
    }
    uint64_t last = c + (n - 1) * kCell;
    CommitUnits(last, static_cast<uint64_t>(ti));
    uint64_t total = n + pc->pages;
    uint64_t h = p - (pc->pages - 1) * kCell;
    CellAt(last)->mark = 2;
    CellAt(last)->pages = total;
    CellAt(h)->pages = total;
    if (h != p) *pc = {0, 0, 0};
    if (c != last) *CellAt(c) = {0, 0, 0};
    c = h;
    merged_left = true;
  }

  // Merge with a free run that starts just after it.
  PgCell* cc = CellAt(c);
  uint64_t r = c + cc->pages * kCell;
  if ((r - s.pgTable) / kCell < kPgPagesPerTable) {
    CommitUnits(r, static_cast<uint64_t>(ti));
    PgCell* rc = CellAt(r);
    if (rc->mark >= 3) {
      ListUnlink(rc->pages != 1 ? &s.runList : &s.singleList, r);
      cc->pages += rc->pages;
      *rc = {0, 0, 0};
    }
  }
  if (cc->pages >= 2) {
    uint64_t last = c + (cc->pages - 1) * kCell;
    CommitUnits(last, static_cast<uint64_t>(ti));
    *CellAt(last) = {2, 0, cc->pages};
  }

  // Give back the page-table units that lie wholly inside a long run; the
  // unit of its first cell and the last two units of its cells stay.
  uint64_t boundary = (c & ~(kPgPageSize - 1)) + kPgPageSize;
  uint64_t off = boundary - c;
  if (off < kCell) {
    boundary += kPgPageSize;
    off = kPgPageSize;
  }
  if (off < cc->pages * kCell) {
    uint64_t beyond = cc->pages - off / kCell;
    if (beyond > kUnitReleaseMinCells) {
      uint64_t k = beyond * kCell / kPgPageSize - 2;
      uint8_t* map = UnitMap(s);
      const uint64_t first = (boundary - s.pgTable) >> 14;
      // One access change for each stretch of committed units.
      for (uint64_t unit = first; unit < first + k;) {
        if (map[unit] != 1) {
          ++unit;
          continue;
        }
        uint64_t end = unit + 1;
        while (end < first + k && map[end] == 1) ++end;
        if (PgHost.protect(s.pgTable + unit * kPgPageSize, (end - unit) * kPgPageSize, 0) != 0) {
          ReportSysError("PgMemFree(2) Error!", "Decommit", "No");
          PgDebugBreak();
          PgDebugBreak();
        }
        for (; unit < end; ++unit) map[unit] = 0;
      }
    }
  }

  if (!merged_left) ListPush(cc->pages != 1 ? &s.runList : &s.singleList, c);
  PgUnlockOrDie();
  return 1;
}

namespace {
// The entry points' common steps: the free record, with the return address
// of the call to the entry point and the one above it, and the refusals of
// an unaligned block and a live class page. Inlined into each entry point,
// so that the call chain starts there.
__attribute__((always_inline)) inline int64_t FreeEntry(void* block, uint64_t discardBytes,
                                                        int64_t (*discard)(uint64_t, uint64_t),
                                                        uint64_t (*extent)(const void*), uint64_t written,
                                                        bool givenBack = false) {
  uint64_t chain[2] = {0, 0};
  MmCallChain(chain, 2);
  const uint64_t a = reinterpret_cast<uint64_t>(block);
  PgRecordFree(a, chain[0], chain[1]);
  if ((a & (kPgPageSize - 1)) != 0) return PgRefuseUnaligned(a, chain[0]);
  if (PgIsLiveSlabPage(a) != 0) return PgRefuseLiveSlab(a, chain[0], chain[1]);
  return FreeChecked(block, discardBytes, discard, extent, written, givenBack);
}
}  // namespace

ZAV_MM_TEXT int64_t PgMemoryFree(void* block) { return FreeEntry(block, 0, nullptr, nullptr, ~uint64_t{0}); }

ZAV_MM_TEXT int64_t PgMemoryFreeGivenBack(void* block) {
  return FreeEntry(block, 0, nullptr, nullptr, ~uint64_t{0}, true);
}

ZAV_MM_TEXT int64_t PgMemoryFreeDiscarding(void* block, uint64_t bytes,
                                           int64_t (*discard)(uint64_t, uint64_t)) {
  return FreeEntry(block, bytes, discard, nullptr, ~uint64_t{0});
}

ZAV_MM_TEXT int64_t PgMemoryFreeWritten(void* block, uint64_t bytes) {
  return FreeEntry(block, 0, nullptr, nullptr, bytes);
}

ZAV_MM_TEXT int64_t PgMemoryFreeWrittenBy(void* block, uint64_t (*extent)(const void*)) {
  return FreeEntry(block, 0, nullptr, extent, ~uint64_t{0});
}

// A class page's mark is taken away here, so the look-up that PgMemoryFree
// makes would always find it gone: it is left out. Made part of each of
// the two entries below, so that the free record names their callers.
[[gnu::always_inline]] static inline int64_t FreeClassPage(void* block, bool discarding) {
  uint64_t chain[2] = {0, 0};
  MmCallChain(chain, 2);
  const uint64_t a = reinterpret_cast<uint64_t>(block);
  PgMarkSlabPage(a, 0);
  PgRecordFree(a, chain[0], chain[1]);
  if ((a & (kPgPageSize - 1)) != 0) return PgRefuseUnaligned(a, chain[0]);
  return discarding ? FreeChecked(block, kPgPageSize, PgHost.advise) : FreeChecked(block);
}

ZAV_MM_TEXT int64_t PgMemoryFreeClassPage(void* block) { return FreeClassPage(block, false); }

ZAV_MM_TEXT int64_t PgMemoryFreeClassPageDiscarding(void* block) { return FreeClassPage(block, true); }

ZAV_MM_TEXT void PgFreeBatchBegin() { FreeBatchDepth += 1; }

ZAV_MM_TEXT void PgFreeBatchEnd() {
  if (FreeBatchDepth == 0) return;
  FreeBatchDepth -= 1;
  if (FreeBatchDepth != 0 || !PgReady()) return;
  PgLockOrDie();
  if (Pg.pendingCount != 0) PgFlushPending();
  PgUnlockOrDie();
}

ZAV_MM_TEXT int64_t PgIsDataAddress(uint64_t a) { return PgTableOf(a) >= 0 ? 1 : 0; }

// Walks back from the page of a to the first page of the run that holds it:
// pages inside an allocated run have mark 0, so the first nonzero mark met
// is that run's first cell, or a free run's marker when a is not allocated.
// The lock held.
static ZAV_MM_TEXT uint64_t RunBytesFromLocked(uint64_t a) {
  const int64_t ti = PgTableOf(a);
  uint64_t bytes = 0;
  if (ti >= 0) {
    const Supertable& s = Pg.tables[ti];
    uint64_t cell = CellOfPage(s, a);
    while (PgCellReadable(s, cell) != 0 && CellAt(cell)->mark == 0 && cell > s.pgTable) cell -= kCell;
    if (PgCellReadable(s, cell) != 0 && CellAt(cell)->mark == 1) {
      const uint64_t end = PageOfCell(s, cell) + CellAt(cell)->pages * kPgPageSize;
      if (a < end) bytes = end - a;
    }
  }
  return bytes;
}

ZAV_MM_TEXT uint64_t PgRunBytesFrom(uint64_t a) {
  PgLockOrDie();
  const uint64_t bytes = RunBytesFromLocked(a);
  PgUnlockOrDie();
  return bytes;
}

// A run loses its access only once it is free, which takes the lock: the
// bytes are read while it is held. An address outside every data area is
// refused before the lock.
ZAV_MM_TEXT int64_t PgReadInRun(uint64_t a, void* out, uint64_t bytes) {
  if (PgTableOf(a) < 0) return 0;
  PgLockOrDie();
  const bool inside = RunBytesFromLocked(a) >= bytes;
  if (inside) std::memcpy(out, reinterpret_cast<const void*>(a), bytes);
  PgUnlockOrDie();
  return inside ? 1 : 0;
}

}  // extern "C"
