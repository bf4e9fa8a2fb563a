// Private to store/: the steps the store file's modules share.
#pragma once

#include <cstdint>

#include "memory/semaphores.h"
#include "store/base/handles.h"
#include "store/base/store_file.h"

namespace zav::store_detail {

// A semaphore held for the life of the object (or until Give). Where the
// calling thread holds it already, an outer hold of the same call chain
// covers this one: nothing is taken or given here. A second wait by the
// holder would not nest (the wait takes the holder's own record for stale
// state and resets its count), so every scoped hold of a store semaphore
// goes through this class, and a caller may hold the semaphore across a
// run of such calls to pay for one wait and set instead of one each.
class HeldSem {
 public:
  explicit HeldSem(uint64_t h)
      : h_(h), taken_(!SemHeldByCaller(h)), code_(taken_ ? CeWaitForSemaphore(h) : 0) {}
  ~HeldSem() { Give(); }
  // Gives the hold back early, where this object took it.
  void Give() {
    if (taken_) (void)CeSetSemaphore(h_, code_);
    taken_ = false;
  }
  HeldSem(const HeldSem&) = delete;
  HeldSem& operator=(const HeldSem&) = delete;

 private:
  uint64_t h_;
  bool taken_;
  uint32_t code_;
};

// The page limit of a list atom's pages under the handle's key context
// (a sealed page's last 32 bytes carry no payload), and the payload per
// page after the store's list header.
inline uint64_t AtomPageLimit(const StoreHandle* h) {
  return h->Key != nullptr ? kSealedPageLimit : kPlainPageLimit;
}
inline uint64_t AtomPayload(const TUlmar* store, const StoreHandle* h) {
  return AtomPageLimit(h) - store->ListHeaderSize;
}
// A list handle's page-table entry count (kept where an object handle
// keeps its write mark).
inline uint64_t PageTableCount(const StoreHandle* h) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h->WriteMark));
}
inline void SetPageTableCount(StoreHandle* h, uint64_t count) {
  h->WriteMark = reinterpret_cast<StorePointer*>(static_cast<uintptr_t>(count));
}

// AES-256-CBC without padding of n bytes (a multiple of 16) with the
// header's fixed initialisation vector; 1 on success, 0 on failure.
int64_t HeaderCipher(int encrypt, const uint8_t* key, const uint8_t* in, uint8_t* out, uint64_t n);
// One AES-256 pass without padding through the cipher (CBC or CTR), n
// bytes; 1 on success.
int64_t AesPass(void* cipher, int encrypt, const uint8_t* key, const uint8_t* iv, const uint8_t* in,
                uint8_t* out, uint64_t n);
// Random bytes from the cryptographic library; 1 on success.
int64_t RandomBytes(uint8_t* out, uint64_t n);

// The raw page write and read: pages x 4096 bytes at a file offset, not
// through the page cache, under hIoSem; 5, 8 (positioning) or 25
// (SysErrno set, logged); a write on a read-only store 56, not logged.
int64_t WriteRawPages(TUlmarLL* store, uint64_t offset, const uint8_t* buffer, uint64_t pages);
int64_t ReadRawPages(TUlmarLL* store, uint64_t offset, uint8_t* buffer, uint64_t pages);
// WriteRawPages of one page whose change since its last write lies in
// its first kChangedHeadBytes and the `length` bytes from `from`: where
// the page's image is kept and was last taken from this same buffer,
// only those bytes are copied into it. Anything else is as
// WriteRawPages.
int64_t WriteRawPageSpan(TUlmarLL* store, uint64_t offset, const uint8_t* buffer, uint64_t from,
                         uint64_t length);
