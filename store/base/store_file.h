// The store file TUlmarLL: one store in one file of 4096-byte pages behind
// its header area. This header holds the on-disk records of the header area
// (pinned byte for byte), the process-wide encryption setting and the store
// file object with its create, open, close and flush.
//
// Page 0 of a plain store:           Page 0 of an encrypted store:
//   0    StoreFileHeader (144)         0     AES-256-CBC of L plain bytes:
//   144  root entries, 68 each               page key (32), StoreFileHeader,
//   ...  zeros to the page end               root entries, random bytes
//                                      4048  StoreKeyBlock (newer scheme, L = 4048)
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/base/gates.h"
#include "store/base/ulmar.h"

namespace zav {

constexpr uint64_t kStorePageBytes = 4096;
constexpr uint64_t kStoreHeaderRecordBytes = 144;
constexpr uint64_t kStoreRootEntryBytes = 68;
constexpr uint64_t kStorePrefixBytes = 32;        // the page key in front of a sealed header
constexpr uint64_t kStoreKeyBlockOffset = 4048;   // where the key block starts in page 0
constexpr uint64_t kStoreCacheLimitDefault = 268435456;  // 256 MiB per store object
// The page buffers a writing transaction keeps in the cache each time its
// kept pages have all been written out: the most recently used ones, the
// rest given back (16 MiB).
constexpr uint64_t kCacheResidentAfterWrite = 1024;
// The most page buffers a store keeps given back for its next loads.
constexpr uint64_t kCacheSpareBuffers = 8192;
// The page buffers a store holds at first before a load takes the buffer
// of a clean page at the end of the use order instead of a new one (2 MiB): the
// file holds such a page, and reading it again costs a read from the
// host's own file cache. Dirty and sealed pages are passed over; past them
// the cache grows to its limit as before.
constexpr uint64_t kCacheResidentPages = 512;
// Buffers are taken in rounds of this many. The bound grows by
// kCacheResidentStep buffers after two rounds in a row in each of which
// more than three in four went to pages the bound itself took away so
// lately that a bound of at most kCacheResidentMost buffers (12 MiB)
// would have kept them. A working set that walks come back to again and
// again, larger than the bound but within that, so comes to fit in memory
// a step at a time; one larger than that leaves the bound as it is, as do
// loads spread at random over a set far larger than the bound, which come
// back to a page taken long before as often as to one taken lately, and a
// set walked only twice, which fills no two such rounds in a row: a larger
// bound would spare few of their reads.
// The bound grows no further than kCacheResidentCap buffers (8 MiB): under
// the use order below, a bound smaller than such a set still keeps most of
// it, and only the rest of it is read again.
constexpr uint64_t kCacheTakeRound = 1024;
constexpr uint64_t kCacheResidentStep = 256;
constexpr uint64_t kCacheResidentMost = 3072;
constexpr uint64_t kCacheResidentCap = 2048;
// Slots of the table that remembers pages whose buffers the bound took:
// twice the most, so that most pages taken within it are still found.
constexpr uint64_t kCacheTakenSlots = 8192;
// A page whose buffer the bound took (0 in a free slot) and the count of
// takes when it was taken.
struct CacheTakenPage {
  uint32_t Page;
  uint32_t Take;
};
// The use order past the bound resists a walk that passes once over many
// pages. A load of a page the bound took at most kCacheHotTakes takes
// before goes to the hot part of the use list, at its front; every other
// load goes to the front of the cold part behind it, and a hit moves an
// entry to the front of its own part. Buffers are taken from the cold
// part's end first. The hot part holds at most nine in ten of the bound's
// buffers (and never more than kCacheHotMost entries); when it is full, a
// page that would go there goes cold instead, unless the hot part's least
// recently used entry has gone unused for kCacheHotStaleBounds times the
// bound's loads: that one then goes to the cold part's end, the next to
// give its buffer, and the new page takes its place.
constexpr uint64_t kCacheHotTakes = 4096;
constexpr uint64_t kCacheHotStaleBounds = 8;
constexpr uint64_t kCacheHotSlots = 4096;
constexpr uint64_t kCacheHotMost = kCacheHotSlots / 2;
// An entry of the hot part (null in a free slot) and this store's count of
// loads when it was last used.
struct CacheHotEntry {
  PageCacheEntry* Entry;
  uint64_t LastUse;
};

// Local time as the platform reports it.
struct __attribute__((packed)) StoreTime {
  uint32_t Year;    // years since 1900
  uint8_t Month;    // counted from 0
  uint8_t Day;      // 1 to 31
  uint8_t Hour;
  uint8_t Minute;
  uint8_t Second;
  uint8_t Zero;
};
static_assert(sizeof(StoreTime) == 10);

// The record a begun exchange of two gates leaves in the header.
struct __attribute__((packed)) GateExchangeRecord {
  uint64_t GateA;
  uint64_t AdrA;
  uint64_t GateB;
  uint64_t AdrB;
  int32_t bStart;  // 1 while an exchange is in progress
  uint64_t op;
};
static_assert(sizeof(GateExchangeRecord) == 44);

// The 144-byte header record, little-endian.
struct __attribute__((packed)) StoreFileHeader {
  char Magic[5];           // "ULMAR", no terminator: the only field the open checks
  uint8_t Zero5[3];
  uint16_t Reserved8;
  uint16_t Version;        // 7
  StoreTime Created;
  StoreTime LastOpened;    // start of the last read-write open, written at its close
  uint16_t PageSize;       // 4096
  uint16_t Word34;         // 4
  uint64_t HeaderSize;     // 144 + 68 x root entries (no prefix)
  uint64_t Reserved44;
  uint64_t DbSize;         // the file's length as the store sees it
  uint64_t FreeChainHead;
  uint64_t GateMono;       // file offset of the gate table region, 0 = none yet
  uint64_t LastGatePage;
  uint64_t Reserved84;
  uint64_t FreeGatePageHead;
  GateExchangeRecord Exchange;
};
static_assert(sizeof(StoreFileHeader) == 144);
static_assert(offsetof(StoreFileHeader, Reserved8) == 8);
static_assert(offsetof(StoreFileHeader, Version) == 10);
static_assert(offsetof(StoreFileHeader, Created) == 12);
static_assert(offsetof(StoreFileHeader, LastOpened) == 22);
static_assert(offsetof(StoreFileHeader, PageSize) == 32);
static_assert(offsetof(StoreFileHeader, Word34) == 34);
static_assert(offsetof(StoreFileHeader, HeaderSize) == 36);
static_assert(offsetof(StoreFileHeader, Reserved44) == 44);
static_assert(offsetof(StoreFileHeader, DbSize) == 52);
static_assert(offsetof(StoreFileHeader, FreeChainHead) == 60);
static_assert(offsetof(StoreFileHeader, GateMono) == 68);
static_assert(offsetof(StoreFileHeader, LastGatePage) == 76);
static_assert(offsetof(StoreFileHeader, Reserved84) == 84);
static_assert(offsetof(StoreFileHeader, FreeGatePageHead) == 92);
static_assert(offsetof(StoreFileHeader, Exchange) == 100);
static_assert(offsetof(StoreFileHeader, Exchange) + offsetof(GateExchangeRecord, bStart) == 132);
static_assert(offsetof(StoreFileHeader, Exchange) + offsetof(GateExchangeRecord, op) == 136);

// The key-derivation block of the newer key scheme, in the clear at the
// end of page 0.
struct __attribute__((packed)) StoreKeyBlock {
  char Tag[16];      // "ULMAR_ARGON2_V1" and a zero byte
  uint8_t Salt[32];
};
static_assert(sizeof(StoreKeyBlock) == 48);
static_assert(kStoreKeyBlockOffset + sizeof(StoreKeyBlock) == kStorePageBytes);
extern const char kStoreKeyTag[16];

}  // namespace zav

