// The memory manager and its synchronisation: the page allocator, the
// semaphores, the atomic built-ins of the language, the heaps above the
// page allocator (size-class lists, slab shards, the S heap, the chunk heap
// of string buffers with its quarantine and lock stripes, the housekeeping
// thread) and two small containers on allocator pages (string blocks and
// pointer lists).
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

// ---------------------------------------------------------------------------
// Heaps: size-class lists, slab shards, the S heap and the chunk heap
// ---------------------------------------------------------------------------
//
// Small blocks (a total below 4096 bytes, header and guard included) come
// from size classes: class i holds blocks of 4 x (i + 1) bytes and a block's
// class is total / 4 - 1. Each class keeps 4096-byte class pages (the first
// 4096 bytes of one allocator page) carved into equal blocks. Larger blocks
// are page blocks of their own. Page counts of the heaps are in 4096-byte
// units and go unchanged to PgMemoryAlloc, whose unit is 16 KB, so a page
// block has four times the room it counted. Every payload is zero when it
// is handed out and 8-aligned; no allocation returns 0.

namespace zav {

// One set of shared size-class lists. Its owner fills ClassCount, KeepLimit
// and the two tables ClassSize and RoomCount; ClassDispense makes PageList
// and FreePageList on its first call. Every use happens under the lock of
// the set's owner.
struct SizeClassSet {
  uint64_t ClassCount;     // classes 0 .. ClassCount-1 are valid
  uint64_t KeepLimit;      // an empty page is kept while fewer pages have room (0: never kept)
  uint64_t* RoomCount;     // per class: pages with room
  uint64_t* ClassSize;     // per class: block size in bytes
  uint64_t* PageList;      // per class: all class pages, the head page first
  uint64_t* FreePageList;  // per class: pages that got blocks back while not the head page
};
static_assert(sizeof(SizeClassSet) == 48);
static_assert(offsetof(SizeClassSet, RoomCount) == 16 && offsetof(SizeClassSet, ClassSize) == 24 &&
              offsetof(SizeClassSet, PageList) == 32 && offsetof(SizeClassSet, FreePageList) == 40);

// The head of a class page; block k starts at 64 + k x size, for k below
// 4032 / size. Free blocks are chained through their first word.
struct ClassPage {
  uint64_t FirstFree;   // first free block, 0 when the page is full
  uint64_t Prev;        // neighbours in the class's PageList
  uint64_t Next;
  uint64_t PrevFree;    // neighbours in the class's FreePageList
  uint64_t NextFree;
  uint64_t bIsInsFree;  // kOnFreePageList while on the FreePageList, else 0
  uint64_t Num;         // blocks handed out and not yet returned
  uint64_t Serial;      // creation number (low 32 bits of a process-wide count)
};
static_assert(sizeof(ClassPage) == 64);
constexpr uint64_t kOnFreePageList = 0x7788;
constexpr uint64_t kClassPageBytes = 4096;
// Blocks above this size are page blocks of their own, not carved.
constexpr uint64_t kLargestCarvedBlock = 2000;

// The S heap's block header, 8 bytes in front of the payload:
//
//   h+0  u32 magic    h+4  u32 total     h+8  payload ...
//   h+total-8  8 guard bytes 0xFD        total = request + 17, rounded to 8
//
// A block parked in a slab shard keeps its header with the parked magic;
// its first payload word links to the next parked block.
struct SHeader {
  uint32_t magic;
  uint32_t total;
};
static_assert(sizeof(SHeader) == 8);
enum : uint32_t {
  kSMagicClass = 0xFFDDEECD,      // small block of a size class
  kSMagicRealigned = 0xFFDDEECE,  // small block of AllocSLocked, payload at h + 12
  kSMagicAux = 0xFFDDEECB,        // small block of the auxiliary set
  kSMagicPage = 0xFFDDEECC,       // page block
  kSMagicParked = 0xFFDDEECF,     // small block parked in a slab shard
  kSMagicFreedPage = 0xDEADBEEF,  // page block already freed
};

// The chunk heap's header, 24 bytes in front of the text:
//
//   h+0  u64 magic   h+8  u64 size (capacity)   h+16 u64 owner variable
//   h+24 text (size bytes), NUL at h+24+size, filler,
//   h+total-8  8 guard bytes 0xFD              total = size + 33, rounded to 8
//
// A string variable is a 64-bit word: 0 or -1 for no text, otherwise the
// text address (h + 24) of the chunk that names the variable as its owner.
struct ChHeader {
  uint64_t magic;
  uint64_t size;
  uint64_t owner;
};
static_assert(sizeof(ChHeader) == 24);
enum : uint64_t {
  kChMagicSmall = 0xFFDDEECE,      // small chunk from ChClassSet
  kChMagicPage = 0xFFDDEECA,       // page-backed chunk
  kChMagicSmallFreed = 0xFFDDE00B, // small chunk being freed or in the quarantine
  kChMagicPageFreed = 0xFFDDE00A,  // page-backed chunk being freed or in the quarantine
};

// The header of a sized page block, 16 bytes in front of its payload.
struct PgSizedHeader {
  uint64_t magic;  // kPgSizedMagic
  uint64_t size;   // requested payload size + 8
};
static_assert(sizeof(PgSizedHeader) == 16);
constexpr uint64_t kPgSizedMagic = 0x00000000FFDDEECE;

constexpr uint8_t kGuardByte = 0xFD;
constexpr uint64_t kGuardWord = 0xFDFDFDFDFDFDFDFD;

}  // namespace zav

