// Private to memory/: the page allocator's process-wide state, the helpers
// its files share, and the host seam through which it reaches the platform
// layer (tests replace single entries to make the host fail or to read a
// clock of their own).
#pragma once

#include <cstdint>

#include "memory/atomics.h"
#include "memory/pages.h"

// Every routine of the memory manager that a fault may interrupt lives in
// one text section, so that the fault handler can tell from an instruction
// address whether the fault happened inside the memory manager.
#define ZAV_MM_TEXT __attribute__((section("zav_mm_text"), noinline))

namespace zav::mm {

// The host operations of the allocator. Each entry has the platform layer's
// result convention (0 or -1 with errno; 0 for a failed reservation).
struct PgHostOps {
  uint64_t (*reserve)(uint64_t length, uint64_t alignment);
  int (*protect)(uint64_t address, uint64_t length, int32_t access);
  int64_t (*advise)(uint64_t address, uint64_t length);  // "don't need" (Linux advice 4)
  uint64_t (*now_ms)();                                   // monotonic milliseconds
  void (*clear)(void* address, uint64_t bytes);
};
extern PgHostOps PgHost;
// The operations the allocator starts with.
PgHostOps PgDefaultHost();

// Room for access removals gathered in a free batch.
constexpr uint64_t kPgPendingMax = 1024;

// Everything the page lock guards, and the set-up flags beside it.
struct PgAllocatorState {
  PlatformMutex PgLock;           // guards the directory, cells, lists and unit maps
  uint8_t onceByte;               // taken by PgInitOnce
  volatile uint32_t done;         // set before supertable 0 is set up
  volatile uint32_t ready;        // set once pginit has finished
  volatile uint32_t initTid;      // the thread that runs pginit
  volatile uint32_t initWaiters;  // threads that came to wait for the set-up's end
  uint64_t count;                 // supertables in use (set-up or being set up)
  uint64_t pendingCount;          // entries of pending in use, read by every allocation
  Supertable tables[kPgMaxSupertables];
  // What each supertable needs beside its directory entry, kept together
  // so that a supertable's allocations touch one page of it.
  struct TableSide {
    // One bit a page-table unit: 1 once the unit has been committed; a
    // unit that never was reads as zero and needs no clearing.
    uint64_t unitsUsed[4];
    // The opened window of the supertable: free data pages [openLo, openHi)
    // that were made read-write ahead of their allocation and never handed
    // out since, so they read as zero. A single page cut from a run opens up
    // to kPgOpenAhead pages below it with one access change; the next single
    // pages cut from that run, and any run that lies inside the window, are
    // handed out without one. The window always holds free pages only: every
    // allocation that reaches into it cuts it, keeping the part below the cut
    // (the part above loses its access) or, when nothing is left below, the
    // part above.
    uint64_t openLo;
    uint64_t openHi;
  } side[kPgMaxSupertables];
  // What the allocator knows about the memory of free data pages, one bit a
  // page: 1 when the page may hold bytes written since its memory was last
  // discarded, so that its next allocation must zero it; 0 when it is known
  // to read as zero (never handed out since the reservation was made, or
  // discarded by a successful "don't need" advice, which gives zero pages
  // on a private anonymous mapping). Written when a run is freed or trimmed;
  // the bits of allocated pages are stale and read only once they are free.
  uint64_t written[kPgMaxSupertables][kPgPagesPerTable / 64];
  // Access removals of a free batch that are still to be made, and how
  // many of the entries are in use (see PgFreeBatchBegin). A free joins
  // the last entry when it touches it and is added behind it otherwise;
  // a full list is sorted and its touching entries joined, and it is made
  // only when that leaves it more than half full (or at the batch's end,
  // before an allocation, before the idle trim).
  struct PendingRange {
    uint64_t address;
    uint64_t bytes;
  } pending[kPgPendingMax];
};
static_assert(kPgPagesPerTable % 64 == 0, "whole words of page bits");
static_assert(kPgTableBytes / kPgPageSize + 2 < 4 * 64, "room for every unit's bit");
extern PgAllocatorState Pg;

// Whether pginit has finished. The set-up's release store of ready pairs
// with this acquire, so a caller that sees it set also sees the directory,
// supertable 0 and SemCreateGuard that the set-up wrote before it.
[[gnu::always_inline]] inline bool PgReady() { return __atomic_load_n(&Pg.ready, __ATOMIC_ACQUIRE) != 0; }

// The handle that CeCreateSemaphoreOnce takes around a creation, written
// once by the set-up before ready is published (so read it after PgReady,
// or by PgCreateGuard).
extern volatile uint64_t SemCreateGuard;
// SemCreateGuard, read with acquire: 0 while the set-up has not made it.
[[gnu::always_inline]] inline uint64_t PgCreateGuard() {
  return __atomic_load_n(&SemCreateGuard, __ATOMIC_ACQUIRE);
}

// The semaphore pool's calls that the set-up and the fork handlers make
// (defined in memory/semaphores/, which stands on these pages).
// A fresh record (live, off the free lists, its lock initialised as a
// recursive mutex). Takes no lock: the caller holds the pool lock, or runs
// the page allocator's one-time set-up. 0 only when no pool page could be
// had.
uint64_t SemPoolTake();
// The pool lock (SmCriticalSection) and the fork handlers' use of it.
void SemPoolLock();
void SemPoolUnlock();
// Drops the calling thread's cached id (in a forked child, whose thread has
// a new id).
void SemForgetThreadId();

// Sets up supertable i when it is not set up yet; then makes SemCreateGuard.
// true; false (nothing changed) when the host refuses the reservation and
// mayFail is set, which otherwise ends the process.
bool PgSetupSupertable(uint64_t i, bool mayFail = false);
// Commits the page-table unit that holds cell and the two units after it.
void PgCommitTableUnits(uint64_t cell, uint64_t i);
int64_t PgInitOnce();
void PgForkPrepare();
void PgForkParent();
void PgForkChild();
uint64_t PgPageHash(uint64_t a);
// The first slot of a page in the live-slab-page set: its 16 KB page
// number, modulo the set's 2^20 slots.
inline uint64_t PgSlabSlot(uint64_t a) { return (a >> 14) & ((uint64_t{1} << 20) - 1); }

// Ends the process with the status after a fatal report of the page
// allocator, without the exit handlers: the report may come while PgLock is
// held (or while the lock itself failed), and the handlers give pages back
// (the thread caches' destructors among them) and would wait on it for
// ever. The standard streams are flushed first, as the report promises.
[[noreturn]] void PgEndProcess(int64_t status);
// Lock and unlock of PgLock; a failure ends the process (status 4).
void PgLockOrDie();
void PgUnlockOrDie();
// The supertable whose data area holds a, or -1.
int64_t PgTableOf(uint64_t a);
[[gnu::always_inline]] inline int64_t PgTableOfInline(uint64_t a) {
  for (uint64_t i = 0; i < Pg.count && i < kPgMaxSupertables; ++i) {
    const Supertable& s = Pg.tables[i];
    if (s.pgTable != 0 && a >= s.dataStart && a < s.dataStart + kPgReserveSize) return static_cast<int64_t>(i);
  }
  return -1;
}
// 1 when the units under every byte of the cell are committed.
int64_t PgCellReadable(const Supertable& s, uint64_t cell);
[[gnu::always_inline]] inline int64_t PgCellReadableInline(const Supertable& s, uint64_t cell) {
  const uint8_t* map = reinterpret_cast<const uint8_t*>(s.base);
  return map[(cell - s.pgTable) >> 14] == 1 && map[(cell + sizeof(PgCell) - 1 - s.pgTable) >> 14] == 1;
}

// The written bits of data pages [page, page + n) of supertable i: all set
// (written != 0) or all cleared.
void PgMarkWritten(uint64_t i, uint64_t page, uint64_t n, int written);
// The pages [lo, hi) (relative to page) that span every written page of
// [page, page + n) of supertable i; 0 when none is written.
int64_t PgWrittenSpan(uint64_t i, uint64_t page, uint64_t n, uint64_t* lo, uint64_t* hi);

// Up to kPgSinglesMax single pages under one hold of PgLock, each as
// PgMemoryAlloc(1) would hand it out (read-write, tracked), into out; the
// count taken (n, capped at kPgSinglesMax). Only the first used bytes of
// each page read zero (the whole page for 0): the caller never touches the
// rest. A page that may hold old bytes clears only those, which is sound
// because its free marks the whole page written again.
constexpr uint64_t kPgSinglesMax = 64;
extern "C" uint64_t PgMemoryAllocSingles(uint64_t* out, uint64_t n, uint64_t used);
// PgMarkSlabPage(pages[k], live) for each of the n pages, under one hold
// of the registry's lock.
extern "C" void PgMarkSlabPages(const uint64_t* pages, uint64_t n, int64_t live);
// The first slot of the live-class-page registry, for the tests of what a
// mark touches.
const void* PgSlabRegistrySlots();
// PgMarkSlabPage(block, 0) and then PgMemoryFree(block), with the same
// free record (the caller's chain) and checks but the live-class-page
// look-up, which the removed mark answers.
extern "C" int64_t PgMemoryFreeClassPage(void* block);
// The same, and the page's memory given back to the host: it reads zero
// when it is handed out again.
extern "C" int64_t PgMemoryFreeClassPageDiscarding(void* block);

// Runs of at least kPgAlignedRunPages pages (2 MB) start on a 2 MB address
// when the free run they are cut from reaches one: the host backs such a run
// with large pages from its first byte. The pages between the block's end
// and the free run's end stay free, a run of their own.
constexpr uint64_t kPgLargeAlign = uint64_t{2} << 20;
constexpr uint64_t kPgAlignedRunPages = kPgLargeAlign / kPgPageSize;

// Pages opened ahead of single-page allocations, in one access change.
constexpr uint64_t kPgOpenAhead = 256;
// Forgets the opened pages of supertable i that [page, page + n) takes.
void PgOpenCut(uint64_t i, uint64_t page, uint64_t n);
bool PgInWindow(uint64_t i, uint64_t page, uint64_t n);
// Makes the access removals of the free batches; under PgLock.
void PgFlushPending();

// Settings of the release path, each read once.
int64_t PgDecommitOn();

// The free guards and the fatal report.
uint64_t PgRecordFree(uint64_t a, uint64_t caller, uint64_t caller2);
void PgDumpFreeRing(uint64_t bad);
void PgPrintEarlierFrees(uint64_t a);
[[noreturn]] void PgFatal(const char* reason, int64_t n, uint64_t caller);
// The same end for a heap request refused before any page was asked for:
// the line names the request itself (who, its size in bytes, why), since
// no page count stands behind it.
[[noreturn]] void PgFatalRequest(const char* who, int64_t size, const char* why, uint64_t caller);
// The refusal reports of PgMemoryFree; both return 0.
int64_t PgRefuseUnaligned(uint64_t a, uint64_t caller);
int64_t PgRefuseLiveSlab(uint64_t a, uint64_t caller, uint64_t caller2);

// The overlap check and page tracking.
int64_t PgOverlapMaps(uint64_t a, uint64_t* page);
void PgOverlapAlloc(uint64_t a, uint64_t n, uint64_t caller);
void PgOverlapFree(uint64_t a, uint64_t n);
uint64_t PgTrackAlloc(uint64_t a, uint64_t n);
void PgTrackFree(uint64_t a);
void PgTrackSignal(int32_t signal_number);

// Return addresses of the calling chain, read from the frame records: out[0]
// is the return address of the function that calls this one. The walk stops
// at a record that is misaligned, at a return address of 0 and after a record
// whose successor is not above it or lies more than 1 MB above it. Gives the
// number of addresses stored (at most max, at most 16 records visited).
uint64_t MmCallChain(uint64_t* out, uint64_t max);

// The standard error stream of the memory manager's dumps.
int MmErrPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zav::mm
