// Durability around the checkpoint: automatic checkpoints through Poll,
// Sync, RAM mode, and the maintenance of journaled arenas (the number of
// journals kept, snapshot export of an earlier checkpoint, the scrub of
// page checksums), with the script methods over them.
//
// Nothing here runs on its own: automatic checkpoints fall due only inside
// Poll, which a script calls from time to time, against the clock that
// ArenaClock names (the monotonic clock in milliseconds).
#include "persist/detail/arena_internal.h"

namespace zav {

namespace {

// 64 TiB. The export compares the header's size with it before it creates or truncates the
// destination.
constexpr uint64_t kSnapshotSizeLimit = uint64_t{1} << 46;

int64_t HostMonotonicMillis() { return MonotonicMs(); }

// Closes the copy's descriptor and answers 0 when asked.
int64_t ExportEnd(int fd, uint64_t map, uint64_t size, bool good) {
  // Unmapping first loses nothing: stores made through a shared mapping belong to the file, and
  // the fsync below still writes them out. A map of 0 means an earlier step failed, so there is
  // nothing to sync.
  if (map != 0) (void)platform_page_unmap(map, size);
  if (fd >= 0) {
    if (map != 0 && ArenaFileFsync(fd) != 0) good = false;
    (void)platform_close(fd);
  }
  return good ? 1 : 0;
}

}  // namespace

int64_t (*ArenaClock)() = HostMonotonicMillis;

int64_t MonotonicMillis() { return ArenaClock(); }

// An interval of 0 turns automatic checkpoints off. Any other value counts from this call, so the
// first one falls due a whole interval later.
void SetCheckpointInterval(ArenaRecord* record, uint64_t ms) {
  if (record == nullptr) return;
  record->autoInterval = ms;
  record->autoLast = static_cast<uint64_t>(MonotonicMillis());
}

// A null record stands for every arena in use. Only the flag is set here; PollCheckpoints does the
// work and clears it.
void RequestCheckpointOf(ArenaRecord* record) {
  if (record != nullptr) {
    record->ckptRequested = 1;
    return;
  }
  for (uint64_t i = 1; i < kArenaRecordSlots; ++i) {
    if (g_Arena.pool.inUse[i] != 0) g_Arena.pool.records[i].ckptRequested = 1;
  }
}

// One clock reading serves every arena of a call; a checkpoint that fails
// still clears the request and restarts the interval.
int64_t PollCheckpoints() {
  int64_t count = 0;
  uint64_t now = 0;
  for (uint64_t i = 1; i < kArenaRecordSlots; ++i) {
    if (g_Arena.pool.inUse[i] == 0) continue;
    ArenaRecord* r = &g_Arena.pool.records[i];
    // A record without a file is passed over with its request still set.
    if (r->fd < 0) continue;
    uint64_t due = r->ckptRequested;
    if (due == 0 && r->autoInterval != 0) {
      // The clock is read only when some interval needs it; 0 means not read yet.
      if (now == 0) now = static_cast<uint64_t>(MonotonicMillis());
      // With autoLast 1000 and an interval of 500, a reading of 1499 is not due and 1500 is.
      due = now - r->autoLast >= r->autoInterval ? 1 : 0;
    }
    if (due == 0) continue;
    r->ckptRequested = 0;
    if (ArenaCheckpoint(r) == 1) ++count;
    // A reading taken earlier in this call predates the checkpoint, so the time the checkpoint
    // took counts towards the next interval.
    r->autoLast = now != 0 ? now : static_cast<uint64_t>(MonotonicMillis());
  }
  return count;
}

// Returns 0 on success. Unlike a checkpoint it leaves ckSeq and the journal alone, so a later
// rollback still goes back to the last checkpoint.
int64_t SyncArena(ArenaRecord* record) {
  if (record == nullptr || record->fd < 0) return -1;
  bool failed = false;
  if (record->windowed == 0) {
    const ArenaHeader* h = HeaderForRead(record);
    const uint64_t len = h->top < record->size ? h->top : record->size;
    if (ArenaFileMsync(record->base, len) != 0) failed = true;
  } else {
    for (uint64_t c = 0; c < record->windowCount && !failed; ++c) {
      if (record->windowTable[c] == 0) continue;
      uint64_t len = kArenaWindowBytes;
      // The last window may be partial: with a size of two and a half windows, c = 2 syncs half a
      // window.
      if (record->size < (c + 1) * kArenaWindowBytes) len = record->size - c * kArenaWindowBytes;
      if (ArenaFileMsync(record->windowTable[c], len) != 0) failed = true;
    }
  }
  const int fd = static_cast<int>(record->fd);
  // After a failed msync the result of a full fsync decides; otherwise fdatasync completes the
  // work.
  return failed ? ArenaFileFsync(fd) : ArenaFileFdatasync(fd);
}

// The same file mapped again over the same range, privately: from here on
// the file changes only at checkpoints.
int64_t ArenaEnterRamMode(ArenaRecord* record) {
  if (record->windowed != 0 || record->journalFd < 0) return 0;
  if (SyncArena(record) != 0) return 0;
  // The mapping must land on the same base, since addresses into the arena are already in use.
  if (platform_map_file_private_over(static_cast<int>(record->fd), record->base, record->size) != record->base)
    return 0;
  record->ramMode = 1;
  // A refused lock does not undo RAM mode; it is only recorded.
  record->ramLocked = platform_mlock(record->base, record->size) == 0 ? 1 : 0;
  // Tracking starts afresh: RamCheckpoint writes the pages marked here and takes pre-images only
  // below trackedSize.
  ArenaFillWords(record->dirtyBitmap, record->bitmapBytes, 0);
  record->trackedSize = HeaderForRead(record)->top;
  ProtectArena(record);
  return 1;
}

// The header's copy is read back at the next open, the record's copy steers SwitchJournal and the
// export. With keep 2, the checkpoint that raises ckSeq to 8 unlinks journal 5 and leaves 6 and 7
// beside the current one.
void ArenaSetKeep(ArenaRecord* record, uint64_t keep) {
  if (record == nullptr || record->journalFd < 0) return;
  ArenaHeader* h = HeaderForWrite(record);
  if (h == nullptr) return;
  h->keep = keep;
  record->keep = keep;
}

// A RAM-mode arena copies from its file, which holds the last checkpoint
// (its private pages may carry changes that no journal undoes yet); a
// journal-mode arena copies its mapping and lets the current journal undo
// the changes since the last checkpoint.
int64_t ArenaSnapshotExport(ArenaRecord* record, uint64_t s, const char* path) {
  if (record == nullptr || record->journalFd < 0 || path == nullptr) return 0;
  const ArenaHeader* live = HeaderForRead(record);
  if (live == nullptr) return 0;
  const uint64_t cur = live->ckSeq;
  const uint64_t size = live->size;
  // With cur 8 and keep 2, s may be 6, 7 or 8. Testing s > cur first keeps the subtraction from
  // wrapping.
  if (s > cur || cur - s > record->keep || size > kSnapshotSizeLimit) return 0;
  // An existing file at path is emptied here, and a later failure leaves it behind incomplete.
  const int fd = ArenaFileOpenCreate(path, PLATFORM_O_RDWR | PLATFORM_O_TRUNC);
  if (fd < 0) return 0;
  if (ArenaFileTruncate(fd, size) != 0) return ExportEnd(fd, 0, size, false);
  const uint64_t map = platform_map_file_shared(fd, size, 0);
  if (map == 0) return ExportEnd(fd, 0, size, false);
  for (uint64_t p = 0; PageOffset(p) < live->top; ++p) {
    if (record->ramMode != 0) {
      (void)platform_pread(static_cast<int>(record->fd), reinterpret_cast<void*>(map + PageOffset(p)), kArenaPageBytes,
                           static_cast<int64_t>(PageOffset(p)));
      continue;
    }
    const uint64_t address = ArenaOffsetAddr(record, PageOffset(p));
    if (address != 0)
      ArenaCopyWords(reinterpret_cast<void*>(map + PageOffset(p)), reinterpret_cast<const void*>(address),
                     kArenaPageBytes);
  }
  bool good = true;
  // Journal t takes the copy back to checkpoint t, so the newest goes first: for cur 8 and s 6 the
  // order is 8, 7, 6, and a page changed in several intervals ends with its oldest image. The exit
  // test precedes the decrement, so s = 0 cannot wrap t.
  for (uint64_t t = cur;; --t) {
    char name[kArenaPathBytes];
    JournalName(record->path, t, name);
    const int journal = platform_open(name, PLATFORM_O_RDONLY | PLATFORM_O_CLOEXEC, 0);
    if (journal < 0) {
      good = false;
    } else {
      // Passing map as the target sends the images to the copy, not the arena. A result of 0 is
      // accepted, as an interval may have no records.
      if (ReplayJournal(record, journal, t, live->pageCount, map) < 0) good = false;
      (void)platform_close(journal);
    }
    if (t == s || !good) break;
  }
  auto* copy = reinterpret_cast<ArenaHeader*>(map);
  // Proves that the replay arrived at s: the header page must carry that sequence under a matching
  // checksum.
  if (good && (copy->ckSeq != s || copy->headerChecksum != HeaderChecksum(copy))) good = false;
  // The copy's top may be lower than the live one, leaving later pages above it. This follows the
  // check above because MarkStaleSpace reseals the checksum.
  if (good && copy->top < copy->size && ReleaseBacking(map + copy->top, copy->size - copy->top) != 0)
    MarkStaleSpace(copy);
  return ExportEnd(fd, map, size, good);
}

// Counts mismatches and repairs nothing. The table describes the last checkpoint, so pages changed
// since then, or beyond trackedSize, are not compared.
uint64_t ArenaScrub(ArenaRecord* record) {
  if (record == nullptr || record->journalFd < 0) return 0;
  const ArenaHeader* h = HeaderForRead(record);
  if (h == nullptr || h->sumTableOffset == 0) return 0;
  const uint64_t table = h->sumTableOffset;
  uint64_t bad = 0;
  for (uint64_t p = h->dataStart / kArenaPageBytes; p < record->trackedSize / kArenaPageBytes; ++p) {
    if (BitTest(record->dirtyBitmap, p) != 0 || PageInUse(record, p) == 0) continue;
    const uint64_t page = ArenaOffsetAddr(record, PageOffset(p));
    // Entries are 8 bytes, indexed by page number from the start of the file: page 3 has its sum
    // at table + 24.
    const uint64_t slot = ArenaOffsetAddr(record, table + 8 * p);
    if (page == 0 || slot == 0) continue;
    const uint64_t sum = WordHash(reinterpret_cast<const void*>(page), kArenaPageBytes);
    // Tested again because a write during the hashing would make the sum meaningless.
    if (BitTest(record->dirtyBitmap, p) != 0) continue;
    if (*reinterpret_cast<const uint64_t*>(slot) != sum) ++bad;
  }
  return bad;
}

}  // namespace zav