extern "C" {

// The three size-class sets of the heaps: the S heap's (under SHeapSem),
// the chunk heap's (under ChunkSem) and the auxiliary set (AuxHeapSem).
extern zav::SizeClassSet SClassSet;
extern zav::SizeClassSet ChClassSet;
extern zav::SizeClassSet AuxClassSet;
// The four heap semaphores, made once by HeapOnceInit; the spare one guards
// nothing.
extern volatile uint64_t SHeapSem;
extern volatile uint64_t AuxHeapSem;
extern volatile uint64_t ChunkSem;
extern volatile uint64_t SpareHeapSem;

// A zeroed block of the class, or 0 (a class out of range). Sizes above
// 2000 bytes are page blocks of their own. The caller holds the set's lock.
uint64_t ClassDispense(zav::SizeClassSet* set, uint64_t type);
// Gives back a block of the set and class; an empty page goes back to the
// page allocator once KeepLimit pages of the class have room. A class out
// of range is ignored. The caller holds the set's lock.
void ClassRelease(zav::SizeClassSet* set, uint64_t block, uint64_t type);
// The S heap's set gets its class count (1024) and keep limit (100).
void SClassSetDefaults();

// Slab shards: per class, eight parking lists of freed S-heap blocks, one
// chosen by the calling thread's id, each under a spin lock of its own; in
// front of them, each thread's own short lists of the blocks it freed.
// 1 when the block (its header at header, magic kSMagicClass) was parked.
int64_t SlabPush(uint64_t type, uint64_t header);
// The header of a parked block of the class, zeroed over its whole total,
// or 0 when neither the calling thread's cache nor its shard has one.
uint64_t SlabPop(uint64_t type);
uint64_t SlabShardOf();
void SlabLock(uint64_t type, uint64_t shard);
void SlabUnlock(uint64_t type, uint64_t shard);

// The S heap. Sizes are signed: a negative size, or one whose total would
// not fit the header's 32 bits, ends the process with the fatal allocation
// report ("[PGMEM-FATAL]", status 70).
void* AllocS(int64_t size);
// The first size bytes set to the fill byte (its low 8 bits) when not 0.
void* AllocSFill(int64_t size, uint64_t fill);
void* AllocSFill32(int64_t size, uint32_t pattern);
void* AllocSFill16(int64_t size, uint16_t pattern);
// Always from the S heap's set under SHeapSem (never a slab shard).
void* AllocSLocked(int64_t size);
void* AllocSAux(int64_t size);
// Frees a block of the four allocators above; 0 does nothing. Impossible
// pointers, double frees and foreign magics are reported and refused (0);
// a guard overwrite is reported and the block freed, and the 50th such
// report ends the process (status 1).
int64_t FreeS(void* p);
// A block straight from PgMemoryAlloc (16 KB aligned) or an S-heap block.
void FreeBlock(void* p);
// Takes an S-heap block out of use for good: a page block is chained into
// a retired list, a small block is left as it is. 0.
int64_t DeleteS(void* p);
int64_t DeleteSThreadOn();
int64_t DeleteSThreadOff();
void DeleteSFlushThread();
int64_t DeleteSFlush();
// A page block whose 16-byte header records its size.
void* PgAllocSized(int64_t size);
int64_t PgFreeSized(void* p);
// Gives the sized block held by *var room for size bytes; 1.
int64_t PgReallocSized(void** var, int64_t size, int64_t copy);
// ClassRelease and ClassDispense on a set of the caller's under SHeapSem.
int64_t FreeToList(zav::SizeClassSet* set, uint64_t block, uint64_t type);
uint64_t AllocFromList(zav::SizeClassSet* set, uint64_t type);
int64_t SHeapReleaseAll();

// The chunk heap. var is the address of a string variable.
// A new zero-filled chunk of capacity size; its text address is stored into
// the variable (whose old value is not looked at) and returned.
char* AllocCh(uint64_t* var, int64_t size);
// Empties the variable and sends its chunk to the string quarantine, after
// waiting until no other thread holds the text's lock stripe. 0.
int64_t FreeCh(uint64_t* var);
// Gives the variable a chunk of capacity size, keeping the text (a shrunk
// text keeps at most size - 1 characters). 0.
int64_t ReallocCh(uint64_t* var, int64_t size);
char* RenewCh(uint64_t* var, int64_t size);
// Copies size bytes into a chunk's text after checking both addresses and a
// small chunk's capacity. 0 when refused.
int64_t MemCopy_Ch(char* dst, const void* src, uint64_t size, const char* name);
// Moves the chunk of from to the variable to, which is overwritten, not
// freed; from becomes 0. 0.
int64_t MoveCh(uint64_t* from, uint64_t* to);
// to takes from's chunk and hands its previous chunk to *old (0 when it had
// none). 0.
int64_t MoveChKeepOld(uint64_t* to, uint64_t* from, uint64_t* old);

// Heap start-up and the housekeeping thread.
void HeapOnceInit();
void StartHousekeepingThread();
[[noreturn]] void HeapTick();
// Releases one level of the S-heap, chunk and spare semaphores that the
// calling thread holds (the fault handler's path for a thread it drops).
void ReleaseHeapSemaphores();
// Arms the allocator-fault guard when the memory manager's code range is
// sound; InAllocatorText then tells whether an address lies in that code.
void AllocatorTextCheck();
int64_t InAllocatorText(uint64_t address);
// Fault injection (ZAV_FAULT_IN_STRCOPY, ZAV_FAULT_IN_ALLOC): each raises
// one memory-access fault per process, in the first call that meets its
// condition; otherwise 0.
int64_t FaultInjectStrCopy();
int64_t FaultInjectFreeCh();
// Three small routines that nothing calls: 1 when a small chunk's guard is
// damaged; a sleeping lock of a 64-bit word; the identity.
int64_t ChGuardDamaged(const char* text);
int64_t SleepLockWord(volatile uint64_t* word, uint64_t milliseconds);
uint64_t PassThrough(uint64_t value);

// Slots of routines that later parts of the engine supply; empty slots
// answer as shown.
// The array quarantine sweep of the variant subsystem, run by every tick
// (empty: nothing to sweep).
extern void (*volatile ArrQuarantineSweepHook)();
// 1 when the calling thread has an active script try frame (empty: 0).
extern int64_t (*volatile HasRecoveryFrameHook)();
// The calling thread's current script site (empty: "?", 0, 0).
extern uint64_t (*volatile ExecSiteInfoHook)(const char** source, uint64_t* code_offset,
                                             uint64_t* function_index);

// The string quarantine. Chunks are ChHeader addresses; the caller holds
// ChunkSem. Small chunks wait in a ring bounded by count and age, page-backed
// ones in a list bounded by age and a byte cap.
void StrQuarPut(uint64_t chunk, uint64_t type, uint64_t page_backed);
int64_t StrQuarLargePut(uint64_t chunk, uint64_t now);
void StrQuarLargeRelease(uint64_t now);
void StrQuarSmallRelease(uint64_t now);
uint64_t StrQuarInit();
uint64_t StrQuarNowMs();
uint64_t StrQuarFootprint(uint64_t chunk);

// Chunk diagnostics (ZAV_CHDIAG).
int64_t ChDiagEnabled();
void ChReentryEnter(const char** guard, const char* name);
void ChReentryLeave(const char** guard);
void ChReentryReport(const char* name);
void PgRingRecord(uint64_t page, uint64_t op, uint64_t first_free_after);
void PgRingDump();
void ChDiagStop(const char* name, uint64_t block, uint64_t type);
int64_t FreeChainHas(uint64_t head, uint64_t block, uint64_t limit);

// String lock stripes: 2048 recursive locks keyed by address. Only lockable
// addresses (not 0, not all ones, a multiple of 8, from 0x10000) are
// locked; every operation returns 0 at once for any other.
int64_t StrLockableAddress(uint64_t address);
volatile uint64_t* StrLockStripe(uint64_t address);
int64_t StrStripeLock(uint64_t address);
int64_t StrStripeUnlock(uint64_t address);
int64_t StrStripeTryLock(uint64_t address);
int64_t StrStripeWaitFree(uint64_t address);
uint64_t StrStripeReleaseAll();
uint64_t StrLockThreadId();
uint64_t ThreadStartTime(uint64_t tid);
int64_t StrStripeOwnerGone(uint64_t owner_word);

}  // extern "C"

