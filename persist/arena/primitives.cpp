// The bottom layer of the arenas: the record pool, the spin locks, word
// copies, fills and checksums, bitmaps, page descriptors, the accessors of
// the header and the descriptors, page protection for write tracking and
// the release of backing store. Nothing here reports in words: the answers
// are 0, -1 or a null address, and the caller reacts.
#include "memory/memory.h"
#include "persist/detail/arena_internal.h"
#include "platform/base/large_data.h"

namespace zav {

ArenaProcessState g_Arena ZAV_LARGE_ZEROED = {};

namespace {

constexpr uint64_t kClaimVmaBudget = 8192;   // unprotect operations before the fault cluster grows
constexpr uint64_t kClaimFaultCluster = 16;  // pages made writable per handled write fault
constexpr int64_t kAdviceRemove = 9;         // free the range with its backing store

}  // namespace

// The claim is a compare-and-swap on the in-use word, so two opens on two
// threads never receive the same record.
ArenaRecord* ArenaSlotClaim() {
  ArenaRecordPool& pool = g_Arena.pool;
  for (uint64_t i = 1; i < kArenaRecordSlots; ++i) {
    if (__atomic_load_n(&pool.inUse[i], __ATOMIC_ACQUIRE) != 0) continue;
    if (zav_sync_bool_compare_and_swap_8(&pool.inUse[i], 0, 1) == 0) continue;
    ArenaRecord* r = &pool.records[i];
    r->fd = -1;
    r->journalFd = -1;
    r->nextJournalFd = -1;
    r->vmaBudget = kClaimVmaBudget;
    r->faultCluster = kClaimFaultCluster;
    r->base = 0;
    r->lock = 0;
    r->stale = 0;
    r->recovered = 0;
    r->protectActive = 0;
    r->unprotectCount = 0;
    r->trackLock = 0;
    r->trackOwner = 0;
    r->journalFailed = 0;
    r->dirtyBitmap = nullptr;
    r->releaseBitmap = nullptr;
    r->keep = 0;
    r->ckptRequested = 0;
    r->autoInterval = 0;
    r->autoLast = 0;
    r->lastCrash = 0;
    r->ramMode = 0;
    r->ramLocked = 0;
    return r;
  }
  return nullptr;
}

void ArenaSlotRelease(ArenaRecord* record) {
  ArenaRecordPool& pool = g_Arena.pool;
  for (uint64_t i = 1; i < kArenaRecordSlots; ++i) {
    if (&pool.records[i] == record) zav_sync_lock_release_8(&pool.inUse[i]);
  }
}

void ArenaSpinAcquire(uint64_t* word) {
  while (zav_sync_lock_test_and_set_8(word, 1) != 0) (void)platform_sched_yield();  // a refused yield only spins again
}

void ArenaSpinRelease(uint64_t* word) { zav_sync_lock_release_8(word); }

void ArenaCopyWords(void* destination, const void* source, uint64_t bytes) {
  auto* d = static_cast<uint64_t*>(destination);
  const auto* s = static_cast<const uint64_t*>(source);
  uint64_t n = bytes / 8;
  uint64_t i = 0;
  for (; n - i >= 4; i += 4) {
    d[i] = s[i];
    d[i + 1] = s[i + 1];
    d[i + 2] = s[i + 2];
    d[i + 3] = s[i + 3];
  }
  for (; i < n; ++i) d[i] = s[i];
}

void ArenaFillWords(void* destination, uint64_t bytes, uint64_t value) {
  auto* d = static_cast<uint64_t*>(destination);
  for (uint64_t i = 0; i < bytes / 8; ++i) d[i] = value;
}

void BitSet(uint8_t* bitmap, uint64_t bit) {
  bitmap[bit / 8] = static_cast<uint8_t>(bitmap[bit / 8] | (1u << (bit % 8)));
}

void BitClear(uint8_t* bitmap, uint64_t bit) {
  bitmap[bit / 8] = static_cast<uint8_t>(bitmap[bit / 8] & ~(1u << (bit % 8)));
}

uint64_t BitTest(const uint8_t* bitmap, uint64_t bit) { return (bitmap[bit / 8] >> (bit % 8)) & 1u; }

// Words, not bytes, are mixed: the checksums of headers, journal records
// and pages are all taken over whole 64-bit words.
uint64_t WordHash(const void* address, uint64_t bytes) {
  const auto* w = static_cast<const uint64_t*>(address);
  uint64_t h = kWordHashSeed;
  for (uint64_t i = 0; i < bytes / 8; ++i) h = (h ^ w[i]) * kWordHashPrime;
  return h;
}

uint64_t HeaderChecksum(const ArenaHeader* header) { return WordHash(header, offsetof(ArenaHeader, headerChecksum)); }

void PageDescSet(PageDescriptor* d, uint64_t kind, uint64_t count) { d->word0 = (count << 32) | kind; }

uint64_t PageDescCount(const PageDescriptor* d) { return d->word0 >> 32; }

uint64_t PageDescKind(const PageDescriptor* d) { return d->word0 & 0xF; }

ArenaHeader* HeaderForRead(ArenaRecord* record) { return reinterpret_cast<ArenaHeader*>(ArenaOffsetAddr(record, 0)); }

ArenaHeader* HeaderForWrite(ArenaRecord* record) {
  if (record->journalFd >= 0) NoteArenaWrite(record, 0, kArenaHeaderBytes);
  return reinterpret_cast<ArenaHeader*>(ArenaOffsetAddr(record, 0));
}

PageDescriptor* PageDescForRead(ArenaRecord* record, uint64_t page) {
  const ArenaHeader* h = HeaderForRead(record);
  if (h == nullptr) return nullptr;
  return reinterpret_cast<PageDescriptor*>(ArenaOffsetAddr(record, h->pageTableOffset + page * sizeof(PageDescriptor)));
}

PageDescriptor* PageDescForWrite(ArenaRecord* record, uint64_t page) {
  const ArenaHeader* h = HeaderForWrite(record);
  if (h == nullptr) return nullptr;
  const uint64_t offset = h->pageTableOffset + page * sizeof(PageDescriptor);
  if (record->journalFd >= 0) NoteArenaWrite(record, offset, sizeof(PageDescriptor));
  return reinterpret_cast<PageDescriptor*>(ArenaOffsetAddr(record, offset));
}

uint64_t EnableArenaProtection() {
  g_Arena.protectionSwitch = 1;
  return 1;
}

// Arms write tracking: the tracked region becomes read-only, so the first
// write to each page faults into the fault hook. A refused protection
// leaves the region writable; tracking then sees only the noted writes.
void ProtectArena(ArenaRecord* record) {
  uint64_t length = 0;
  if (record->ramMode != 0) {
    record->protectActive = 0;
    if (g_Arena.protectionSwitch == 0) return;
    length = record->size;
  } else {
    if (g_Arena.protectionSwitch == 0 || record->windowed != 0 || record->journalFd < 0 || record->trackedSize == 0)
      return;
    length = record->trackedSize;
  }
  if (platform_page_protect(record->base, length, PLATFORM_PAGE_READ) == 0) {
    record->protectActive = 1;
    record->unprotectCount = 0;
    record->faultCluster = kClaimFaultCluster;
    return;
  }
  record->protectActive = 0;
  (void)platform_page_protect(record->base, length, PLATFORM_PAGE_READ | PLATFORM_PAGE_WRITE);
}

int64_t ReleaseBacking(uint64_t address, uint64_t length) {
  return platform_madvise(reinterpret_cast<void*>(address), length, kAdviceRemove);
}

}  // namespace zav