extern "C" {
// The process-wide encryption setting, taken over by every create and open.
extern int64_t UlmarEncEnabled;           // 1: store encryption is on
extern uint8_t UlmarEncKey[32];           // SHA-256 of the passphrase
extern int64_t UlmarEncPassphraseLen;     // bytes kept, at most 256
extern uint8_t UlmarEncPassphrase[256];   // the passphrase's first bytes
extern int64_t UlmarEnc2;                 // 1: the command line carried -enc2
}

namespace zav {

// The key derivation of the newer scheme: Argon2id (3 passes, 64 MiB,
// 1 thread) of the passphrase and salt into 32 bytes; 1 when derived, 0
// otherwise (also when the library offers no "ARGON2ID").
int64_t UlmarArgon2Key(const uint8_t* passphrase, uint64_t passphraseLength, const uint8_t* salt,
                       uint64_t saltLength, uint8_t* out);
// The derivation the store calls: UlmarArgon2Key unless a test has put a
// stand-in of the same form here.
extern int64_t (*g_UlmarKeyDerivation)(const uint8_t*, uint64_t, const uint8_t*, uint64_t,
                                       uint8_t*);

// Called before every call that changes the store file (page and gate
// writes, the cut of its length); null in normal runs. Tests stop a
// process here to see what a crash at that point leaves on disk.
extern void (*g_UlmarBeforeFileChange)();
// Called after every data sync of a store file has succeeded; null in
// normal runs. Tests count the syncs a commit makes with it.
extern void (*g_UlmarAfterSync)();
// The data sync of a store file (fdatasync); tests put a failing one in
// its place.
extern int (*g_UlmarDataSync)(int fd);

// The store file object.
class TUlmarLL : public TUlmar {
 public:
  TUlmarLL();
  ~TUlmarLL() override;

