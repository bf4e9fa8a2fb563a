// The store base TUlmar: the state every layer of the store shares, the
// virtual operations the store file supplies, the status codes, the
// process-wide last status and the error log except.log.
//
// A store operation returns a status (5 is success and nothing else is);
// one that hands out a page, handle or pointer returns null and leaves the
// reason in UlmarLastStatus. A failure that is logged also makes one error
// report, TUlmar::Error, with the number of its own reporting site.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "store/base/handles.h"
#include "text/str_util.h"

namespace zav {

// The status codes of every store operation.
enum UlmarStatus : int32_t {
  kUlmarNotOpen = 2,           // a close of a store that is not open
  kUlmarBadGate = 3,           // a gate page missing or failing its guards
  kUlmarHasIndex = 4,          // the list atom already has an index page
  kUlmarOk = 5,                // success
  kUlmarFileOpenFailed = 6,    // the store file could not be opened or closed
  kUlmarBadHeader = 7,         // wrong magic, passphrase, or a header that does not fit
  kUlmarSeekFailed = 8,        // the file could not be positioned
  kUlmarDataShort = 9,         // data ends before what was asked (a cut file)
  kUlmarOutOfRange = 10,       // a length, offset or index out of range
  kUlmarBadArgument = 11,      // a null or unusable argument or page
  kUlmarBeforeFirst = 13,      // a backward skip passed the first page
  kUlmarPastLast = 14,         // a forward read or skip passed the last page
  kUlmarNoAttachment = 17,     // no such page attachment or index page
  kUlmarNoNextPage = 20,       // a single forward step found no next page
  kUlmarNotCached = 23,        // the page is not in the page cache
  kUlmarMarkHeld = 24,         // the write mark is held by another pointer
  kUlmarSystemError = 25,      // a system call failed (SysErrno holds its errno)
  kUlmarNoMemory = 28,         // out of memory or out of nodes
  kUlmarTruncateLarger = 29,   // truncation to a size larger than the atom
  kUlmarNoWriteMark = 31,      // the pointer holds no write mark
  kUlmarCompactFailed = 32,    // a step of the release's compaction failed
  kUlmarLockRefused = 33,      // the store lock was refused
  kUlmarMarked = 37,           // a marked atom, or a foreign key context
  kUlmarCheckFailed = 38,      // an integrity check or the key derivation at open failed
  kUlmarNoSlotTable = 44,      // the object has no slot table
  kUlmarSlotLoadFailed = 45,   // the slot getter could not load the slot table
  kUlmarNotProvided = 46,      // the operation is not provided by this class
  kUlmarReadOnlyRefused = 56,  // a write to a read-only store
  kUlmarExchangePending = 57,  // read-only open of a store with an interrupted gate exchange
};

}  // namespace zav

extern "C" {
// The last failing status of a store operation of this thread, for every
// store. Each thread has its own word: a thread that met a failure reads
// its own reason, never what the commit finisher (or another script
// thread) did in the meantime.
extern constinit thread_local int32_t UlmarLastStatus;
}

