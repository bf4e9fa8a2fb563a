// The memory manager and its synchronisation: the page allocator, the
// semaphores and the atomic built-ins of the language (the heaps to come).
//
// The page allocator hands out runs of 16 KB pages from supertables, large
// address reservations of 1524 MB of data pages each. A block has no header:
// its length lives in the supertable's page table, one 24-byte cell per page.
// Blocks are committed read-write and zero when handed out and lose their
// access when freed. Every entry point may be called from any thread.
//
// A semaphore handle is the address of a CeSemaphore record from the
// semaphore pool: an owner-tracked, re-enterable lock (wait, then set with
// the code the wait returned). Every operation checks the handle against the
// pool first and refuses a dead one with a report instead of crashing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// The atomic built-ins, in the widths 1, 2, 4 and 8 bytes. Scripts know them
// as __sync_* and __atomic_* with a width suffix; those bare names are the C
// compiler's own built-ins here, so the C++ functions carry the prefix zav_.
// Fields are given by address; values are cut to the operand's width and
// results are zero-extended. Memory-order arguments and the weak flag are
// accepted and ignored: every operation has the ordering of the
// compare-and-swap under it.
#define ZAV_ATOMIC_DECLARE(W)                                                                   \
  uint64_t zav_sync_val_compare_and_swap_##W(volatile void* p, uint64_t expected,              \
                                             uint64_t desired);                                \
  uint64_t zav_sync_bool_compare_and_swap_##W(volatile void* p, uint64_t expected,             \
                                              uint64_t desired);                               \
  uint64_t zav_sync_fetch_and_add_##W(volatile void* p, uint64_t v);                           \
  uint64_t zav_sync_add_and_fetch_##W(volatile void* p, uint64_t v);                           \
  uint64_t zav_sync_fetch_and_sub_##W(volatile void* p, uint64_t v);                           \
  uint64_t zav_sync_sub_and_fetch_##W(volatile void* p, uint64_t v);                           \
  uint64_t zav_sync_or_and_fetch_##W(volatile void* p, uint64_t v);                            \
  uint64_t zav_sync_and_and_fetch_##W(volatile void* p, uint64_t v);                           \
  uint64_t zav_sync_lock_test_and_set_##W(volatile void* p, uint64_t v);                       \
  void zav_sync_lock_release_##W(volatile void* p);                                            \
  void zav_atomic_store_n_##W(volatile void* p, uint64_t v, int64_t order);                    \
  uint64_t zav_atomic_load_n_##W(volatile void* p, int64_t order);                             \
  uint64_t zav_atomic_fetch_add_##W(volatile void* p, uint64_t v, int64_t order);              \
  uint64_t zav_atomic_add_fetch_##W(volatile void* p, uint64_t v, int64_t order);              \
  uint64_t zav_atomic_or_fetch_##W(volatile void* p, uint64_t v, int64_t order);               \
  uint64_t zav_atomic_and_fetch_##W(volatile void* p, uint64_t v, int64_t order);              \
  uint64_t zav_atomic_exchange_n_##W(volatile void* p, uint64_t v, int64_t order);             \
  uint64_t zav_atomic_compare_exchange_n_##W(volatile void* p, void* expected, uint64_t desired, \
                                             int64_t weak, int64_t success, int64_t failure);

extern "C" {
ZAV_ATOMIC_DECLARE(1)
ZAV_ATOMIC_DECLARE(2)
ZAV_ATOMIC_DECLARE(4)
ZAV_ATOMIC_DECLARE(8)
}

namespace zav {

// One atomic built-in as scripts name it ("__sync_fetch_and_add_4") and
// the function behind it.
struct AtomicBuiltin {
  const char* name;
  const void* entry;
};

// The 72 atomic built-ins, in name order within each width.
const AtomicBuiltin* AtomicBuiltins(uint64_t* count);

}  // namespace zav

// ---------------------------------------------------------------------------
// Page allocator
// ---------------------------------------------------------------------------