  int64_t Close() override;
  int64_t GetPageTail(uint64_t* out) override;
  int64_t Open(const char* path) override;
  int64_t Create(const char* path) override;
  // Removes the file when the create of this open made it (a store that
  // failed to come about holds nothing, and a later open would refuse
  // it); a file that was there before stays. Called while it is open.
  void RemoveCreatedFile();
  // Gives a file that this object's create made without a name (with
  // NameWhenWhole set) the create's path, once the caller's make is whole:
  // its data synced first, then the name, then the folder. 5; 33 when
  // another make gave the path a file meanwhile (it stays theirs); 25.
  int64_t NameCreatedFile();
  int64_t WriteRoots(uint8_t* entry, uint64_t index) override;
  // Makes the file's data durable: 5, or 25 when a write or the sync
  // failed, which is also printed, logged and left as the last status; the
  // caller must then not take what it wrote as durable. A read-only store
  // does nothing (5).
  int64_t Flush() override;
  // Flush in its two halves, for a caller that writes under a lock and
  // syncs after it: FlushWrite writes the kept pages, FlushSync makes what
  // was written durable. Each answers as Flush does.
  int64_t FlushWrite();
  int64_t FlushSync();

  int64_t IsPageEncrypted(uint64_t page, int64_t* flag) override;

  void* ReadCPage(uint64_t page, void* keyContext) override;
  int64_t WriteCPage(uint64_t page, void* keyContext, int64_t flags) override;
  int64_t WriteCPageSpan(uint64_t page, void* keyContext, int64_t flags, uint64_t from,
                         uint64_t length) override;

  uint64_t AllocPage() override;
  // Gives a page back: with compact 1 the number becomes a free gate and
  // the file's last page moves into its place, else it joins the free
  // chain. A status.
  int64_t FreePage(uint64_t page, int64_t compact) override;
  // Removes a released page's cache entry (one with attachments stays,
  // without buffers); a status.
  int64_t DropCachedPage(uint64_t page);
  // Swaps the file offsets of two page numbers under the header's
  // exchange record; op 3 leaves the record at op 4 for its caller.
  int64_t ExchangePages(uint64_t pageA, uint64_t pageB, int64_t op) override;
  // The gate page of index g from memory to its place in the file, tagged
  // with a fresh CRC; a status.
  int64_t WriteGatePage(uint64_t g);
  // The cell of gate page g, or the table's header, into the file.
  int64_t WriteGateAddress(uint64_t g);
  int64_t WriteGateTableHeader();
  // Zeroes the cached copy of a page handed out again and drops its key.
  int64_t ResetReusedPage(uint64_t page);
  // Writes through what is kept for a commit of the given pages and of the
  // gate pages that map them, leaving every other kept page kept, but not
  // of the page `except` (0: none), whose newer image its caller writes
  // through next: so a write that names those pages may follow them to
  // the file without the rest of the transaction. A status.
  int64_t WriteKeptPagesOf(const uint64_t* pages, uint64_t count, uint64_t except);

  // Starts the replacement of an object's first page: a new version under
  // a fresh page number, recorded in the header (op 2), its handle marked;
  // 0 when the old page cannot be read or the new version not be made.
  int64_t BeginReplace(StoreHandle* handle, StoreHandle** replacement) override;
  // Closes a handle; the marked handle of a replacement first exchanges
  // the new version into the object's page number and releases the old.
  int64_t CloseHandle(StoreHandle* handle) override;
  // Settles the header's exchange record at a read-write open: completes
  // the interrupted exchange or replacement, or abandons a record that
  // cannot be trusted. 5 when settled, else the failing step's status with
  // the record still set.
  int64_t RepairGateExchange();