namespace zav {

class TUlmar;
struct StoreHandle;   // an open handle on the first page of a chain
struct StorePointer;  // a position on one handle's chain

// A copy of the data of one page of a chain from a pointer's place on, as
// one look at the page found them, so that a walk over a record reads its
// small pieces from here instead of going to the page cache for each one.
// Reads and skips through it give what ReadBytes and SkipForward give; what
// it does not hold they read there. The copy stands only while no page of
// its store has been written, dropped or moved since the look (the store's
// count of such events, PageChanges, is the same), so a window may be kept
// from one record of a walk to the next, whatever other stores do. It names
// the store it was filled from by address and serial: a handle's address
// may come back on another open store, and a store's address on a store
// made later. A page is changed in the cache only just before its write.
struct PageWindow {
  static constexpr uint64_t kBytes = 4096;
  const TUlmar* Store = nullptr;  // the store whose page it holds
  uint64_t StoreSerial = 0;       // and its serial
  const StoreHandle* Handle = nullptr;
  uint64_t PageNo = 0;  // 0: holds nothing
  uint64_t From = 0;    // the page's bytes [From, To) are in Bytes
  uint64_t To = 0;
  uint64_t NextPage = 0;  // the page's next page, when the copy reaches its data end (else 0)
  uint64_t EndPage = 0;  // the chain's committed end at the same count of
  uint64_t EndOffset = 0;  // changes, when EndKnown
  uint64_t Changes = 0;  // the store's PageChanges at the look
  uint64_t Filled = 0;   // bytes of Bytes that hold a copy
  bool EndKnown = false;
  bool Sealed = false;  // the copy is an encrypted store's: its bytes are wiped after use
  uint8_t Bytes[kBytes];
};

// The calling thread's window for walks over records (one per thread, made
// at its first use); null when there is no memory for it.
PageWindow* ThreadWalkWindow();
// Wipes and empties the window when it holds a sealed page's clear bytes.
void EndWalkWindowUse(PageWindow* window);

// What the store's high level attaches to a store (through AppendEntry):
// the object that owns one root entry of the header area.
class StoreRootObject {
 public:
  // Bytes of this object's root entry in the header area (68).
  virtual uint64_t RootEntrySize() = 0;
  // Fills a new, zeroed root entry at creation; a status.
  virtual int64_t WriteRootEntry(uint8_t* entry, uint64_t index) = 0;
  // Keeps the address of its entry inside the open store's header area and
  // sets the store's ListHeaderSize from the entry; a status.
  virtual int64_t AttachRootEntry(TUlmar* store, uint8_t* entry, uint64_t index) = 0;

 protected:
  ~StoreRootObject() = default;
};

// The clock of the error log: its whole wall-clock seconds (the rate
// limit's second) and the local time of the date line. Tests replace it.
struct UlmarLogClock {
  int64_t (*Seconds)();
  void (*LocalTime)(TimeParts* out);
};
extern UlmarLogClock g_UlmarLogClock;
// Writes the date line of an error report to the handle, with the local
// time of g_UlmarLogClock (the month counted from 0).
void WriteDateLine(int64_t handle);
// Opens an error log to append a report: created when missing, readable by
// its owner alone, never through a symbolic link (a link planted in a shared
// folder does not redirect the reports); the descriptor, or -1.
int64_t OpenErrorLog(const char* path);

// The error log's limiter, shared by every store and thread.
struct UlmarLogLimiter {
  int64_t LogSecond;      // the second of the last error seen
  int64_t LogCount;       // entries written in that second
  int64_t LogSuppressed;  // errors dropped in that second
};
extern UlmarLogLimiter g_UlmarLogLimiter;
// At most this many entries are written per wall-clock second.
constexpr int64_t kUlmarLogPerSecond = 20;

constexpr uint64_t kUlmarKeyBytes = 32;
constexpr uint64_t kUlmarPassphraseMax = 256;
constexpr uint64_t kUlmarListHeaderOld = 132;  // list pages of root versions below 9
constexpr uint64_t kUlmarListHeaderNew = 164;

// The store base. Only the store file TUlmarLL is ever made; this class
// answers the virtual operations the store file replaces with "not
// provided". The fields follow the order of the store's state: the key
// material, the helper, the root table, the open flag, the semaphore and
// the handle lists, the error-log settings.
class TUlmar {
 public:
  TUlmar();
  virtual ~TUlmar();