// ---------------------------------------------------------------------------
// String blocks and pointer lists
// ---------------------------------------------------------------------------
//
// Two containers on pages of the page allocator, one page per request, of
// which they use the first 4096 bytes.

namespace zav {

// A string block: its first page, whose first 48 bytes are this header.
struct StrBlok {
  uint64_t NextPage;   // first data page, 0 when none
  uint64_t CurPage;    // page that receives additions
  uint64_t BigList;    // newest oversized area; each links to the one before
  uint64_t PageCount;  // data pages taken since made or cleared
  uint64_t FreeBytes;  // free in the current page (4048 header page, 4088 data page)
  uint64_t First;      // first area handed out (or what StrBlokSetFirst stored)
};
static_assert(sizeof(StrBlok) == 48);

// A pointer list: its first page, whose first 56 bytes are this header. It
// holds 505 pointers; every later page starts with its previous and next
// page and holds 510.
struct PtrList {
  uint64_t PrevPage;   // 0 on the first page
  uint64_t NextPage;
  uint64_t CurPage;    // page that receives pushes
  uint64_t FreeBytes;  // free in the current page (4040 first page, 4080 later)
  uint64_t UsedBytes;  // 8 x pointers held
  uint64_t PageCount;  // pages in the chain
  uint64_t KeepPages;  // pages a reset or a pop may keep linked
};
static_assert(sizeof(PtrList) == 56);

}  // namespace zav

extern "C" {

zav::StrBlok* StrBlokAlloc();
// n zeroed bytes owned by the block, or 0 when a page could not be had.
void* StrBlokAdd(zav::StrBlok* block, uint64_t n);
uint64_t StrBlokFirst(zav::StrBlok* block);
void StrBlokSetFirst(zav::StrBlok* block, uint64_t value);
void StrBlokClear(zav::StrBlok* block);
void StrBlokFree(zav::StrBlok* block);
uint64_t StrBlokNextData(uint64_t p);
int64_t StrBlokPageEnd(uint64_t p);

zav::PtrList* PtrListAlloc();
int64_t PtrListPush(zav::PtrList* list, uint64_t value);
uint64_t PtrListPop(zav::PtrList* list);
uint64_t PtrListCount(zav::PtrList* list);
// Pointer number i, counted from 1 (1 <= i <= count).
uint64_t PtrListAt(zav::PtrList* list, uint64_t i);
void PtrListSetAt(zav::PtrList* list, uint64_t i, uint64_t value);
void PtrListReset(zav::PtrList* list);
void PtrListFree(zav::PtrList* list);
void PtrListSetKeep(zav::PtrList* list, uint64_t n);

}  // extern "C"
