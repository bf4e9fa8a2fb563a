// The arena engine's own interfaces: the process-wide state, the
// primitives under every arena operation, window mapping, the steps of
// create, open and close, the pin table, the class's calling convention,
// the journal, the counted file calls and the checkpoint clock.
#pragma once

#include <cstdint>

#include "persist/persist.h"

namespace zav {

// ---- Process-wide state --------------------------------------------------------------------

struct ArenaRecordPool {
  ArenaRecord records[kArenaRecordSlots];
  uint64_t inUse[kArenaRecordSlots];  // entry 0 is never used
};

struct ArenaCatalogState {
  char ArenaCatalogPath[kArenaPathBytes];  // empty while no catalog is loaded
  uint64_t count;                          // 0 to 1024
  ArenaCatalogEntry entries[kArenaCatalogEntries];
};

struct ArenaPinState {
  ArenaPinEntry ArenaPinTable[kArenaPinEntries];
  uint64_t ArenaPinLock;  // a leaf lock: nothing else is taken under it
};

// Everything the arena engine keeps for the process. The words are plain
// 64-bit words read and written whole; the pool's claim is atomic.
struct ArenaProcessState {
  ArenaRecordPool pool;
  ArenaRecord* ArenaRegistry[kArenaMaxId + 1];       // by arena id; slot 0 stays empty
  ArenaInstance* ArenaObjectTable[kArenaMaxId + 1];  // the object that bound each id last
  uint64_t ArenaOpenErrorCode;
  uint64_t ArenaResolveReason;
  uint64_t ArenaPinErrorCode;
  uint64_t mappingCounter;              // raised by 1 for every mapping (ArenaRecord::instance)
  uint64_t protectionSwitch;            // 1 once EnableArenaProtection ran
  uint64_t classSetUp;                  // 1 once ArenaClassSetup ran
  uint64_t allocCh;                     // the executive's alloc_ch entry, 0 before set-up
  ArenaFaultHooksSetter setFaultHooks;  // handed over by ArenaEngineInstall
  uint64_t killAt;                      // the kill-point switch: N, 0 = off
  uint64_t fileCalls;                   // file-changing calls since the switch was armed
  ArenaCatalogState catalog;
  ArenaPinState pins;
};
extern ArenaProcessState g_Arena;

// ---- Primitives (arena/primitives.cpp) -----------------------------------------------------

// A free record of the pool with its claim values, or 0 when 63 are in use.
ArenaRecord* ArenaSlotClaim();
void ArenaSlotRelease(ArenaRecord* record);
// Spin locks: exchange with 1 until the old value is 0, yielding between
// tries; release by exchange with 0. Not reentrant.
void ArenaSpinAcquire(uint64_t* word);
void ArenaSpinRelease(uint64_t* word);
inline void ArenaLock(ArenaRecord* r) { ArenaSpinAcquire(&r->lock); }
inline void ArenaUnlock(ArenaRecord* r) { ArenaSpinRelease(&r->lock); }

// Word-wise copy and fill of byte count / 8 words; a tail of 1-7 bytes is left.
void ArenaCopyWords(void* destination, const void* source, uint64_t bytes);
void ArenaFillWords(void* destination, uint64_t bytes, uint64_t value);
void BitSet(uint8_t* bitmap, uint64_t bit);
void BitClear(uint8_t* bitmap, uint64_t bit);
uint64_t BitTest(const uint8_t* bitmap, uint64_t bit);

constexpr uint64_t kWordHashSeed = 0x14650FB0739D0383;  // the arena's seed, not FNV-1a's basis
constexpr uint64_t kWordHashPrime = 1099511628211;      // the 64-bit FNV prime
uint64_t WordHash(const void* address, uint64_t bytes);
uint64_t HeaderChecksum(const ArenaHeader* header);

// Page descriptors (kinds 2-5 carry a count in bits 32-63 of word 0).
enum : uint64_t {
  kPageCleared = 0,
  kPageSmallRun = 1,
  kPageLargeFirst = 2,
  kPageLargeMore = 3,
  kPageFreeFirst = 4,
  kPageFreeLast = 5,
};
inline uint64_t PageOffset(uint64_t page) { return page * kArenaPageBytes; }
void PageDescSet(PageDescriptor* d, uint64_t kind, uint64_t count);
uint64_t PageDescCount(const PageDescriptor* d);
uint64_t PageDescKind(const PageDescriptor* d);

// The header (offset 0) and the page descriptors; the write forms note the
// write for tracking first while the arena is journaled. 0 when the offset
// cannot be mapped.
ArenaHeader* HeaderForRead(ArenaRecord* record);
ArenaHeader* HeaderForWrite(ArenaRecord* record);
PageDescriptor* PageDescForRead(ArenaRecord* record, uint64_t page);
PageDescriptor* PageDescForWrite(ArenaRecord* record, uint64_t page);

uint64_t EnableArenaProtection();
void ProtectArena(ArenaRecord* record);
// 0 when the host dropped the range's contents and backing store, else -1.
int64_t ReleaseBacking(uint64_t address, uint64_t length);

// ---- Windows (arena/windows.cpp) -----------------------------------------------------------

uint64_t ArenaOffsetAddr(ArenaRecord* record, uint64_t offset);
uint64_t MapWindow(ArenaRecord* record, uint64_t window);
int64_t SpanOfWindow(ArenaRecord* record, uint64_t window);
uint64_t HeaderWindowBase(ArenaRecord* record);
uint64_t ReleaseWindows(ArenaRecord* record);
uint64_t MappedWindowCount(ArenaRecord* record);
// Bytes of each window table: windowCount words rounded up to 4096.
uint64_t ArenaWindowTableBytes(uint64_t windowCount);

// ---- Mapping steps (arena/arena_file.cpp) --------------------------------------------------

ArenaRecord* ArenaMap(int fd, uint64_t size, uint64_t flags, uint64_t windowBudget);
void ArenaMapSetup(ArenaRecord* record, uint64_t flags);
void ArenaUnmap(ArenaRecord* record);
void ArenaReadCrashMarker(ArenaRecord* record);
void NoteArenaWriteIfTracked(ArenaRecord* record, uint64_t offset, uint64_t length);
// "<first 250 characters of path>.crash" into out (at least 257 bytes).
void ArenaCrashMarkerName(const char* path, char* out);

// ---- Registry (arena/pointers.cpp) ---------------------------------------------------------

ArenaRecord* ArenaRegistryAdd(ArenaRecord* record);
void ArenaRegistryRemove(ArenaRecord* record);

// ---- Pins (arena/pins.cpp) -----------------------------------------------------------------

void ArenaRestorePins(ArenaRecord* record);
void ArenaForgetPins(uint64_t arenaId);
uint64_t ArenaWindowHasPin(ArenaRecord* record, uint64_t window);
uint64_t ArenaRangeAddress(ArenaRecord* record, uint64_t offset, uint64_t length);
int64_t ArenaLockPages(uint64_t address, uint64_t length);
int64_t ArenaUnlockPages(uint64_t address, uint64_t length);
void ArenaPinLockAcquire();
void ArenaPinLockRelease();

// ---- The class's calling convention (arena/arena_class.cpp) --------------------------------
//
// A method is called with the argument block (word 2 the script object,
// from word 4 one pointer per declared parameter), a word it does not use
// and the calling thread's context; it leaves its result in the context's
// result word and returns it.
typedef uint64_t (*ArenaMethod)(uint64_t* block, uint64_t unused, ThreadContext* tc);

constexpr uint64_t kArenaBlockObject = 2;     // word of the script object in an argument block
constexpr uint64_t kArenaBlockParams = 4;     // word of the first parameter pointer
constexpr uint64_t kArenaObjectInstance = 2;  // word of the native instance in an object

ArenaInstance* ArenaInstanceOf(const uint64_t* block);
ArenaRecord* ArenaRecordOf(const uint64_t* block);
int64_t ArenaIntParam(const uint64_t* block, uint64_t index);
// The text of the string variable of parameter index; null for a variable
// without text.
const char* ArenaStringParam(const uint64_t* block, uint64_t index);
// The string variable {length, text} of parameter index.
uint64_t* ArenaStringVarParam(const uint64_t* block, uint64_t index);
inline uint64_t ArenaReturn(ThreadContext* tc, uint64_t value) {
  if (tc != nullptr) tc->Result = value;
  return value;
}

void ArenaClassSetup();
void ArenaBindObject(const uint64_t* block, ArenaInstance* instance);
void ArenaUnbindObject(ArenaInstance* instance);
int64_t ArenaHookSlot(uint64_t object, const char* name);

extern "C" {
// The constructor entry: a fresh unbound instance (one allocator page).
ZAV_ENTRY uint64_t ArenaConstruct();
// The native destructor entry: called with the object's instance.
ZAV_ENTRY uint64_t ArenaDestruct(uint64_t instance);
}

// The 63 methods in registration order: name, signature as registered.
#define ZAV_ARENA_METHODS(X)                                           \
  X(GetVersion, "int GetVersion")                                      \
  X(OpenError, "int OpenError")                                        \
  X(LastResolveError, "int LastResolveError")                          \
  X(Create, "int Create string ptr int ptr int ptr int ptr")           \
  X(Open, "int Open string ptr")                                       \
  X(CreateInCatalog, "int CreateInCatalog string ptr int ptr int ptr") \
  X(Mount, "int Mount int ptr int ptr")                                \
  X(Close, "int Close")                                                \
  X(CatalogLoad, "int CatalogLoad string ptr")                         \
  X(Id, "int Id")                                                      \
  X(IsMounted, "int IsMounted int ptr")                                \
  X(Uuid, "int Uuid string ptr")                                       \
  X(Alloc, "int Alloc int ptr")                                        \
  X(New, "int New string ptr int ptr")                                 \
  X(Free, "int Free int ptr")                                          \
  X(StrDup, "int StrDup string ptr")                                   \
  X(Allocs, "int Allocs")                                              \
  X(Top, "int Top")                                                    \
  X(Root, "int Root")                                                  \
  X(SetRoot, "int SetRoot int ptr")                                    \
  X(Addr, "int Addr int ptr")                                          \
  X(PtrOf, "int PtrOf int ptr")                                        \
  X(GetIdOf, "int GetIdOf int ptr")                                    \
  X(Str, "int Str int ptr string ptr")                                 \
  X(ReadQ, "int ReadQ int ptr int ptr")                                \
  X(ReadD, "int ReadD int ptr int ptr")                                \
  X(ReadB, "int ReadB int ptr int ptr")                                \
  X(WriteQ, "int WriteQ int ptr int ptr int ptr")                      \
  X(WriteD, "int WriteD int ptr int ptr int ptr")                      \
  X(WriteB, "int WriteB int ptr int ptr int ptr")                      \
  X(ReadBytes, "int ReadBytes int ptr int ptr string ptr")             \
  X(ReadHex, "int ReadHex int ptr int ptr string ptr")                 \
  X(WriteHex, "int WriteHex int ptr string ptr")                       \
  X(CreateTemp, "int CreateTemp int ptr")                              \
  X(Lock, "int Lock int ptr int ptr int ptr")                          \
  X(Unlock, "int Unlock int ptr int ptr")                              \
  X(Persist, "int Persist int ptr int ptr")                            \
  X(Unpersist, "int Unpersist int ptr int ptr")                        \
  X(PinError, "int PinError")                                          \
  X(IsRam, "int IsRam")                                                \
  X(RamLocked, "int RamLocked")                                        \
  X(DiskReadQ, "int DiskReadQ int ptr int ptr")                        \
  X(Sync, "int Sync")                                                  \
  X(Checkpoint, "int Checkpoint")                                      \
  X(Recovered, "int Recovered")                                        \
  X(RequestCheckpoint, "int RequestCheckpoint")                        \
  X(SetAutoCheckpoint, "int SetAutoCheckpoint int ptr")                \
  X(Poll, "int Poll")                                                  \
  X(LastCrash, "int LastCrash")                                        \
  X(SetKeep, "int SetKeep int ptr")                                    \
  X(CkSeq, "int CkSeq")                                                \
  X(SnapshotExport, "int SnapshotExport int ptr string ptr")           \
  X(Scrub, "int Scrub")                                                \
  X(Quiesce, "int Quiesce")                                            \
  X(ThreadDetach, "int ThreadDetach")                                  \
  X(FlushCaches, "int FlushCaches")                                    \
  X(NextStamp, "int NextStamp")                                        \
  X(SetStampField, "int SetStampField int ptr")                        \
  X(GetCounterOf, "int GetCounterOf int ptr")                          \
  X(ResolveChecked, "int ResolveChecked int ptr int ptr")              \
  X(IsStale, "int IsStale")                                            \
  X(NewStamped, "int NewStamped int ptr")                              \
  X(LastStamp, "int LastStamp")

constexpr uint64_t kArenaMethodCount = 63;

extern "C" {
#define ZAV_ARENA_DECLARE_METHOD(name, signature) \
  ZAV_ENTRY uint64_t Arena_##name(uint64_t* block, uint64_t unused, ThreadContext* tc);
ZAV_ARENA_METHODS(ZAV_ARENA_DECLARE_METHOD)
#undef ZAV_ARENA_DECLARE_METHOD
}

// ---- Extent layer (arena/extents.cpp) ------------------------------------------------------
//
// Runs of whole pages for the allocator; the caller holds the arena lock.
// A window is 16384 pages: a run of at most that many never crosses a
// window boundary, a longer one starts on one.

constexpr uint64_t kArenaWindowPages = kArenaWindowBytes / kArenaPageBytes;

// True for a page of the heap in use: from dataStart up to, not including, top.
bool ArenaHeapPage(const ArenaHeader* h, uint64_t page);
uint64_t ExtentPlace(uint64_t candidate, uint64_t n);
// The first page of n pages that read as zeros, or 0 when the arena is full.
uint64_t ExtentAlloc(ArenaRecord* record, uint64_t n);
void ExtentPrepare(ArenaRecord* record, uint64_t first, uint64_t n);
void FreeRunMark(ArenaRecord* record, uint64_t f, uint64_t len);
void FreeRunInsert(ArenaRecord* record, uint64_t f);
void FreeRunUnlink(ArenaRecord* record, uint64_t f);
void FreeRunSetLinks(ArenaRecord* record, uint64_t page, uint64_t next, uint64_t prev);
uint64_t FreeRunNext(ArenaRecord* record, uint64_t page);
uint64_t FreeRunPrev(ArenaRecord* record, uint64_t page);
void ReleaseRange(ArenaRecord* record, uint64_t offset, uint64_t length);
void MarkStaleSpace(ArenaHeader* header);

// ---- Allocator (arena/allocator.cpp) -------------------------------------------------------

constexpr uint64_t kArenaSizeClasses = 16;
constexpr uint64_t kArenaSizeIndexEntries = 257;
constexpr uint64_t kArenaSmallLimit = 4096;     // larger requests take whole pages
constexpr uint64_t kArenaFreeMarkOffset = 8;    // bytes 8-15 of a freed small block hold its free mark
struct ArenaSizeClass {
  uint64_t size;
  uint64_t blocksPerRun;
};
extern const ArenaSizeClass SizeClassTable[kArenaSizeClasses];
extern uint8_t SizeClassIndex[kArenaSizeIndexEntries];
int64_t SizeClassOf(uint64_t bytes);
void BuildSizeClassIndex();

// Word 0 of a small run's descriptor.
uint64_t MakeRunDescriptor(uint64_t cls, uint64_t used, uint64_t freeHead, uint64_t carved);
uint64_t RunClass(uint64_t word0);
uint64_t RunUsed(uint64_t word0);
uint64_t RunFreeHead(uint64_t word0);
uint64_t RunCarved(uint64_t word0);

// The caller's offset of a new block, or 0. ArenaAlloc zeroes; the raw form
// leaves a reused block's bytes (the free mark aside).
uint64_t ArenaAllocCore(ArenaRecord* record, uint64_t size, uint32_t tag, uint64_t zero);
uint64_t ArenaAlloc(ArenaRecord* record, uint64_t size);
uint64_t ArenaAllocRaw(ArenaRecord* record, uint64_t size);
uint64_t ArenaAllocTagged(ArenaRecord* record, uint64_t size, uint32_t tag);
// 1 when the block was freed (or held back), 0 when refused.
uint64_t ArenaFree(ArenaRecord* record, uint64_t offset);
uint64_t ArenaFreeMark(uint64_t block);
bool ArenaClaimFree(ArenaRecord* record, uint64_t block);
void ArenaClearFreeMark(ArenaRecord* record, uint64_t block);

// Lock held for all of these.
uint64_t RunAllocBlock(ArenaRecord* record, uint64_t cls);
void RunFreeBlock(ArenaRecord* record, uint64_t block, PageDescriptor* descriptor, uint64_t page);
uint64_t RunFreeOffset(ArenaRecord* record, uint64_t block);
void ClassListPush(ArenaRecord* record, uint64_t cls, uint64_t page);
void ClassListUnlink(ArenaRecord* record, uint64_t cls, uint64_t page);
uint64_t FreeBlockCentral(ArenaRecord* record, uint64_t block);
uint64_t QuarantineBlock(ArenaRecord* record, uint64_t block, const PageDescriptor* d, uint64_t page);
void FreePages(ArenaRecord* record, uint64_t page, uint64_t count);
uint64_t SpanRecord(ArenaRecord* record, uint64_t page, uint64_t pages);
void SpanForget(ArenaRecord* record, uint64_t page);

// ---- Thread caches (arena/thread_caches.cpp) -----------------------------------------------

constexpr uint64_t kArenaCacheDepth = 32;  // blocks held per size class

// One thread's cache for one arena, in its own anonymous mapping. The fields
// up to the slots are the cache proper; guard and instance are the process's
// bookkeeping of who may touch it.
struct ThreadCache {
  uint64_t inUse;  // 1 while a thread owns it
  ThreadCache* next;
  uint64_t count[kArenaSizeClasses];
  uint64_t slot[kArenaSizeClasses][kArenaCacheDepth];  // block offsets, bit 0: may hold old bytes
  uint64_t guard;                                      // spin lock: the owner's push and pop, a drain
  uint64_t instance;                                   // the mapping it serves; 0 once its arena closed
};
static_assert(offsetof(ThreadCache, count) == 16 && offsetof(ThreadCache, slot) == 144);
static_assert(offsetof(ThreadCache, guard) == 4240 && sizeof(ThreadCache) == 4256);

ThreadCache* ThreadCacheFor(ArenaRecord* record);
uint64_t CacheRefill(ArenaRecord* record, ThreadCache* cache, uint64_t cls);
void CacheOverflow(ArenaRecord* record, ThreadCache* cache, uint64_t cls, uint64_t block);
void DrainCache(ArenaRecord* record, ThreadCache* cache);
// A block of the class from the calling thread's cache (bit 0 set when it
// may hold old bytes), or 0; and the push of a validated freed block.
uint64_t CacheAllocBlock(ArenaRecord* record, uint64_t cls);
void CacheFreeBlock(ArenaRecord* record, uint64_t cls, uint64_t block);
void FlushArenaCaches(ArenaRecord* record);
// Close: every cache drained and handed to the process's list of free caches.
void RetireArenaCaches(ArenaRecord* record);
void DetachThreadCaches();
uint64_t CachedBlockCount(ArenaRecord* record);

// ---- Allocation methods, stamps and objects ------------------------------------------------

uint64_t ArenaStrDup(ArenaRecord* record, const uint64_t* string);
uint64_t ArenaNextStamp(ArenaRecord* record);
void ArenaSetStampField(ArenaRecord* record, int64_t field);
uint64_t ArenaStampedAlloc(ArenaRecord* record, uint64_t size, uint64_t* stampOut);
uint64_t ArenaStampAt(ArenaRecord* record, uint64_t offset);
uint64_t ArenaLastStampWord();
ArenaInstance* ArenaInstanceOfPtr(ArenaPtr p);
uint64_t ArenaCallHook(ThreadContext* tc, ArenaInstance* instance, int64_t slot, ArenaPtr p);
uint64_t ArenaObjectId(ThreadContext* tc, ArenaPtr p);
uint64_t ArenaObjectCounter(ThreadContext* tc, ArenaPtr p);
ArenaPtr ArenaNewObject(ThreadContext* tc, ArenaInstance* instance, uint64_t* name, uint64_t size);

// ---- Write tracking (arena/tracking.cpp) ---------------------------------------------------

// To be called before the engine writes length bytes at the offset of a
// journaled arena: in journal mode the pre-images of the pages are durable
// in the journal when it returns (or journalFailed is set); in RAM mode
// the pages are marked dirty.
void NoteArenaWrite(ArenaRecord* record, uint64_t offset, uint64_t length);
// The fault signal's first handler: 1 when the fault was a write to a
// protected arena page that is now writable, so the access may run again.
int64_t ArenaFaultHook(int64_t signal_number, void* info, void* context);
void TrackLock(ArenaRecord* record);
void TrackUnlock(ArenaRecord* record);
uint64_t UnprotectPages(ArenaRecord* record, uint64_t first, uint64_t last);
// trackLock held.
uint64_t JournalPreImages(ArenaRecord* record, uint64_t first, uint64_t last);
void TrackPagesJournaled(ArenaRecord* record, uint64_t first, uint64_t last);

// ---- The journal and checkpoints (arena/journal.cpp) ---------------------------------------
//
// A journal file: the 64-byte header, zeros to byte 4096, then page record
// k at 4096 + k * 65600: a 64-byte record header and the page's 65536 bytes.

constexpr uint64_t kArenaJournalMagic = 0x4C4E4A414556415A;  // "ZAVEAJNL"
constexpr uint64_t kArenaJournalFirstRecord = 4096;
constexpr uint64_t kArenaJournalRecordBytes = 64 + kArenaPageBytes;

struct ArenaJournalHeader {
  uint64_t magic;     // "ZAVEAJNL"
  uint64_t sequence;  // the checkpoint sequence the journal belongs to
  uint64_t pageSize;  // 65536
  uint64_t reserved[5];
};
static_assert(sizeof(ArenaJournalHeader) == 64);

struct ArenaJournalRecord {
  uint64_t magic;      // "ZAVEAJNL"
  uint64_t sequence;   // journalSeq when written
  uint64_t page;       // the page whose pre-image follows
  uint64_t checksum;   // WordHash of the image
  uint64_t index;      // k
  uint64_t imageSize;  // 65536
  uint64_t reserved[2];
};
static_assert(sizeof(ArenaJournalRecord) == 64 && offsetof(ArenaJournalRecord, index) == 32);

// 1 success, 0 failure.
int64_t ArenaCheckpoint(ArenaRecord* record);
int64_t RamCheckpoint(ArenaRecord* record);
int64_t PrepareNextJournal(ArenaRecord* record);
int64_t SealCheckpoint(ArenaRecord* record);
int64_t SwitchJournal(ArenaRecord* record);
void ReleaseDeferredPages(ArenaRecord* record);
void UpdatePageChecksums(ArenaRecord* record, ArenaHeader* h);
uint64_t PageInUse(ArenaRecord* record, uint64_t page);
// The descriptor of the new journal of the sequence, header synced, or -1.
int64_t CreateJournal(ArenaRecord* record, uint64_t sequence);
int64_t ResetJournal(ArenaRecord* record, uint64_t sequence);
int64_t AppendPageRecord(ArenaRecord* record, uint64_t page, const void* image);
ArenaJournalRecord ArenaJournalRecordFor(ArenaRecord* record, uint64_t page, const void* image);
bool ArenaWriteJournalRecord(ArenaRecord* record, const ArenaJournalRecord& header, const void* image);
// "<first 230 bytes of path>.<sequence>.jnl" into out (256 bytes).
void JournalName(const char* path, uint64_t sequence, char* out);
void SyncParentDir(const char* path);
// One line on standard error: "arena: <path> refused: <reason>".
void ArenaReportRefusal(const char* path, const char* reason);
// The journal of a journaled arena at create (opening 0) or open (1, with
// recovery); 1 or 0. On 0, *refusal (when given) names the step that failed.
int64_t JournalSetup(ArenaRecord* record, uint64_t opening, const char** refusal = nullptr);
// Records applied (into the arena, or to target + page * 65536), 0 for an
// unacceptable journal, -1 without a buffer, -2 for a journal with a record
// that fails before one that passes, -3 for a journal whose header page is
// another arena's (nothing is applied for -2 and -3).
int64_t ReplayJournal(ArenaRecord* record, int journal, uint64_t sequence, uint64_t pages, uint64_t target);

// The file-changing calls of the engine's durability, each counted by the
// kill-point switch (ZAV_ARENA_KILL_AT) before it runs.
void ArenaKillPointsArm();
int64_t EnvArenaKillAt();
int64_t ArenaFilePwrite(int fd, const void* buffer, uint64_t count, uint64_t offset);
int ArenaFileFsync(int fd);
int ArenaFileFdatasync(int fd);
int ArenaFileTruncate(int fd, uint64_t length);
int ArenaFileUnlink(const char* path);
// open with O_CREAT (and the given flags), mode 0644, close-on-exec.
int ArenaFileOpenCreate(const char* path, int32_t flags);
int ArenaFileMsync(uint64_t address, uint64_t length);

// ---- Poll, Sync, RAM mode, keep, snapshots (arena/durability.cpp) --------------------------

// The clock of automatic checkpoints, milliseconds; tests put a fake in.
extern int64_t (*ArenaClock)();
int64_t MonotonicMillis();
void SetCheckpointInterval(ArenaRecord* record, uint64_t ms);
void RequestCheckpointOf(ArenaRecord* record);
int64_t PollCheckpoints();
// 0 on success, nonzero on failure, -1 without an open file.
int64_t SyncArena(ArenaRecord* record);
int64_t ArenaEnterRamMode(ArenaRecord* record);
void ArenaSetKeep(ArenaRecord* record, uint64_t keep);
int64_t ArenaSnapshotExport(ArenaRecord* record, uint64_t sequence, const char* path);
uint64_t ArenaScrub(ArenaRecord* record);

}  // namespace zav