  // ---- The virtual operations, in the order of the method table ----------
  virtual int64_t ReservedOp0(int64_t a, int64_t b);
  virtual int64_t ReservedOp1(int64_t a, int64_t b);
  virtual int64_t IsPageEncrypted(uint64_t page, int64_t* flag);
  virtual int64_t DetachAnyValue(StorePointer* pointer);
  virtual int64_t DetachValue(StorePointer* pointer, uint64_t key);
  virtual int64_t GetAttachedValue(StorePointer* pointer, uint64_t key, uint64_t* value);
  virtual int64_t AttachValue(StorePointer* pointer, uint64_t key, uint64_t value);
  virtual int64_t BeginReplace(StoreHandle* handle, StoreHandle** replacement);
  virtual int64_t CloseHandle(StoreHandle* handle);
  virtual int64_t Close();
  virtual int64_t GetPageTail(uint64_t* out);
  virtual int64_t Open(const char* path);
  virtual int64_t Create(const char* path);
  virtual int64_t FreePage(uint64_t page, int64_t flag);
  virtual uint64_t AllocPage();
  virtual int64_t WriteRoots(uint8_t* entry, uint64_t index);
  // Makes the store's writes durable: 5, or the failure's status.
  virtual int64_t Flush();
  virtual int64_t ExchangePages(uint64_t pageA, uint64_t pageB, int64_t op);
  virtual int64_t WriteCPage(uint64_t page, void* keyContext, int64_t flags);
  // WriteCPage for a change that lies in the page's header (its first
  // kChangedHeadBytes) and in the `length` bytes from `from`: a page
  // whose image the transaction already keeps takes only those bytes.
  virtual int64_t WriteCPageSpan(uint64_t page, void* keyContext, int64_t flags, uint64_t from,
                                 uint64_t length);
  virtual void* ReadCPage(uint64_t page, void* keyContext);

  // ---- Services ------------------------------------------------------------
  // One entry of the error log for the reporting site (its source line);
  // callers ignore the result.
  int64_t Error(int64_t site);
  uint8_t IsOpen() const { return bOpen; }
  // ListHeaderSize := 132 below version 9, else 164.
  void SetListHeaderSize(uint64_t version);
  // Appends one 8-byte entry (a StoreRootObject address) to RootTable,
  // under hSem; 5, or 28 with the table unchanged.
  int64_t AppendEntry(uint64_t value);
  // The root object of entry i.
  StoreRootObject* RootObject(uint64_t i) const {
    return reinterpret_cast<StoreRootObject*>(RootTable[i]);
  }
  // Copies the path into FileName (the previous copy released); 0 when no
  // memory, else 1.
  int64_t TakeFileName(const char* path);
  // Wipes every byte of key material the object holds.
  void WipeKeys();

  // ---- Handles and pointers ------------------------------------------------
  // A new pointer at (FirstPage, 146) at the head of the handle's list;
  // null (28) when no node can be had.
  StorePointer* NewPointer(StoreHandle* handle);
  StorePointer* NewPointerAtStart(StoreHandle* handle);
  // A new pointer of the same handle at the same place, linked; null (11 or 28).
  StorePointer* CopyPointer(StorePointer* pointer);
  // A new pointer at the same place with a private handle of its own, in
  // no list; null (11 or 28). Given back with FreePointer.
  StorePointer* DupPointer(StorePointer* pointer);
  int64_t FreePointer(StorePointer* pointer);
  // Unlinks the pointer from its handle and frees it; 5 always.
  int64_t ReleasePointer(StorePointer* pointer);
  // Frees the handle's pointers and the handle; 0 when its pointer list
  // loops (the pointers are then left alone), else 5.
  int64_t FreeHandle(StoreHandle* handle);
  // 1 when the pointer stands at or past the chain's committed end (also
  // when it cannot be told), else 0.
  int64_t IsAtEnd(StorePointer* pointer);
  int64_t RewindPointer(StorePointer* pointer);
  // 2 same place, 1 a before b, 3 a after b; another status on a failed read.
  int64_t ComparePointers(StorePointer* a, StorePointer* b);