namespace zav {

constexpr uint64_t kPgPageSize = 16384;                    // the allocator's page
constexpr uint64_t kPgReserveSize = 0x5F400000;            // data area of a supertable (1524 MB)
constexpr uint64_t kPgPagesPerTable = kPgReserveSize / kPgPageSize;  // 97536
constexpr uint64_t kPgTableBytes =                          // 2,342,912: 143 units of 16 KB
    (kPgPagesPerTable * 24 + kPgPageSize - 1) / kPgPageSize * kPgPageSize;
constexpr uint64_t kPgMapLength = kPgPageSize + kPgTableBytes + kPgReserveSize;
constexpr uint64_t kPgMaxSupertables = 1000;               // directory size; 999 are usable

// One cell of a page table, one per data page.
//   mark:  1 first page of an allocated run
//          2 last page of a free run of two or more pages (its end marker)
//          ~0 first page of a free run at the head of its list
//          other nonzero: first page of a free run; the address of the first
//          cell of the run before it in its list
//          0 any other page
//   next:  in the first cell of a free run, the next run's first cell (or 0)
//   pages: in a first cell and in an end marker, the run's length
struct PgCell {
  uint64_t mark;
  uint64_t next;
  uint64_t pages;
};
static_assert(sizeof(PgCell) == 24);
static_assert(offsetof(PgCell, next) == 8 && offsetof(PgCell, pages) == 16);

// One reservation: a 16 KB header (byte k is 1 while page-table unit k is
// committed), the page table, then the data pages.
struct Supertable {
  uint64_t dataStart;     // data page 0 (= pgTable + pgTableBytes)
  uint64_t runList;       // first cell of the first free run of two or more pages, or 0
  uint64_t singleList;    // first cell of the first free single page, or 0
  uint64_t mapLength;     // length of the whole mapping
  uint64_t pgTable;       // cell 0 (= base + 16384); 0 while not set up
  uint64_t pgTableBytes;  // size of the page table
  uint64_t base;          // start of the mapping (the header)
};
static_assert(sizeof(Supertable) == 56);
static_assert(offsetof(Supertable, runList) == 8 && offsetof(Supertable, singleList) == 16 &&
              offsetof(Supertable, mapLength) == 24 && offsetof(Supertable, pgTable) == 32 &&
              offsetof(Supertable, pgTableBytes) == 40 && offsetof(Supertable, base) == 48);

}  // namespace zav

extern "C" {

// Pages in use: allocated pages plus those committed by PgMemCommitRange.
extern uint64_t PgAllocated;
// Page allocations and frees so far; the idle trim waits for it to rest.
extern uint64_t PgOpCount;

// Asked once, when supertable 0 is set up, whether to print "Reserved: %d MB"
// (the driver's quiet flag and verbose mode decide); null prints nothing.
extern int (*volatile PgReserveReportHook)();

// The one-time set-up (both sizes are 0 in every call of the engine). Later
// calls return at once; a thread that comes while another thread is setting
// up waits until the set-up is complete.
int64_t pginit(uint64_t size, uint64_t size2);

// n contiguous pages, 16 KB aligned, read-write and all zero; 0 for n = 0.
// A negative n, one above a whole supertable (97536) or an exhausted
// reservation ends the process with "[PGMEM-FATAL]" and status 70, so a
// non-zero request never returns 0.
void* PgMemoryAlloc(int64_t n);
// 1 when the run starting at a was freed; 0 when refused (not page aligned,
// a live slab page, outside every data area, not the start of an allocated
// run) or when its pages could not be made inaccessible (the run stays
// allocated). Refusals are reported and leave every list unchanged.
int64_t PgMemoryFree(void* a);
// Makes the run whose first page holds a read-write again (never
// executable). 0 for an address outside every data area.
int64_t PgMemSetExec(void* a);
// A new inaccessible region of (n / 16384 + 1) x 16384 bytes outside the
// supertables, 16 KB aligned; 0 when the host refuses.
void* PgReserveRegion(uint64_t n);
// Commits read-write the 16 KB units of the region at base that hold a byte
// of [offset, offset + length) and adds their number to PgAllocated.
// 1, or 0 for base 0, length 0 or a failed access change.
int64_t PgMemCommitRange(void* base, uint64_t offset, uint64_t length);
// "%s: %s - %s Errno:%d\n" (flag, message, title, errno) on standard output.
void ReportSysError(const char* message, const char* title, const char* flag);
// A breakpoint trap; the engine's trap handler resumes after it.
void PgDebugBreak();

// 1 when a lies in the data area of a set-up supertable.
int64_t PgIsDataAddress(uint64_t a);
// The live-slab-page registry: pages the slab code owns, which PgMemoryFree
// refuses to free. live != 0 enters a, live = 0 removes it; a = 0 is ignored.
void PgMarkSlabPage(uint64_t a, int64_t live);
int64_t PgIsLiveSlabPage(uint64_t a);

// Release policy: a freed run of at least this many pages gives its memory
// back at once (ZAV_PG_LAZY_MIN, default 64; 0 turns that off).
int64_t PgLazyMin();
void PgClearPages(void* a, uint64_t n);
// The housekeeping tick's share: gives back the memory of every free run
// once per quiet period of ZAV_PG_IDLE_TRIM_MS (default 3000). 1 when it
// trimmed on this call.
int64_t PgIdleTrimTick();
// Advises every free run away; the pages handed back (0 when the lock fails).
uint64_t PgTrimFreePages();

// Diagnostics. PgDiagnoseFault explains which supertable, page and cell an
// address falls on. Page tracking (ZAV_PGTRACK=1) keeps every live block
// with its allocating call chain; SIGUSR2 asks for a summary, which the
// housekeeping tick prints through PgTrackDumpIfRequested (the signal
// handler itself only sets the request).
int64_t PgDiagnoseFault(uint64_t address);
int64_t PgTrackEnabled();
void PgTrackDump();
// Prints the summary when SIGUSR2 asked for one since the last call; 1 then.
int64_t PgTrackDumpIfRequested();

// The start and end of the memory manager's own code (its text section).
void PgCodeRange(uint64_t* start, uint64_t* end);

}  // extern "C"