using namespace zav;

extern "C" {

ZAV_ENTRY uint64_t Arena_IsRam(uint64_t* block, uint64_t, ThreadContext* tc) {
  const ArenaRecord* r = ArenaRecordOf(block);
  return ArenaReturn(tc, r != nullptr ? r->ramMode : 0);
}

ZAV_ENTRY uint64_t Arena_RamLocked(uint64_t* block, uint64_t, ThreadContext* tc) {
  const ArenaRecord* r = ArenaRecordOf(block);
  return ArenaReturn(tc, r != nullptr ? r->ramLocked : 0);
}

ZAV_ENTRY uint64_t Arena_Sync(uint64_t* block, uint64_t, ThreadContext* tc) {
  return ArenaReturn(tc, SyncArena(ArenaRecordOf(block)) == 0 ? 1 : 0);
}

// Can answer 0 for a checkpoint that completed, when a pre-image could not be saved during the
// interval.
ZAV_ENTRY uint64_t Arena_Checkpoint(uint64_t* block, uint64_t, ThreadContext* tc) {
  return ArenaReturn(tc, static_cast<uint64_t>(ArenaCheckpoint(ArenaRecordOf(block))));
}

// The number of page images copied back from the journal at open.
ZAV_ENTRY uint64_t Arena_Recovered(uint64_t* block, uint64_t, ThreadContext* tc) {
  const ArenaRecord* r = ArenaRecordOf(block);
  return ArenaReturn(tc, r != nullptr ? r->recovered : 0);
}

// A block that yields no record requests a checkpoint of every arena.
ZAV_ENTRY uint64_t Arena_RequestCheckpoint(uint64_t* block, uint64_t, ThreadContext* tc) {
  RequestCheckpointOf(ArenaRecordOf(block));
  return ArenaReturn(tc, 1);
}

// A negative parameter becomes a huge unsigned interval, which in practice never falls due.
ZAV_ENTRY uint64_t Arena_SetAutoCheckpoint(uint64_t* block, uint64_t, ThreadContext* tc) {
  SetCheckpointInterval(ArenaRecordOf(block), static_cast<uint64_t>(ArenaIntParam(block, 0)));
  return ArenaReturn(tc, 1);
}

ZAV_ENTRY uint64_t Arena_Poll(uint64_t*, uint64_t, ThreadContext* tc) {
  return ArenaReturn(tc, static_cast<uint64_t>(PollCheckpoints()));
}

ZAV_ENTRY uint64_t Arena_LastCrash(uint64_t* block, uint64_t, ThreadContext* tc) {
  const ArenaRecord* r = ArenaRecordOf(block);
  return ArenaReturn(tc, r != nullptr ? r->lastCrash : 0);
}

ZAV_ENTRY uint64_t Arena_CkSeq(uint64_t* block, uint64_t, ThreadContext* tc) {
  ArenaRecord* r = ArenaRecordOf(block);
  if (r == nullptr || r->fd < 0) return ArenaReturn(tc, 0);
  const ArenaHeader* h = HeaderForRead(r);
  return ArenaReturn(tc, h != nullptr ? h->ckSeq : 0);
}

ZAV_ENTRY uint64_t Arena_SetKeep(uint64_t* block, uint64_t, ThreadContext* tc) {
  ArenaSetKeep(ArenaRecordOf(block), static_cast<uint64_t>(ArenaIntParam(block, 0)));
  return ArenaReturn(tc, 1);
}

// Parameter 0 is the sequence, parameter 1 the path. A negative sequence turns into a huge one and
// is refused.
ZAV_ENTRY uint64_t Arena_SnapshotExport(uint64_t* block, uint64_t, ThreadContext* tc) {
  return ArenaReturn(tc, static_cast<uint64_t>(ArenaSnapshotExport(
                             ArenaRecordOf(block), static_cast<uint64_t>(ArenaIntParam(block, 0)),
                             ArenaStringParam(block, 1))));
}

// 0 also comes back when there is no journal or checksum table, so it does not prove that pages
// were compared.
ZAV_ENTRY uint64_t Arena_Scrub(uint64_t* block, uint64_t, ThreadContext* tc) {
  return ArenaReturn(tc, ArenaScrub(ArenaRecordOf(block)));
}

}  // extern "C"