  // ---- Byte streams over page chains --------------------------------------
  // Copies n bytes at the pointer and moves past them; 14 (not logged) at
  // the chain's end, 10 when the page's data do not hold them.
  int64_t ReadBytes(StorePointer* pointer, void* destination, uint64_t n);
  // Moves n bytes forward along the chain (advance 1), or onto the page
  // that holds that position at its data start (advance 0); 14 at the end.
  int64_t Skip(StorePointer* pointer, uint64_t n, int64_t advance);
  int64_t SkipForward(StorePointer* pointer, uint64_t n) { return Skip(pointer, n, 1); }
  int64_t SkipToPage(StorePointer* pointer, uint64_t n) { return Skip(pointer, n, 0); }
  // Moves n bytes back; 13 (not logged) before the first page.
  int64_t SkipBack(StorePointer* pointer, uint64_t n);
  // From the end of a page's data to the next page's data start; 14 at the
  // chain's end, 6 past the page's data.
  int64_t StepToNextPage(StorePointer* pointer);
  // Moves the pointer forward, a byte at a time, to the first place at or
  // after it where n bytes lie whole on one page inside the chain's
  // committed data and `accept` takes them (it reads no page); 14 (not
  // logged) when none does. For a walk that has lost its way in damaged
  // data.
  int64_t SeekBytes(StorePointer* pointer, uint64_t n, bool (*accept)(const uint8_t* bytes, const void* context),
                    const void* context);
  // ReadBytes and SkipForward through a window, what it holds taken in
  // line: a read it cannot give fills the window at the pointer first (one
  // look at the page), and what it still cannot give goes the common way;
  // a skip it cannot give goes the common way at once.
  inline int64_t ReadVia(PageWindow* window, StorePointer* pointer, void* destination, uint64_t n);
  inline int64_t SkipVia(PageWindow* window, StorePointer* pointer, uint64_t n);
  int64_t ReadViaLook(PageWindow* window, StorePointer* pointer, void* destination, uint64_t n);
  // IsAtEnd and StepToNextPage through a window: answered from the chain's
  // end and the page's data as the window's look found them.
  int64_t IsAtEndVia(PageWindow* window, StorePointer* pointer);
  int64_t StepToNextPageVia(PageWindow* window, StorePointer* pointer);
  // Fills the window from the pointer's place to its page's data end, and
  // with withEnd the chain's committed end (kept from the window's last look
  // on the same chain while no page has changed since); it holds nothing
  // when a page cannot be read or the pointer stands at or past the data end.
  void FillWindow(PageWindow* window, const StorePointer* pointer, bool withEnd = false);

  // Overwrites n bytes of existing data at the pointer (on the next page
  // when it stands at a page's end; across a page end only with cross set);
  // the pointer and the page ends do not change. A status.
  int64_t WriteBytes(StorePointer* pointer, const void* source, uint64_t n, int64_t cross);
  // Moves n bytes forward, counting each page's room up to the page limit
  // instead of its data end; 14 when the chain ends first.
  int64_t SkipByCapacity(StorePointer* pointer, uint64_t n);
  // Advances within the page when offset + n lies below its data end, else
  // onto the next page at 114 + n unchecked; 20 when there is none.
  int64_t SkipOnce(StorePointer* pointer, uint64_t n);
  // Commits the pointer's open write and clears the handle's write mark;
  // 24 when another pointer holds it, 5 and nothing done when none does.
  int64_t EndWrite(StorePointer* pointer);
  int64_t CommitWrite(StorePointer* pointer);

  // ---- Typed page opening --------------------------------------------------
  // Opens a handle on a page of the expected type; key 0 = the store's own
  // key when encrypted, -1 = none, else a caller's key context. A status.
  int64_t OpenHandle(uint64_t page, uint64_t type, StoreHandle** out, void* key);
  StoreHandle* OpenObject(uint64_t page, void* key);
  StoreHandle* OpenList(uint64_t page, void* key);
  // Reads the handle's first page through the page cache as its open did
  // (with its key), leaving the cache as that open would: false when the
  // page cannot be read.
  bool RereadFirstPage(const StoreHandle* handle);
  // The key context an open with the key gives its handle (see OpenHandle).
  void* OwnKeyFor(void* key) {
    if (key == nullptr) return EncMode == 1 ? static_cast<void*>(HeaderPrefix) : nullptr;
    return key == reinterpret_cast<void*>(~uintptr_t{0}) ? nullptr : key;
  }
  StoreHandle* OpenBlock(uint64_t page);
  // Gives every page of the chain back to the allocator; a status.
  int64_t ReleaseChain(uint64_t firstPage, void* keyContext);
  int64_t DeleteChain(StoreHandle* handle);