// The raw write made durable whatever the thread's state.
int64_t WriteRawPagesSync(TUlmarLL* store, uint64_t offset, const uint8_t* buffer, uint64_t pages);
// The raw write made after every page kept for a commit has been written:
// for the header and the moves of pages, whose order a reopen relies on.
int64_t WriteRawPagesOrdered(TUlmarLL* store, uint64_t offset, const uint8_t* buffer, uint64_t pages);
// The raw write made at once while the pages kept for a commit stay kept:
// for a page appended at the end of the file, which a kept header may name
// only once the file holds it.
int64_t WriteRawPagesThrough(TUlmarLL* store, uint64_t offset, const uint8_t* buffer, uint64_t pages);
// Writes the pages kept for a commit (a plain write inside a transaction's
// work is kept, not written through), one positioned write per run; 5 or
// 25, the pages kept when the file refused them.
int64_t WriteDeferredPages(TUlmarLL* store);
// With nothing kept, gives the memory of the kept-page room past its first
// block back to the host (the blocks stay; their pages read zero again).
void GiveBackKeptRoom(TUlmarLL* store);
// 1 while this thread's plain page writes are kept for the end of its
// transaction's work (a transaction, a statement transaction or the
// finisher's writing).
bool KeepsWritesForCommit();
// What the raw page write under way is, for its place in the write of the
// kept pages: 1 a chain's page written from the cache (its chain order,
// UlmarChainOrder, applies), 2 a gate page (written before everything else
// kept: the pages it maps are in the file already), 0 anything else.
extern thread_local int64_t KeptWriteKind;
// The file offset of page n, its gate page loaded again when the cache let
// it go (a page can stay kept after that), else all ones; under the store's
// semaphore, which the cache holds when it lets a gate page go.
uint64_t LoadedPageOffset(TUlmarLL* store, uint64_t n);
// Makes the pages the file grew by since its last sync durable, before a
// write that names them (the header's length, a gate's page): a power loss
// may keep a later write and lose an earlier one, and a header naming a
// length the file does not reach, or a gate past the file's end, refuses
// the store. 5, or 25 with SysErrno set when the sync failed.
int64_t SyncGrowth(TUlmarLL* store);
// Makes every write made so far durable; 5, or 25 with SysErrno set.
int64_t SyncWritten(TUlmarLL* store);
// The file was cut back to end bytes: its end, and no durable end past it.
void NoteFileCut(TUlmarLL* store, uint64_t end);
// The bytes of image room the set of kept pages holds: it grows in blocks
// as pages are kept, up to the set's cap, and stays until the set is freed.
uint64_t DeferredImageBytes(const TUlmarLL* store);
// The kept image of the page at the file offset, null when that page is
// not kept; valid until the set next changes.
const uint8_t* KeptImageAt(TUlmarLL* store, uint64_t offset);
// Frees the set of kept pages (after they were written, or when the file
// is gone).
void ReleaseDeferredPages(TUlmarLL* store);
// The page's image as the file is to hold it: a plain page's cached
// buffer (its dirty bit cleared), else the bytes at its file offset, so a
// sealed page is taken sealed. A status.
int64_t PageFileImage(TUlmarLL* store, const MemGate* gate, uint8_t* out);
// Releases the in-memory gate tables and the page-cache records at close.
void ReleaseGatesAndCache(TUlmarLL* store);
// Releases an in-memory gate page and counts the release.
void ReleaseGatePage(GateCell* cell);
// Pages of the page allocator that hold the bytes.
uint64_t PagesFor(uint64_t bytes);

// The page number and offset a pointer stands on; 1 when it has one.
int64_t PointerPosition(const StorePointer* pointer, uint64_t* page, uint64_t* offset);

// The status of a page read that gave no page: the read's own, or 11 when
// it left none (a page number beyond the file's gates).
int64_t ReadFailure();

// Watches a walk along a chain's page links for a page met before: a
// damaged link can turn the chain into a loop whose pages bring no data,
// which a walk would follow for ever. Each page is compared with one kept
// mark, moved forward at doubling distances, so a loop is found within
// twice its length past its entry, with no table of the pages passed.
class ChainLoopWatch {
 public:
  constexpr explicit ChainLoopWatch(uint64_t start) : mark_(start) {}
  // True when the walk's next page is one it has stood on before.
  bool Returns(uint64_t page) {
    if (page == mark_) return true;
    if (++steps_ == span_) {
      mark_ = page;
      span_ *= 2;
      steps_ = 0;
    }
    return false;
  }

