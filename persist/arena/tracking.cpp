// Write tracking: between two checkpoints a journaled arena knows which of
// its pages changed, and in journal mode it has saved each page's bytes as
// they were at the last checkpoint (its pre-image) before the page may
// change. The engine's own writes announce themselves through
// NoteArenaWrite; compiled code writes straight into the mapping, whose
// tracked region is read-only, so its first write to a page faults into
// ArenaFaultHook, which saves and unprotects the page's group and lets the
// write run again.
//
// In RAM mode a change only marks the page dirty: the checkpoint journals
// and writes the dirty pages itself. A record with ramMode set is always
// handled that way.
//
// trackLock serialises everything that changes the bitmaps, the journal
// count and the protection bookkeeping; the fault hook runs in signal
// context and answers 0 at once for a fault of the thread that holds it.
#include "persist/detail/arena_internal.h"

namespace zav {

namespace {

constexpr uint64_t kFaultClusterLimit = 65536;  // pages: the cluster grows no further
constexpr uint64_t kFaultClusterGrowth = 16;
constexpr int64_t kCodeAccessError = 2;  // SEGV_ACCERR: mapped, but the protection forbids the access
constexpr char kBudgetMessage[] = "V_Arena: VMA budget reached, the fault cluster grows x16\n";
static_assert(sizeof kBudgetMessage - 1 == 57);

uint64_t TrackedPages(const ArenaRecord* record) { return record->trackedSize / kArenaPageBytes; }

}  // namespace

void TrackLock(ArenaRecord* record) {
  ArenaSpinAcquire(&record->trackLock);
  record->trackOwner = static_cast<uint64_t>(static_cast<int64_t>(platform_gettid()));
}

void TrackUnlock(ArenaRecord* record) {
  record->trackOwner = 0;
  ArenaSpinRelease(&record->trackLock);
}

uint64_t UnprotectPages(ArenaRecord* record, uint64_t first, uint64_t last) {
  if (record->protectActive == 0) return 1;
  if (platform_page_protect(record->base + first * kArenaPageBytes, (last - first + 1) * kArenaPageBytes,
                            PLATFORM_PAGE_READ | PLATFORM_PAGE_WRITE) != 0) {
    record->journalFailed = 1;
    return 0;
  }
  ++record->unprotectCount;
  if (record->unprotectCount > record->vmaBudget && record->faultCluster < kFaultClusterLimit) {
    record->faultCluster *= kFaultClusterGrowth;
    record->unprotectCount = 0;
    (void)platform_write(2, kBudgetMessage, sizeof kBudgetMessage - 1);
  }
  return 1;
}

// A page whose address cannot be had (a window that cannot be mapped) is
// a failed journal write: no page may change without a durable pre-image.
uint64_t JournalPreImages(ArenaRecord* record, uint64_t first, uint64_t last) {
  const uint64_t before = record->journalCount;
  for (uint64_t p = first; p <= last && record->journalFailed == 0; ++p) {
    if (BitTest(record->dirtyBitmap, p) != 0 || PageOffset(p) >= record->trackedSize) continue;
    const uint64_t address = ArenaOffsetAddr(record, PageOffset(p));
    if (address == 0) {
      record->journalFailed = 1;
      break;
    }
    const ArenaJournalRecord header = ArenaJournalRecordFor(record, p, reinterpret_cast<const void*>(address));
    if (!ArenaWriteJournalRecord(record, header, reinterpret_cast<const void*>(address))) {
      record->journalFailed = 1;
      break;
    }
    ++record->journalCount;
  }
  if (record->journalCount != before && ArenaFileFdatasync(static_cast<int>(record->journalFd)) != 0)
    record->journalFailed = 1;
  if (record->journalFailed != 0) return 0;
  for (uint64_t p = first; p <= last; ++p) {
    if (PageOffset(p) < record->trackedSize) BitSet(record->dirtyBitmap, p);
  }
  return 1;
}

void TrackPagesJournaled(ArenaRecord* record, uint64_t first, uint64_t last) {
  TrackLock(record);
  if (JournalPreImages(record, first, last) != 0) {
    uint64_t end = last;
    if ((last + 1) * kArenaPageBytes > record->trackedSize) end = TrackedPages(record) - 1;
    if (TrackedPages(record) != 0 && end >= first) (void)UnprotectPages(record, first, end);
  }
  TrackUnlock(record);
}

// A record without its bitmaps has no tracking set up: nothing to note.
void NoteArenaWrite(ArenaRecord* record, uint64_t offset, uint64_t length) {
  if (record == nullptr || length == 0 || record->dirtyBitmap == nullptr) return;
  const uint64_t first = offset / kArenaPageBytes;
  const uint64_t last = (offset + length - 1) / kArenaPageBytes;
  if (record->ramMode != 0) {
    TrackLock(record);
    for (uint64_t p = first; p <= last; ++p) BitSet(record->dirtyBitmap, p);
    if (record->protectActive != 0) (void)UnprotectPages(record, first, last);
    TrackUnlock(record);
    return;
  }
  if (record->journalFd < 0) return;
  for (uint64_t p = first; p <= last; ++p) {
    if (PageOffset(p) >= record->trackedSize) return;
    if (BitTest(record->dirtyBitmap, p) == 0) {
      TrackPagesJournaled(record, p, last);
      return;
    }
  }
}

int64_t ArenaFaultHook(int64_t signal_number, void* info, void* /*context*/) {
  if (signal_number != PLATFORM_SIGNAL_SEGV || info == nullptr) return 0;
  int64_t code = 0;
  uint64_t a = 0;
  uint64_t exception = 0;
  if (platform_fault_info(info, &code, &a, &exception) == 0 || code != kCodeAccessError) return 0;
  const uint64_t self = static_cast<uint64_t>(static_cast<int64_t>(platform_gettid()));
  ArenaRecordPool& pool = g_Arena.pool;
  for (uint64_t i = 1; i < kArenaRecordSlots; ++i) {
    if (pool.inUse[i] == 0) continue;
    ArenaRecord* r = &pool.records[i];
    if (r->dirtyBitmap == nullptr || r->protectActive == 0) continue;
    if (r->ramMode != 0) {
      if (a < r->base || a - r->base >= r->size) continue;
      if (self == r->trackOwner) return 0;
      const uint64_t page = (a - r->base) / kArenaPageBytes;
      TrackLock(r);
      const uint64_t first = page / r->faultCluster * r->faultCluster;
      uint64_t last = first + r->faultCluster - 1;
      if (last > r->size / kArenaPageBytes - 1) last = r->size / kArenaPageBytes - 1;
      for (uint64_t p = first; p <= last; ++p) BitSet(r->dirtyBitmap, p);
      const uint64_t ok = UnprotectPages(r, first, last);
      TrackUnlock(r);
      return static_cast<int64_t>(ok);
    }
    if (r->journalFd < 0 || a < r->base || a - r->base >= r->trackedSize) continue;
    const uint64_t page = (a - r->base) / kArenaPageBytes;
    if (self == r->trackOwner) return 0;
    TrackLock(r);
    uint64_t ok = 1;
    if (BitTest(r->dirtyBitmap, page) != 0) {
      ok = r->journalFailed != 0 ? 0 : UnprotectPages(r, page, page);
    } else {
      const uint64_t first = page / r->faultCluster * r->faultCluster;
      uint64_t last = first + r->faultCluster - 1;
      if (last > TrackedPages(r) - 1) last = TrackedPages(r) - 1;
      ok = JournalPreImages(r, first, last);
      if (ok != 0) ok = UnprotectPages(r, first, last);
    }
    TrackUnlock(r);
    return static_cast<int64_t>(ok);
  }
  return 0;
}

}  // namespace zav