  // ---- List atoms ------------------------------------------------------------
  // A new list atom's first page with the owner words (mode 1: marked);
  // its page number, 0 on failure.
  uint64_t CreateListAtom(uint64_t ownerA, uint64_t ownerB, int64_t mode);
  // The atom's size in bytes; 0 for the no-handle value.
  uint64_t AtomSize(StoreHandle* handle);
  // Reads or overwrites n bytes at a byte offset within the size, walking
  // from the page table's entry when it has one. A write in mode 1 only
  // marks the pages dirty (plain atoms only); FlushAtom writes them back.
  int64_t ReadAtomAt(StoreHandle* handle, void* destination, uint64_t n, uint64_t offset);
  int64_t WriteAtomAt(StoreHandle* handle, const void* source, uint64_t n, uint64_t offset,
                      int64_t mode);
  // Writes back every dirty page of the atom; a failed write-back is
  // logged, leaves its page dirty and its status as the last status.
  void FlushAtom(StoreHandle* handle);
  // Maps the page numbers of the chain's pages that hold nbytes into the
  // handle's page table.
  void BuildPageTable(StoreHandle* handle, uint64_t nbytes);
  // Bulk transfer at a byte position: the read stays within the size, the
  // write grows the chain (and the size) as far as it reaches. A status.
  int64_t ReadAtomData(StoreHandle* handle, void* destination, uint64_t n, uint64_t pos);
  int64_t WriteAtomData(StoreHandle* handle, const void* source, uint64_t n, uint64_t pos);
  // Cuts the atom back to the size, freeing the pages beyond it; 29 for a
  // larger size.
  int64_t TruncateAtom(StoreHandle* handle, uint64_t size);
  // Stores (store 1) or fetches the page number of the page that holds the
  // byte position in the page index from its first index page; the
  // position is rounded down to its page's start. 17 when fetching beyond
  // the index chain.
  int64_t AtomIndexEntry(uint64_t firstIndexPage, uint64_t* pos, int64_t store, uint64_t payload,
                         uint64_t* page, void* keyContext);
  // Gives the list atom at the gate its first page-index page (a page of
  // type 9 named in the atom's first page), so that later growth records
  // its pages there and reads and cuts far into the data jump to them. 4
  // when the atom already has an index; the atom is unchanged on failure.
  int64_t AttachSidePage(uint64_t gate, void* keyContext);
  // A new, empty page-index page of the owner's, after prev in its chain
  // (0 for the first), written; its number in *fresh. Called under hSem.
  int64_t NewIndexPage(uint64_t ownerA, uint64_t ownerB, uint64_t prev, void* keyContext, uint64_t* fresh);

  // ---- Object records, blocks and marks --------------------------------------
  // Opens a write on the pointer's handle and places the pointer at the
  // chain's committed end, mending a torn end on the way; 24 when another
  // pointer holds the write mark.
  int64_t BeginAtomObject(StorePointer* pointer);
  // Appends one record at the pointer, whole within one page, and moves
  // past it; 31 with no open write, 24 when another pointer holds it, 10
  // above 3982 bytes (3950 on a keyed chain).
  int64_t WriteRecord(StorePointer* pointer, const void* bytes, uint64_t n);
  // Appends `count` records that lie one after another in `bytes`, the
  // lengths in `lengths`, as that many WriteRecord calls would: the page
  // bytes and the pointer end as theirs. When all of them fit on the
  // pointer's page they go in with one page write. A status.
  int64_t WriteRecords(StorePointer* pointer, const uint8_t* bytes, const uint32_t* lengths, uint64_t count);
  // Rewrites the chain under another key and keeps that key in the handle.
  int64_t ChangeChainKey(StoreHandle* handle, void* key);
  // Gives the list atom its first index page; 4 when it already has one.
  int64_t AddIndexPage(uint64_t page, void* key);
  // A new one-page block with the owner words; its page number, 0 on failure.
  uint64_t NewBlock(uint64_t ownerA, uint64_t ownerB);
  // Copies into or out of a block's data area; 10 past its 4004 bytes, 0
  // when the page cannot be read.
  int64_t WriteBlock(StoreHandle* handle, const void* bytes, uint64_t n, uint64_t offset);
  int64_t ReadBlock(StoreHandle* handle, void* bytes, uint64_t n, uint64_t offset);
  static uint64_t BlockCapacity() { return 4004; }
  // Frees the block's page and closes its handle.
  int64_t DeleteBlock(StoreHandle* handle);
  // Sets (on 1) or clears the mark of a list atom's first page; 0 when the
  // page cannot be read. The test answers 1 or 0.
  int64_t SetAtomMark(StoreHandle* handle, int64_t on);
  int64_t IsAtomMarked(StoreHandle* handle);
  // Adds 1 to the reference count of a list atom's first page.
  int64_t AddAtomRef(uint64_t page, void* key);
  // Drops one reference; the last one gives every page of the chain back.
  int64_t ReleaseAtomChainRef(uint64_t page, void* key);
  // The value the high level keeps in the chain's first page.
  int64_t SetChainValue(StoreHandle* handle, uint64_t value);
  int64_t GetChainValue(StoreHandle* handle, uint64_t* value);

