// The heaps above the page allocator: size-class lists, slab shards, the
// S heap, the chunk heap of string buffers with its quarantine and lock
// stripes, and the housekeeping thread.
//
// Blocks come zero-filled and 8-aligned, and no allocation returns 0;
// every free checks the block's magic and guard and refuses, with a
// report, what it cannot have handed out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory/pages.h"
#include "platform/platform.h"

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
// block has four times the room it counted; a run longer than a supertable
// is cut to a supertable's length, and a block that needs more than that
// is refused as a garbage size is. Every payload is zero when it is handed
// out and 8-aligned; no allocation returns 0 (but TryAllocSLargePages).

namespace zav {

// One set of shared size-class lists. Its owner fills ClassCount, KeepLimit
// and the two tables ClassSize and RoomCount; ClassDispense makes PageList
// and FreePageList on its first call. Every use happens under the lock of
// the set's owner.
struct SizeClassSet {
  uint64_t ClassCount;     // classes 0 .. ClassCount-1 are valid
  uint64_t KeepLimit;      // an empty page is kept while fewer pages have room (0: never kept)
  uint64_t* RoomCount;     // per class: pages with room
  const uint64_t* ClassSize;  // per class: block size in bytes
  uint64_t* PageList;      // per class: all class pages, the head page first
  uint64_t* FreePageList;  // per class: pages that got blocks back while not the head page
};
static_assert(sizeof(SizeClassSet) == 48);
static_assert(offsetof(SizeClassSet, RoomCount) == 16 && offsetof(SizeClassSet, ClassSize) == 24 &&
              offsetof(SizeClassSet, PageList) == 32 && offsetof(SizeClassSet, FreePageList) == 40);

// The head of a class page; block k starts at 64 + k x size, for k below
// 4032 / size. Free blocks are chained through their first word, but for
// the page's untouched run: the blocks from 64 up to the one at offset
// Fresh, never handed out, which the chain reaches last (through the block
// at Fresh, whose own first word is not read) and which are handed out
// from Fresh down, one block at a time, as a chain threaded through them
// from the last block down would give them.
struct ClassPage {
  uint64_t FirstFree;   // first free block, 0 when the page is full
  uint64_t Prev;        // neighbours in the class's PageList
  uint64_t Next;
  uint64_t PrevFree;    // neighbours in the class's FreePageList
  uint64_t NextFree;
  uint64_t bIsInsFree;  // kOnFreePageList while on the FreePageList, else 0
  uint64_t Num;         // blocks handed out and not yet returned
  uint32_t Serial;      // creation number (low 32 bits of a process-wide count)
  uint32_t Fresh;       // offset of the untouched run's top block, 0 when it is spent
};
static_assert(sizeof(ClassPage) == 64 && offsetof(ClassPage, Serial) == 56);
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
  kSMagicKept = 0xFFDDEEC7,       // block of a caller's own run, laid out as a class block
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

// A zeroed block of the class, or 0 (a class out of range). Sizes above
// 2000 bytes are page blocks of their own. The caller holds the set's lock.
uint64_t ClassDispense(zav::SizeClassSet* set, uint64_t type);
// Gives back a block of the set and class; an empty page goes back to the
// page allocator once KeepLimit pages of the class have room. A class out
// of range is ignored. The caller holds the set's lock.
void ClassRelease(zav::SizeClassSet* set, uint64_t block, uint64_t type);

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
[[nodiscard]] void* AllocS(int64_t size);
// The first size bytes set to the fill byte (its low 8 bits) when not 0.
[[nodiscard]] void* AllocSFill(int64_t size, uint64_t fill);
[[nodiscard]] void* AllocSFill32(int64_t size, uint32_t pattern);
[[nodiscard]] void* AllocSFill16(int64_t size, uint16_t pattern);
// Always from the S heap's set under SHeapSem (never a slab shard).
[[nodiscard]] void* AllocSLocked(int64_t size);
[[nodiscard]] void* AllocSAux(int64_t size);
// Frees a block of the four allocators above; 0 does nothing. Impossible
// pointers, double frees and foreign magics are reported and refused (0);
// a guard overwrite is reported and the block freed, and the 50th such
// report ends the process (status 1).
int64_t FreeS(void* p);
// FreeS for a block whose one reference the caller holds, so that no other
// thread can be freeing it at the same time: a class block that goes to the
// thread's cache is marked parked with a plain store where FreeS takes a
// compare-and-swap; a second free of it on this thread is seen and refused
// as FreeS refuses it.
int64_t FreeSOwnedBlock(void* p);
// Gives a page block of the S heap room for size bytes without moving it,
// when its page run reaches that far (a run has four times the room its
// block counted, in 4096-byte units, at the start): the total and the
// guard move, and the payload's bytes from the old end up read zero. 1 when
// the block holds size bytes (also when it did already); 0, and nothing
// changed, for a small block, one that does not start a live run, a block
// whose guard is damaged, or a run too short.
[[nodiscard]] int64_t GrowSInPlace(void* p, int64_t size);
// AllocSFill(size, 0) for a block that may grow large in place: a page
// block whose run (four times its request) reaches kLargePageRunFrom has
// its whole run advised large pages before its header and guard are
// written, so every whole 2 MB piece of the run, the one the block's end
// lies in too, is faulted as one large page (a run that holds no whole
// piece is left as it is). Smaller requests are
// AllocSFill's blocks. Advice only: where the host declines it, the block
// is the same. Whoever frees such a block gives the run back to plain pages
// first (platform_advise_large_pages over SPageRunBytes), so the pages it
// leaves serve small blocks as plain ones.
[[nodiscard]] void* AllocSLargePages(int64_t size);
// AllocSLargePages for a caller that reports a shortage itself: null, with
// nothing allocated, where the page allocator cannot give the block (larger
// than one supertable, or no supertable left to hold it: PgMemoryTryAlloc).
[[nodiscard]] void* TryAllocSLargePages(int64_t size);
// The largest request a page block can serve: one supertable's data pages
// less the block's header and guard.
constexpr uint64_t kLargestSBlock = zav::kPgPagesPerTable * zav::kPgPageSize - 24;
constexpr uint64_t kLargePageRunFrom = uint64_t{2} << 20;
// The bytes of the page run that the live page block at payload p starts
// (its total is at most that); 0 for any other pointer, small blocks and
// freed runs among them.
uint64_t SPageRunBytes(const void* p);
// A block straight from PgMemoryAlloc (16 KB aligned) or an S-heap block.
void FreeBlock(void* p);
// FreeBlock of each of the n blocks at blocks, in their order: those of
// AllocSAux that FreeS would give back to the aux set go back under one
// hold of its semaphore; any other goes to FreeBlock on its own.
void FreeSAuxBlocks(void* const* blocks, uint64_t n);
// For a caller that carves blocks in the S heap's layout from runs of its
// own (magic kSMagicKept, total, payload, guard): 1 when the guard of the
// block at payload p is intact; else the guard overwrite is reported and
// counted as a free's would be (the 50th ends the process), and 0.
int64_t SBlockGuardIntact(void* p);
// Takes an S-heap block out of use for good: a page block is chained into
// a retired list, a small block is left as it is. 0.
int64_t DeleteS(void* p);
int64_t DeleteSThreadOn();
int64_t DeleteSThreadOff();
void DeleteSFlushThread();
int64_t DeleteSFlush();
// A page block whose 16-byte header records its size.
[[nodiscard]] void* PgAllocSized(int64_t size);
int64_t PgFreeSized(void* p);
// Gives the sized block held by *var room for size bytes; 1.
int64_t PgReallocSized(void** var, int64_t size, int64_t copy);
// ClassRelease and ClassDispense on a set of the caller's under SHeapSem.
int64_t FreeToList(zav::SizeClassSet* set, uint64_t block, uint64_t type);
uint64_t AllocFromList(zav::SizeClassSet* set, uint64_t type);
int64_t SHeapReleaseAll();
// For a caller that has just given back a large share of its S-heap
// blocks: the emptied pages the S heap's set keeps for new ones, past its
// first 64, go back to the host now rather than stay resident until they
// are taken again. The number of pages given back.
uint64_t SHeapGiveBackEmptied();

// The chunk heap. var is the address of a string variable.
// A new zero-filled chunk of capacity size; its text address is stored into
// the variable (whose old value is not looked at) and returned.
char* AllocCh(uint64_t* var, int64_t size);
// Empties the variable and sends its chunk to the string quarantine, after
// waiting until no other thread holds the text's lock stripe. 0.
int64_t FreeCh(uint64_t* var);
// FreeCh of a variable that no other thread can reach (a local word of the
// caller's): the same steps, but the variable is emptied by a plain read
// and clear instead of an atomic exchange. 0.
int64_t FreeChOwnWord(uint64_t* var);
// When t is the text of a live chunk whose owner is the variable at owner:
// a new chunk for var of the same capacity and bytes, its text address;
// otherwise null, and var is not touched. t may be any value. The caller
// keeps the owner's chunk from being freed meanwhile.
char* CopyOwnedCh(uint64_t* var, uint64_t t, const uint64_t* owner);
// Frees the chunk the word var names when it is a live chunk that var
// owns (its header read only inside an allocated run, so var may hold any
// value); 1 when it freed one, else 0 and var is left as it is.
int64_t FreeOwnedCh(uint64_t* var);
// Gives the variable a chunk of capacity size, keeping the text (a shrunk
// text keeps at most size - 1 characters). 0.
int64_t ReallocCh(uint64_t* var, int64_t size);
char* RenewCh(uint64_t* var, int64_t size);
// Copies size bytes into a chunk's text after checking both addresses and a
// small chunk's capacity. 0 when refused.
int64_t MemCopy_Ch(char* dst, const void* src, uint64_t size, const char* name);
// MemCopy_Ch into the text of a chunk that AllocCh has just made with a
// capacity of at least size: the same refusals and lock, without the look
// at the destination's head (whose capacity check could not stop it).
int64_t MemCopy_ChFresh(char* dst, const void* src, uint64_t size, const char* name);
// Moves the chunk of from to the variable to, which is overwritten, not
// freed; from becomes 0. 0.
int64_t MoveCh(uint64_t* from, uint64_t* to);
// to takes from's chunk and hands its previous chunk to *old (0 when it had
// none). 0.
int64_t MoveChKeepOld(uint64_t* to, uint64_t* from, uint64_t* old);

// Hands the calling thread's cached chunks back: the small chunks it freed
// enter the string quarantine now, and the chunks ready for its next
// allocations return to the class set. AllocCh and FreeCh keep such a cache
// per thread; an ending thread's cache goes back by itself.
void ChThreadCacheFlush();

// Heap start-up and the housekeeping thread.
void HeapOnceInit();
void StartHousekeepingThread();
// Starts the housekeeping thread with its first tick at once: for the
// thread that took over its start when that tick fell due.
void StartHousekeepingThreadDue();
[[noreturn]] void HeapTick();
// Set by a process that has a thread waiting anyway: called at the heap's
// start instead of starting the housekeeping thread, it returns 1 when that
// thread will call StartHousekeepingThreadDue once the first tick falls due
// (HeapTickMs later), 0 when the housekeeping thread is to start now.
extern int64_t (*volatile HousekeepingDeferHook)();
constexpr uint64_t HeapTickMs = 500;
// Releases one level of the S-heap, chunk and spare semaphores that the
// calling thread holds, and hands its cached chunks back (the fault
// handler's path for a thread it drops).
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

// Slots of routines that the layers above install (the executive and the
// driver; see docs/ARCHITECTURE.md); empty slots answer as shown.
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
uint64_t StrQuarLargeTake(uint64_t pages, uint64_t* used);
void StrQuarSmallRelease(uint64_t now);
uint64_t StrQuarInit();
uint64_t StrQuarNowMs();
uint64_t StrQuarFootprint(uint64_t chunk);

// Script code runs on one thread until a second thread takes an engine
// context (the mark never clears). Until then no other thread can be
// reading what a thread frees, and the quarantines may give memory back
// before its age once they pass their byte caps.
void HeapNoteSecondThread();
extern uint32_t HeapSecondThreadMark;  // 0 until then, 1 after; HeapNoteSecondThread writes it
inline int64_t HeapSecondThreadSeen() { return __atomic_load_n(&HeapSecondThreadMark, __ATOMIC_ACQUIRE); }
// Sets the mark as given, for tests of both rules in one process.
void HeapSecondThreadSetForTest(int64_t seen);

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