// ---------------------------------------------------------------------------
// Semaphores
// ---------------------------------------------------------------------------

namespace zav {

// The record behind a semaphore handle: one 144-byte slot of a pool page.
struct CeSemaphore {
  int32_t iSignaled;        // 0x00 1 while some thread holds it
  uint32_t WaitRetCode;     // 0x04 code of the last successful wait (always 1)
  PlatformSem CountSem;     // 0x08 the counting form's semaphore
  uint32_t CountSemPad;     // 0x14
  uint64_t Unused;          // 0x18 a word that nothing writes
  int64_t Counter;          // 0x20 waits not yet matched by a set
  uint64_t FreePrev;        // 0x28 previous free record of its pool page
  uint64_t FreeNext;        // 0x30 next free record of its pool page
  uint64_t LiveTag;         // 0x38 kSemLiveTag while handed out, 0 once deleted
  PlatformMutex Lock;       // 0x40 the lock itself, recursive
  uint8_t LockPad[24];      // 0x68
  uint32_t OwnerTid;        // 0x80 holder's semaphore thread id, 0 when none
  uint32_t OwnerDepth;      // 0x84 nested acquisitions by the holder
  uint64_t Reserved;        // 0x88
};
static_assert(sizeof(PlatformSem) == 12);
static_assert(sizeof(CeSemaphore) == 144);
static_assert(offsetof(CeSemaphore, WaitRetCode) == 0x04 && offsetof(CeSemaphore, CountSem) == 0x08 &&
              offsetof(CeSemaphore, Counter) == 0x20 && offsetof(CeSemaphore, FreePrev) == 0x28 &&
              offsetof(CeSemaphore, FreeNext) == 0x30 && offsetof(CeSemaphore, LiveTag) == 0x38 &&
              offsetof(CeSemaphore, Lock) == 0x40 && offsetof(CeSemaphore, OwnerTid) == 0x80 &&
              offsetof(CeSemaphore, OwnerDepth) == 0x84);

constexpr uint64_t kSemLiveTag = 0x53454D4C49564521;  // "SEMLIVE!"

// A pool page: the first 4096 bytes of one allocator page; a 32-byte header
// and 28 records at 32 + k x 144.
struct SemPoolPage {
  uint64_t freeHead;   // first free record, 0 when none
  uint32_t freeCount;  // free records on this page
  uint32_t pad;
  uint64_t prevPage;   // towards the front of the page list, 0 at the front
  uint64_t nextPage;   // towards the end, 0 at the end
};
static_assert(sizeof(SemPoolPage) == 32);
constexpr uint64_t kSemPoolPageBytes = 4096;
constexpr uint64_t kSemPerPage = 28;
static_assert(32 + kSemPerPage * sizeof(CeSemaphore) == 4064);

}  // namespace zav

extern "C" {

// A new handle (the pool never runs dry: the page allocator ends the
// process first).
uint64_t CeCreateSemaphore();
// Creates a semaphore into *v when it holds 0, under SemCreateGuard, so that
// concurrent first users make exactly one. 0.
uint64_t CeCreateSemaphoreOnce(volatile uint64_t* v);
// Blocks until the caller holds the semaphore; 1. A dead handle (0
// included) is reported ("SEM_BAD_HANDLE") and refused with 0 at once.
uint32_t CeWaitForSemaphore(uint64_t h);
// Releases what the caller's wait took, given that wait's code. Repairs a
// stale code or an unbalanced count with a message and goes on. 0.
uint64_t CeSetSemaphore(uint64_t h, uint32_t code);
// Returns the record to the pool; refused while the semaphore is held. 0.
uint64_t CeDeleteSemaphore(uint64_t h);

// The counting form: a plain counting semaphore inside a pool record.
uint64_t CeCreateCountSem();
int64_t CeWaitCountSem(uint64_t h);
int64_t CePostCountSem(uint64_t h);
int64_t CeDestroyCountSem(uint64_t h);
uint64_t CeCountSemHandle(uint64_t h);

// 1 when h is the address of a live record of the pool.
int64_t SemIsLive(uint64_t h);
// Releases every level of h that the calling thread holds (at most 64);
// h = 0 is ignored. No liveness test: callers pass semaphores they made.
void CeForceReleaseSemaphore(uint64_t h);
// Releases every semaphore on the calling thread's held list; 0.
uint64_t CeReleaseThreadSemaphores();
// Set by the driver when ZAV_NO_GENERIC_SEM_RELEASE is set and does not
// begin with '0': recovery then forgets the held list and releases nothing.
extern volatile int64_t SemNoGenericRelease;

}  // extern "C"