  // ---- Object atoms and slot tables ----------------------------------------
  // A new object first page (an empty chain) with the owner words and
  // slot table page; key -1 is taken as none. Its page number, 0 on failure.
  uint64_t CreateAtom(uint64_t ownerA, uint64_t ownerB, uint64_t slotTable, void* key);
  // The slot table's list handle; NoHandle() when the object has none,
  // null on failure.
  StoreHandle* LoadSlotTable(StoreHandle* handle);
  // Slot k (from 1) of the object: 44 without a slot table (45 for the
  // getter when it cannot be loaded).
  int64_t GetSlot(StoreHandle* handle, uint64_t k, uint64_t* atom);
  int64_t SetSlot(StoreHandle* handle, uint64_t k, uint64_t atom);
  int64_t SetSlotRef(StoreHandle* handle, uint64_t k, uint64_t atom);
  int64_t AddSlotRef(StoreHandle* handle, uint64_t k);
  // Drops one reference; with mode 1 the last one frees the slot.
  int64_t ReleaseSlot(StoreHandle* handle, uint64_t k, int64_t mode);
  // Releases the slot's byte string and puts the slot on the free list.
  int64_t FreeSlot(StoreHandle* handle, uint64_t k);
  // A slot with count 0 and no atom (the free list's head first); 0 on
  // failure. The first one creates the slot table.
  uint64_t NewSlot(StoreHandle* handle);

  // ---- Truncation and clearing of chains ------------------------------------
  // Cuts the chain at the page and offset (the record that began there
  // and all after it); 3 for a missing handle, page 0 or an offset
  // outside 1 to 4096.
  int64_t TruncateTxLog(StoreHandle* handle, uint64_t page, uint64_t offset);
  // Empties the chain and puts every page but its first on the free chain;
  // with `keep`, the first that many bytes of the first page's data stay
  // (they lie on it), in the same one write of the first page; 11 when the
  // first page holds fewer.
  int64_t ClearAndTruncate(uint64_t firstPage, void* key, uint64_t keep = 0);
  // Empties the chain in its first page only.
  int64_t ResetChain(StoreHandle* handle);
  // Frees every page of the chain (compact as FreePage's); the caller
  // holds hSem.
  int64_t FreePageChain(uint64_t firstPage, int64_t compact = 1);
  // The same for the pages a clear, cut or deletion let go, once what it
  // wrote to stop naming them is durable; a failed sync frees none. The
  // caller does not hold hSem, which the sync is made without.
  int64_t FreeLetGoPages(uint64_t firstPage, int64_t compact);
  // Empties the chain, frees all its pages and closes the handle.
  int64_t DeleteObject(StoreHandle* handle);
  // Cuts a plain chain at the page and offset and frees the pages after it.
  int64_t TruncateChainAt(uint64_t firstPage, uint64_t page, uint64_t offset);
  // The page numbers of the chain in chain order, at most capacity of them
  // into pages; *count gets how many pages the chain has. A status.
  int64_t ChainPageNumbers(uint64_t firstPage, uint64_t* pages, uint64_t capacity, uint64_t* count);