  int64_t AttachValue(StorePointer* pointer, uint64_t key, uint64_t value) override;
  int64_t GetAttachedValue(StorePointer* pointer, uint64_t key, uint64_t* value) override;
  int64_t DetachValue(StorePointer* pointer, uint64_t key) override;
  int64_t DetachAnyValue(StorePointer* pointer) override;
  // The same at a position given by page number and offset; the first
  // three take the store semaphore. A key of -1 detaches any key.
  int64_t AttachAt(uint64_t page, uint64_t offset, int64_t key, int64_t value);
  int64_t GetAttachedAt(uint64_t page, uint64_t offset, int64_t key, int64_t* value);
  int64_t DetachAt(uint64_t page, uint64_t offset, int64_t key);
  int64_t DetachAtHeld(uint64_t page, uint64_t offset, int64_t key);

  // Loads the gate table on first need; a status.
  int64_t ReadGateMono();
  // The cell of gate page g with its gate page in memory, or null with
  // the status in UlmarLastStatus.
  GateCell* ReadGatePage(uint64_t g);

  // The header record inside the in-memory header area (null when none).
  StoreFileHeader* Header() const;
  // Rewrites page 0 from the in-memory header area; a status. Ordered
  // (after every page kept for a commit) unless `kept` is 1: then, inside a
  // transaction's work, the header is kept with the commit's pages, for a
  // change that a reopen reading an older header still finds whole (the
  // store's end moved over pages the file already holds).
  int64_t WriteHeaderPage(uint64_t pages, int64_t kept = 0);

  // ---- State ---------------------------------------------------------------
  int64_t FileHandle = 0;            // 0 before the first open and after close, -1 after a failure
  int64_t CreatedFile = 0;           // 1 while the open file is one this object's create made
  int64_t Unnamed = 0;               // 1 while that file has no name yet (it goes with its descriptor)
  // 1: a create that makes a new file leaves it without a name for its
  // caller's NameCreatedFile; 0: the create names it once its own part is
  // written.
  int64_t NameWhenWhole = 0;
  StoreTime OpenTime = {};           // local time the current create or open began
  uint8_t* HeaderBuf = nullptr;      // the in-memory header area
  int32_t HeaderPages = 0;
  // The current end of the store in bytes; it moves past a new page only
  // once the page is written, and is stored and read by the syncs
  // atomically (the finisher's sync holds no semaphore).
  uint64_t CurOff = 0;
  // The end the file's completed syncs made durable, and how many times the
  // file was cut back below it; both under hIoSem.
  uint64_t DurableEnd = 0;
  uint64_t FileCuts = 0;
  void* MmAdrGateMono = nullptr;     // the in-memory gate table
  int32_t GMaxCells = 0;
  void* CacheHead = nullptr;         // most recently used page-cache record
  void* CacheTail = nullptr;
  // The first entry of the use list's cold part (null when that is empty):
  // the entries before it form the hot part, those in the table HotEntries
  // (by a hash of the entry's address), HotCount of them.
  PageCacheEntry* ColdHead = nullptr;
  CacheHotEntry* HotEntries = nullptr;
  uint64_t HotCount = 0;
  uint64_t CacheLoads = 0;           // this store's page loads, for the hot part's ages
  uint64_t CacheBytes = 0;
  uint64_t hIoSem = 0;               // serialises one positioning and its read or write
  uint64_t CacheLimit = kStoreCacheLimitDefault;
  uint8_t* ScratchPage = nullptr;
  void* Deferred = nullptr;          // page images kept for the commit, by file offset (gates.cpp)
  uint8_t bShrink = 0;
  // 1 once the level above refused the store this open read (a transaction
  // log or root page that cannot be read): the close then writes nothing,
  // neither the kept pages nor the header, and the file stays as it was.
  uint8_t bOpenRefused = 0;
  // 1 while the level above still reads what this open found (its log and
  // roots): a page's self number that a load mends is mended in memory
  // only, so that an open refused after it has written nothing. A load
  // after the open mends the file too.
  uint8_t bOpening = 0;