 private:
  uint64_t mark_;
  uint64_t span_ = 1;
  uint64_t steps_ = 0;
};

// The watch for a walk of many steps, each of which may stand on the page
// the last one left or move on along the chain: fed the page after every
// step, it tells when the walk stands again on a page it left before.
class WalkPageWatch {
 public:
  constexpr explicit WalkPageWatch(uint64_t page) : watch_(page), on_(page) {}
  bool CameBack(uint64_t page) {
    if (page == on_) return false;
    on_ = page;
    return watch_.Returns(page);
  }

 private:
  ChainLoopWatch watch_;
  uint64_t on_;
};

// Frees every handle of the three open-handle lists.
void FreeOpenHandles(TUlmar* store);
// The head of the store's open-handle list of a page type (7, 4, 6), else null.
StoreHandle** OpenHandleList(TUlmar* store, uint64_t type);
// Takes the handle out of its open list and gives back a list's page
// table; hSem is held.
void UnlinkOpenHandle(TUlmar* store, StoreHandle* handle);

// A zero-filled block of pages x 4096 bytes from the page allocator (of a
// single page, only its 4096 bytes may be used), null
// when none can be had; and its release, wiping it first (the header area
// of an encrypted store holds the page key).
uint8_t* TakePages(uint64_t pages);
void WipeAndReleasePages(uint8_t* block, uint64_t pages);
// The same for n blocks of one page each, taken by TakePages(1), at once:
// the blocks' memory goes back to the host and their access is removed a
// run of neighbouring blocks at a time, not a block at a time. The array
// is sorted.
void WipeAndReleaseSinglePages(uint8_t** blocks, uint64_t n);
// Gives the memory of n neighbouring blocks taken by TakePages(1), from the
// first, back to the host: they stay the caller's and read zero; when the
// host refuses, they are cleared instead.
void GiveBackToHost(uint8_t* first, uint64_t n);
// Releases blocks whose memory was given back (they read zero) at once.
void ReleaseGivenBackPages(uint8_t** blocks, uint64_t n);

// The stale-begin repair request from the environment (0, 1 or 2).
int64_t StaleBeginRepairSetting();

// A diagnostic line on the standard error stream, flushed at once.
void StoreDiag(const char* format, ...) __attribute__((format(printf, 1, 2)));

// 1 when a page's Flags byte is one the roll-forward of a write passes
// over (2 stable, 8 old), compared whole.
bool CommittedFlags(uint8_t flags);
// Makes a page of an earlier life of a chain, linked after its end, one
// that the roll-forward stops at (Flags 1), when it carries 2 or 8; page 0
// and a page that cannot be read are left alone. The page write's status.
int64_t BlockStaleSuccessor(TUlmar* store, uint64_t page, void* key);

// One entry of an object's slot table (12 bytes, packed): the references
// of a slot in use, or the next free slot (0 = last) of a free one, and
// the page number of the byte string it names (0 = none).
struct __attribute__((packed)) SlotEntry {
  int32_t Count;
  uint64_t Atom;
};
static_assert(sizeof(SlotEntry) == 12);

// Runs the kill-point seam before a call that changes the store file.
inline void BeforeFileChange() {
  if (g_UlmarBeforeFileChange != nullptr) g_UlmarBeforeFileChange();
}

// Environment settings of the store, read in settings.cpp.
// The page-cache limit of a new store object from "ZAV_ULMAR_CACHE_MB".
uint64_t CacheLimitSetting();
// 1 when GATEDBG is set (looked up once per process).
int64_t GateDebugOn();
// 1 when GATEDIAG is set (looked up once per process). Asked by every
// page read and write: the answer, once known, is read in line.
extern int64_t g_GateDiagSetting;  // -1 until looked up
int64_t GateDiagLookup();
inline int64_t GateDiagOn() {
  const int64_t on = __atomic_load_n(&g_GateDiagSetting, __ATOMIC_RELAXED);
  return on >= 0 ? on : GateDiagLookup();
}
// 1 when ZAV_T465_DIAG begins with "1" (the record-class trace).
int64_t RecordClassDiagSetting();

}  // namespace zav::store_detail
