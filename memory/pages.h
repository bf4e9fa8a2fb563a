// The page allocator hands out runs of 16 KB pages from supertables, large
// address reservations of 1524 MB of data pages each. A block has no header:
// its length lives in the supertable's page table, one 24-byte cell per page.
// Blocks are committed read-write and zero when handed out and lose their
// access when freed. Every entry point may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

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
[[nodiscard]] void* PgMemoryAlloc(int64_t n);
// PgMemoryAlloc for a caller that reports a shortage itself: 0, with nothing
// changed, for a negative n, one above a whole supertable, or a request that
// no set-up supertable holds when no new one can be had (the directory is
// full or the host refuses the reservation). A refused access change of the
// pages still ends the process.
[[nodiscard]] void* PgMemoryTryAlloc(int64_t n);
// PgMemoryTryAlloc(1) for an owner that writes at most the first used
// bytes of the page (the whole page for 0): only those read zero, and a
// page that held old bytes has only those cleared, so the rest of it takes
// no memory. Its free marks all of it written again.
[[nodiscard]] void* PgMemoryTryAllocFirst(uint64_t used);
// 1 when the run starting at a was freed; 0 when refused (not page aligned,
// a live slab page, outside every data area, not the start of an allocated
// run) or when its pages could not be made inaccessible (the run stays
// allocated). Refusals are reported and leave every list unchanged.
int64_t PgMemoryFree(void* a);
// PgMemoryFree, and the first bytes of the run (whole pages, at most the
// run) handed to discard, the host's advice that gives their memory back,
// once the run has lost its access. Those pages then read zero and are not
// cleared when handed out again, unless the access change waited in a free
// batch or decommit is off. Nothing is discarded when the free is refused.
int64_t PgMemoryFreeDiscarding(void* a, uint64_t bytes, int64_t (*discard)(uint64_t, uint64_t));
// PgMemoryFree for a run whose owner has given all of its memory back to
// the host (its pages read zero) and writes it no more: the run is not
// cleared when handed out again, also when its free waits in a free batch
// (which lets an owner that frees many runs advise and free them a stretch
// of neighbours at a time).
int64_t PgMemoryFreeGivenBack(void* a);
// PgMemoryFree for an owner that wrote at most the first bytes of its run
// (all ones: it cannot tell). The free zeroes those bytes before the run
// loses its access, and the run's next allocation then clears nothing,
// unless the access change waited in a free batch, the run's memory was
// given back, or decommit is off.
int64_t PgMemoryFreeWritten(void* a, uint64_t bytes);
// The same, with the bytes told by extent from the block once it is known
// to be allocated (a run freed twice is reported without being read).
int64_t PgMemoryFreeWrittenBy(void* a, uint64_t (*extent)(const void*));
// Makes the run whose first page holds a read-write again (never
// executable). 0 for an address outside every data area.
int64_t PgMemSetExec(void* a);
// A free batch on the calling thread, for a caller that returns many blocks
// at once (a parser's release). Between the two calls PgMemoryFree frees as
// usual but gathers the access removals, so that neighbouring pages lose
// their access in one change; they are made at the batch's end, before any
// later allocation on any thread, and before the idle trim, so a page of the
// batch is never handed out again while it is still accessible. Batches
// nest; the outermost end makes the changes. A free in a batch cannot fail
// on its access change: a removal refused at the end is reported with the
// free's own line, and its pages stay free.
void PgFreeBatchBegin();
void PgFreeBatchEnd();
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
// The bytes from a to the end of the allocated run that holds it; 0 when a
// lies in no allocated run. A reader of a buffer whose length it is not
// told bounds itself by this.
uint64_t PgRunBytesFrom(uint64_t a);
// Copies the bytes at a into out when all of them lie in one allocated
// run: 1, or 0 (out untouched) when they do not. a may be any value; the
// run cannot be freed while they are read.
int64_t PgReadInRun(uint64_t a, void* out, uint64_t bytes);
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