  // ---- State ---------------------------------------------------------------
  int32_t EncMode = 0;               // 1: the pages are encrypted
  uint8_t HeaderPrefix[44] = {};     // own page-key context: the page key, then 12 zero bytes
  uint8_t HeaderKey[32] = {};        // seals the header block
  int32_t bKeyBlock = 0;             // 1: the file carries the key-derivation block
  uint8_t Salt[32] = {};             // the key-derivation salt
  uint8_t Passphrase[256] = {};      // the passphrase copied in at create or open
  int32_t PassphraseLen = 0;         // its length, 0 to 256
  int32_t PageFormat = 0;            // page check format 0, 1 or 2
  uint8_t bCompact = 0;              // 1: the page release may compact the store
  TStrUtil StrUtil;                  // copies, compares and wipes go through it
  uint64_t* RootTable = nullptr;     // one entry per attached root object
  uint64_t RootCount = 0;
  uint8_t bOpen = 0;                 // 1 after a successful open or create
  uint64_t hSem = 0;                 // the store semaphore
  StoreHandle* ListHandles = nullptr;    // open handles on list pages (type 7)
  StoreHandle* BlockHandles = nullptr;   // open handles on block pages (type 4)
  StoreHandle* ObjectHandles = nullptr;  // open handles on object pages (type 6)
  uint64_t ListHeaderSize = kUlmarListHeaderOld;
  int32_t SysErrno = 0;              // errno of the last failing file operation
  uint8_t bLog = 0;                  // 1: the error log is written
  char* LogPath = nullptr;           // the error log's path (not owned)
  char* FileName = nullptr;          // the store file's path (owned)
  int32_t bReadOnly = 0;             // 1: opened read-only

  // Counts every change a page of this store may have had: a page write, a
  // page dropped from the cache, a gate written or exchanged, the cache
  // released. Walk windows stand while it is unchanged.
  uint64_t PageChanges() const { return __atomic_load_n(&PageChangeCount, __ATOMIC_ACQUIRE); }
  void NotePageChange() { (void)__atomic_fetch_add(&PageChangeCount, 1, __ATOMIC_ACQ_REL); }
  // Tells this store object from every other made in the process, also
  // one made later at the same address.
  uint64_t Serial() const { return SerialNo; }

 protected:
  // Sets the last status and makes the error report; returns the status.
  int64_t Fail(int64_t status, int64_t site);
  // Sets the last status without a report; returns it.
  static int64_t FailQuiet(int64_t status);

  TUlmar(const TUlmar&) = delete;
  TUlmar& operator=(const TUlmar&) = delete;

 private:
  uint64_t PageChangeCount = 0;
  uint64_t SerialNo;
};

// The bytes [Offset, Offset + n) of the pointer's page of the store lie in
// the window as it stands (a read also needs Offset short of the window's
// end: a read there would be taken from the next page).
inline bool WindowGives(const TUlmar* store, const PageWindow* w, const StorePointer* p, uint64_t n, bool read) {
  if (w == nullptr || p == nullptr || p->Handle == nullptr || w->PageNo == 0 || w->PageNo != p->PageNo ||
      w->Handle != p->Handle || w->Store != store) {
    return false;
  }
  const uint64_t o = p->Offset;
  if (o < w->From || o > w->To || n > w->To - o || (read && o == w->To)) return false;
  return w->StoreSerial == store->Serial() && w->Changes == store->PageChanges();
}

inline int64_t TUlmar::ReadVia(PageWindow* window, StorePointer* pointer, void* destination, uint64_t n) {
  if (!WindowGives(this, window, pointer, n, true)) return ReadViaLook(window, pointer, destination, n);
  std::memcpy(destination, window->Bytes + (pointer->Offset - window->From), n);
  pointer->Offset += n;
  return kUlmarOk;
}

inline int64_t TUlmar::SkipVia(PageWindow* window, StorePointer* pointer, uint64_t n) {
  if (!WindowGives(this, window, pointer, n, false)) return SkipForward(pointer, n);
  pointer->Offset += n;
  return kUlmarOk;
}

}  // namespace zav