  // Set when a full set of pages kept for a commit has been written out in
  // the middle of the transaction's work; GiveBackWrittenPages clears it.
  uint8_t GiveBackDue = 0;
  // Page buffers given back to the host by GiveBackWrittenPages (they read
  // zero and take no memory until written), taken again by the next loads
  // before the page allocator is asked; released at close.
  uint8_t** SpareBuffers = nullptr;
  uint64_t SpareCount = 0;
  // The resident bound now, and what decides its growth: the pages whose
  // buffers it took (by a hash of the page number), the buffers taken in
  // all and in this round, and how many of this round's went to such pages.
  uint64_t ResidentPages = kCacheResidentPages;
  CacheTakenPage* TakenPages = nullptr;
  uint64_t TakeCount = 0;
  uint64_t TakenInRound = 0;
  uint64_t RetakenInRound = 0;
  uint64_t RetakingRounds = 0;  // rounds in a row that went to such pages

  // Called by the high level between its operations, where no page buffer
  // is in use, when GiveBackDue is set: under the store's semaphore, gives
  // back the buffers of the clean pages past the most recently used
  // kCacheResidentAfterWrite, which are in the file and are read again when
  // next asked (dirty pages stay).
  void GiveBackWrittenPages();
  // The slot of e in the table of the hot part; null when e is cold.
  CacheHotEntry* FindHot(const PageCacheEntry* e) const;

 private:
  // Both page writes: the change lies in the header and the span from
  // `from` (the whole page when the span is the page).
  int64_t WritePageChange(uint64_t page, void* keyContext, int64_t flags, uint64_t from, uint64_t length);
  void TakeEncSetting();
  int64_t OpenFile();
  int64_t CloseFile();
  int64_t WriteCreationHeader();
  int64_t ReadHeaderArea();
  void ReleaseHeaderBuf();
  // Closes the file and releases the lock after a failed create or open.
  void UndoOpen();
  // NameCreatedFile with hSem held.
  int64_t NameFile();
  // Takes the least recently used entry's buffers, never the one being loaded;
  // its page buffer goes to the entry being loaded when that has none.
  int64_t EvictOne(PageCacheEntry* loading);
  // Past the resident bound: gives the entry being loaded the buffer of a
  // clean plain page near the least recently used end; false when none is
  // found there.
  bool TakeCleanBuffer(PageCacheEntry* loading, uint64_t since);
  void MoveToFront(PageCacheEntry* e);
  // Puts e (out of the list or in it) at the front of the cold part.
  void MoveToColdFront(PageCacheEntry* e);
  // A hit: e goes to the front of its own part.
  void Touch(PageCacheEntry* e);
  // A load of e, not in the use list: hot when its page was taken lately
  // (`since` takes before) and the hot part has or makes room, else cold.
  void PlaceLoaded(PageCacheEntry* e, uint64_t since);
  void ForgetHot(CacheHotEntry* slot);
  void Unlink(PageCacheEntry* e);
  // An entry that holds no page and no attachment any more leaves the use
  // list and its gate; a gate page none of whose pages stays loaded goes too.
  void ForgetEmptyEntry(PageCacheEntry* e, GateCell* cell, MemGate* gate);
  // ReadCPage past its answer for a plain cached page: every other case.
  // With `known` the page is loaded from those bytes, which the caller has
  // just written to the file as the page, instead of being read back.
  [[gnu::noinline]] void* ReadCPageFull(uint64_t page, void* keyContext, const uint8_t* known = nullptr);
  int64_t WriteGateBytes(uint64_t at, const void* bytes, uint64_t n);
  // The gate to use for a new page: its gate page index and slot; 0 when
  // none can be had.
  int64_t ChooseGate(uint64_t* g, uint64_t* slot, int64_t* fromFreeGate);
  // Opens a page stored encrypted under a key context; a status.
  int64_t OpenSealedPage(PageCacheEntry* e, void* keyContext);
  // Seals the entry's buffer under the context and writes it; a status.
  int64_t SealedWrite(PageCacheEntry* e, uint64_t adr, void* keyContext, int sync);
  // The compacting release of page n; *toChain is set when the page is
  // to join the free chain instead.
  int64_t FreeCompacting(uint64_t n, int* toChain);
  int64_t FreeToChain(uint64_t n);
};

// A zero-filled store file object from the engine's heap, constructed;
// null when there is no memory.
TUlmarLL* NewStoreFile();
// Destroys the object (closing it first when open) and frees its memory.
void DestroyStoreFile(TUlmarLL* store);
// For tests: a routine a create calls once it has made a new file and
// before it takes the file's lock (null: none).
void CreateMadeHookForTest(void (*hook)(const char* path));

}  // namespace zav
