// The journal of a journaled arena and its checkpoints, and the journal's
// set-up and replay when the arena is created or opened.
//
// The arena file always holds its last checkpoint, up to changes whose
// pre-images are durable in the journal of the current sequence: before
// the file may receive new bytes for a page, the page's old bytes are
// appended to "<path>.<seq>.jnl" and synced. A checkpoint makes the current
// contents durable, raises the header's ckSeq and starts the empty journal
// of the new sequence; an open after a crash copies the pre-images back.
// The journal is an undo log of whole pages; nothing is redone from it.
//
// The raised sequence reaches the file only after every other page of the
// checkpoint is durable: the arena file is synced once with the old
// sequence in its header, and only then is the sequence raised and the
// header synced. A crash anywhere in between finds the old sequence, whose
// journal rolls the whole interval back, or the new one over pages that are
// all in place. The header page can still reach the file half-changed (the
// raised sequence and the resealed checksum are two stores); an open that
// then finds a header that does not verify and an empty current journal
// rolls back with the journal of the sequence before, which is still on
// disk until the checkpoint has finished.
//
// Every call that changes a file goes through the ArenaFile wrappers, which
// the kill-point switch counts.
#include <cstring>

#include "persist/detail/arena_internal.h"

namespace zav {

namespace {

constexpr int kKillSignal = 9;  // SIGKILL: no handler runs, nothing is flushed
constexpr uint64_t kJournalPathChars = 230;
constexpr uint64_t kDirPathChars = 255;

// The kill-point switch: the process ends before its N-th file-changing
// call, counted from the arming.
void FileStep() {
  if (g_Arena.killAt == 0) return;
  if (++g_Arena.fileCalls >= g_Arena.killAt) (void)platform_raise(kKillSignal);
}

ArenaJournalHeader JournalHeaderFor(uint64_t sequence) {
  ArenaJournalHeader h = {};
  h.magic = kArenaJournalMagic;
  h.sequence = sequence;
  h.pageSize = kArenaPageBytes;
  return h;
}

bool AcceptableHeader(const ArenaJournalHeader& h) {
  return h.magic == kArenaJournalMagic && h.pageSize == kArenaPageBytes;
}

// One 64 KiB anonymous buffer, or 0.
uint64_t PageBuffer() { return platform_page_map(kArenaPageBytes); }
void FreePageBuffer(uint64_t buffer) { (void)platform_page_unmap(buffer, kArenaPageBytes); }

uint64_t RecordOffset(uint64_t index) { return kArenaJournalFirstRecord + index * kArenaJournalRecordBytes; }

void CloseNextJournal(ArenaRecord* record) {
  if (record->nextJournalFd >= 0) (void)platform_close(static_cast<int>(record->nextJournalFd));
  record->nextJournalFd = -1;
}

void UnlinkJournal(ArenaRecord* record, uint64_t sequence) {
  char name[kArenaPathBytes];
  JournalName(record->path, sequence, name);
  (void)ArenaFileUnlink(name);
}

void ReleaseTailAfterTop(ArenaRecord* record, ArenaHeader* h) {
  bool failed = false;
  for (uint64_t off = h->top; off < h->size;) {
    uint64_t next = (off / kArenaWindowBytes + 1) * kArenaWindowBytes;
    if (next > h->size) next = h->size;
    const uint64_t address = ArenaOffsetAddr(record, off);
    if (address != 0 && ReleaseBacking(address, next - off) != 0) failed = true;
    off = next;
  }
  if (failed) MarkStaleSpace(h);
}

}  // namespace

// ---- File-changing calls -------------------------------------------------------------------

void ArenaKillPointsArm() {
  g_Arena.killAt = static_cast<uint64_t>(EnvArenaKillAt());
  g_Arena.fileCalls = 0;
}

int64_t ArenaFilePwrite(int fd, const void* buffer, uint64_t count, uint64_t offset) {
  FileStep();
  return platform_pwrite(fd, buffer, count, static_cast<int64_t>(offset));
}

int ArenaFileFsync(int fd) {
  FileStep();
  return platform_fsync(fd);
}

int ArenaFileFdatasync(int fd) {
  FileStep();
  return platform_fdatasync(fd);
}

int ArenaFileTruncate(int fd, uint64_t length) {
  FileStep();
  return platform_ftruncate(fd, static_cast<int64_t>(length));
}

int ArenaFileUnlink(const char* path) {
  FileStep();
  return UnlinkFile(path);
}

int ArenaFileOpenCreate(const char* path, int32_t flags) {
  FileStep();
  return platform_open(path, flags | PLATFORM_O_CREAT | PLATFORM_O_CLOEXEC, 0644);
}

int ArenaFileMsync(uint64_t address, uint64_t length) {
  FileStep();
  return platform_msync(address, length);
}

// ---- Names and records ---------------------------------------------------------------------

void JournalName(const char* path, uint64_t sequence, char* out) {
  uint64_t n = 0;
  for (; n < kJournalPathChars && path[n] != 0; ++n) out[n] = path[n];
  out[n++] = '.';
  char digits[20];
  uint64_t d = 0;
  do {
    digits[d++] = static_cast<char>('0' + sequence % 10);
    sequence /= 10;
  } while (sequence != 0);
  while (d != 0) out[n++] = digits[--d];
  for (const char* s = ".jnl"; *s != 0; ++s) out[n++] = *s;
  out[n] = 0;
}

void SyncParentDir(const char* path) {
  char dir[kDirPathChars + 1];
  uint64_t n = 0;
  for (; n < kDirPathChars && path[n] != 0; ++n) dir[n] = path[n];
  dir[n] = 0;
  int64_t slash = -1;
  for (uint64_t i = 0; i < n; ++i) {
    if (dir[i] == '/') slash = static_cast<int64_t>(i);
  }
  if (slash < 0) {
    dir[0] = '.';
    dir[1] = 0;
  } else if (slash == 0) {
    dir[1] = 0;
  } else {
    dir[slash] = 0;
  }
  const int fd = platform_open(dir, PLATFORM_O_RDONLY | PLATFORM_O_CLOEXEC, 0);
  if (fd < 0) return;
  (void)ArenaFileFsync(fd);
  (void)platform_close(fd);
}

ArenaJournalRecord ArenaJournalRecordFor(ArenaRecord* record, uint64_t page, const void* image) {
  ArenaJournalRecord h = {};
  h.magic = kArenaJournalMagic;
  h.sequence = record->journalSeq;
  h.page = page;
  h.checksum = WordHash(image, kArenaPageBytes);
  h.index = record->journalCount;
  h.imageSize = kArenaPageBytes;
  return h;
}

bool ArenaWriteJournalRecord(ArenaRecord* record, const ArenaJournalRecord& header, const void* image) {
  const int fd = static_cast<int>(record->journalFd);
  const uint64_t off = RecordOffset(header.index);
  if (ArenaFilePwrite(fd, &header, sizeof header, off) != static_cast<int64_t>(sizeof header)) return false;
  return ArenaFilePwrite(fd, image, kArenaPageBytes, off + sizeof header) == static_cast<int64_t>(kArenaPageBytes);
}

int64_t AppendPageRecord(ArenaRecord* record, uint64_t page, const void* image) {
  if (!ArenaWriteJournalRecord(record, ArenaJournalRecordFor(record, page, image), image)) {
    record->journalFailed = 1;
    return 0;
  }
  ++record->journalCount;
  return 1;
}

int64_t CreateJournal(ArenaRecord* record, uint64_t sequence) {
  char name[kArenaPathBytes];
  JournalName(record->path, sequence, name);
  const int fd = ArenaFileOpenCreate(name, PLATFORM_O_RDWR | PLATFORM_O_TRUNC);
  if (fd < 0) return -1;
  const ArenaJournalHeader h = JournalHeaderFor(sequence);
  if (ArenaFilePwrite(fd, &h, sizeof h, 0) != static_cast<int64_t>(sizeof h) || ArenaFileFdatasync(fd) != 0) {
    (void)platform_close(fd);
    return -1;
  }
  SyncParentDir(record->path);
  return fd;
}

int64_t ResetJournal(ArenaRecord* record, uint64_t sequence) {
  const int fd = static_cast<int>(record->journalFd);
  const ArenaJournalHeader h = JournalHeaderFor(sequence);
  if (ArenaFileTruncate(fd, kArenaJournalFirstRecord) != 0) return 0;
  if (ArenaFilePwrite(fd, &h, sizeof h, 0) != static_cast<int64_t>(sizeof h)) return 0;
  if (ArenaFileFdatasync(fd) != 0) return 0;
  record->journalSeq = sequence;
  record->journalCount = 0;
  record->journalFailed = 0;
  return 1;
}

// ---- Checkpoint steps ----------------------------------------------------------------------

uint64_t PageInUse(ArenaRecord* record, uint64_t page) {
  const PageDescriptor* d = PageDescForRead(record, page);
  if (d == nullptr) return 0;
  const uint64_t kind = PageDescKind(d);
  return kind == kPageSmallRun || kind == kPageLargeFirst || kind == kPageLargeMore ? 1 : 0;
}

void UpdatePageChecksums(ArenaRecord* record, ArenaHeader* h) {
  const uint64_t end = h->top / kArenaPageBytes;
  const uint64_t tracked = record->trackedSize / kArenaPageBytes;
  for (uint64_t p = h->dataStart / kArenaPageBytes; p < end;) {
    if (p < tracked) {
      if (p % 8 == 0 && p + 8 <= tracked && record->dirtyBitmap[p / 8] == 0) {
        p += 8;
        continue;
      }
      if (BitTest(record->dirtyBitmap, p) == 0) {
        ++p;
        continue;
      }
    }
    const uint64_t page = ArenaOffsetAddr(record, PageOffset(p));
    const uint64_t sum =
        PageInUse(record, p) != 0 && page != 0 ? WordHash(reinterpret_cast<const void*>(page), kArenaPageBytes) : 0;
    const uint64_t e = h->sumTableOffset + 8 * p;
    NoteArenaWrite(record, e, 8);
    if (record->journalFailed != 0) return;  // the entry's page may not change
    const uint64_t slot = ArenaOffsetAddr(record, e);
    if (slot != 0) *reinterpret_cast<uint64_t*>(slot) = sum;
    ++p;
  }
}

void ReleaseDeferredPages(ArenaRecord* record) {
  const ArenaHeader* h = HeaderForRead(record);
  if (h == nullptr || record->releaseBitmap == nullptr) return;
  const uint64_t pages = h->pageCount;
  for (uint64_t p = 0; p < pages;) {
    if (p % 8 == 0 && record->releaseBitmap[p / 8] == 0) {
      p += 8;
      continue;
    }
    if (BitTest(record->releaseBitmap, p) != 0) {
      BitClear(record->releaseBitmap, p);
      uint64_t kind = kPageCleared;
      if (PageOffset(p) < h->top) {
        const PageDescriptor* d = PageDescForRead(record, p);
        kind = d != nullptr ? PageDescKind(d) : kPageCleared;
      }
      if (kind == kPageCleared || kind == kPageFreeFirst || kind == kPageFreeLast) {
        if (record->keep != 0) NoteArenaWrite(record, PageOffset(p), kArenaPageBytes);
        const uint64_t a = ArenaOffsetAddr(record, PageOffset(p));
        if (a == 0 || ReleaseBacking(a, kArenaPageBytes) != 0) {
          ArenaHeader* w = HeaderForWrite(record);
          if (w != nullptr) w->zeroOnReuse = 1;
        }
      }
    }
    ++p;
  }
}

int64_t PrepareNextJournal(ArenaRecord* record) {
  FlushArenaCaches(record);
  ArenaHeader* h = HeaderForWrite(record);
  if (h == nullptr || record->journalFailed != 0) return 0;
  const int64_t d = CreateJournal(record, h->ckSeq + 1);
  if (d < 0) return 0;
  if (h->sumTableOffset != 0) UpdatePageChecksums(record, h);
  if (record->journalFailed != 0) {
    (void)platform_close(static_cast<int>(d));
    return 0;
  }
  record->nextJournalFd = d;
  return 1;
}

// Two syncs: first every changed page under the old sequence, then the
// raised sequence. A failure of the second puts the old sequence back.
int64_t SealCheckpoint(ArenaRecord* record) {
  ArenaHeader* h = HeaderForWrite(record);
  if (h == nullptr) return 0;
  const int fd = static_cast<int>(record->fd);
  if (ArenaFileFsync(fd) != 0) return 0;
  h->ckSeq += 1;
  h->headerChecksum = HeaderChecksum(h);
  if (ArenaFileFsync(fd) == 0) return 1;
  h->ckSeq -= 1;
  h->headerChecksum = HeaderChecksum(h);
  return 0;
}

int64_t SwitchJournal(ArenaRecord* record) {
  const ArenaHeader* h = HeaderForRead(record);
  const uint64_t old = h->ckSeq - 1;
  const uint64_t failed = record->journalFailed;
  (void)platform_close(static_cast<int>(record->journalFd));
  record->journalFd = record->nextJournalFd;
  record->nextJournalFd = -1;
  record->journalSeq = old + 1;
  record->journalCount = 0;
  record->journalFailed = 0;
  if (record->keep == 0) {
    UnlinkJournal(record, old);
  } else if (record->keep < old) {
    UnlinkJournal(record, old - record->keep);
  }
  ArenaFillWords(record->dirtyBitmap, record->bitmapBytes, 0);
  ReleaseDeferredPages(record);
  record->trackedSize = HeaderForRead(record)->top;
  ProtectArena(record);
  return failed == 0 ? 1 : 0;
}

int64_t RamCheckpoint(ArenaRecord* record) {
  FlushArenaCaches(record);
  ArenaHeader* h = HeaderForWrite(record);
  if (h == nullptr) return 0;
  const uint64_t n = h->pageCount;
  const int fd = static_cast<int>(record->fd);
  if (record->protectActive == 0) {
    const uint64_t used = (h->top + kArenaPageBytes - 1) / kArenaPageBytes;
    for (uint64_t p = 0; p < n && p < used; ++p) BitSet(record->dirtyBitmap, p);
  }
  if (h->sumTableOffset != 0) {
    UpdatePageChecksums(record, h);
    for (uint64_t p = h->sumTableOffset / kArenaPageBytes; p <= (h->sumTableOffset + 8 * n - 1) / kArenaPageBytes; ++p)
      BitSet(record->dirtyBitmap, p);
  }
  const int64_t d = CreateJournal(record, h->ckSeq + 1);
  if (d < 0) return 0;
  record->nextJournalFd = d;
  const uint64_t buffer = PageBuffer();
  if (buffer == 0) {
    CloseNextJournal(record);
    return 0;
  }
  // The pre-images come from the file, which holds the last checkpoint.
  uint64_t count = 0;
  for (uint64_t p = 0; p < n && record->journalFailed == 0; ++p) {
    if (BitTest(record->dirtyBitmap, p) == 0 || PageOffset(p) >= record->trackedSize) continue;
    if (platform_pread(fd, reinterpret_cast<void*>(buffer), kArenaPageBytes, static_cast<int64_t>(PageOffset(p))) !=
        static_cast<int64_t>(kArenaPageBytes)) {
      record->journalFailed = 1;
      break;
    }
    if (AppendPageRecord(record, p, reinterpret_cast<const void*>(buffer)) == 1) ++count;
  }
  FreePageBuffer(buffer);
  if (record->journalFailed == 0 && count > 0 && ArenaFileFdatasync(static_cast<int>(record->journalFd)) != 0)
    record->journalFailed = 1;
  for (uint64_t p = 1; p < n && record->journalFailed == 0; ++p) {
    if (BitTest(record->dirtyBitmap, p) == 0) continue;
    if (ArenaFilePwrite(fd, reinterpret_cast<const void*>(record->base + PageOffset(p)), kArenaPageBytes,
                        PageOffset(p)) != static_cast<int64_t>(kArenaPageBytes))
      record->journalFailed = 1;
  }
  if (record->journalFailed == 0 && ArenaFileFdatasync(fd) != 0) record->journalFailed = 1;
  if (record->journalFailed != 0) {
    CloseNextJournal(record);
    return 0;
  }
  h = HeaderForWrite(record);
  h->ckSeq += 1;
  h->headerChecksum = HeaderChecksum(h);
  if (ArenaFilePwrite(fd, reinterpret_cast<const void*>(record->base), kArenaPageBytes, 0) !=
          static_cast<int64_t>(kArenaPageBytes) ||
      ArenaFileFdatasync(fd) != 0) {
    record->journalFailed = 1;
    h->ckSeq -= 1;
    h->headerChecksum = HeaderChecksum(h);
    CloseNextJournal(record);
    return 0;
  }
  return SwitchJournal(record);
}

int64_t ArenaCheckpoint(ArenaRecord* record) {
  if (record == nullptr || record->fd < 0) return 0;
  if (record->journalFd < 0) return ArenaFileFsync(static_cast<int>(record->fd)) == 0 ? 1 : 0;
  if (record->ramMode != 0) return RamCheckpoint(record);
  // A pre-image that could not be saved during the interval left its page
  // unchanged; the checkpoint tries the journal again for the pages it
  // writes itself (header, checksum table), goes no further when that
  // fails too, and reports the earlier failure even when it completes.
  const uint64_t earlier = record->journalFailed;
  record->journalFailed = 0;
  if (PrepareNextJournal(record) != 0) {
    if (SealCheckpoint(record) == 1) {
      record->journalFailed |= earlier;
      return SwitchJournal(record);
    }
    CloseNextJournal(record);
  }
  record->journalFailed |= earlier;
  return 0;
}

// ---- Set-up and replay ---------------------------------------------------------------------

namespace {

// Whether record k passes every test of a replay; its image is then in
// buffer and its header in *out.
bool RecordPasses(int journal, uint64_t k, uint64_t sequence, uint64_t pages, uint64_t buffer,
                  ArenaJournalRecord* out) {
  const uint64_t off = RecordOffset(k);
  ArenaJournalRecord& rh = *out;
  rh = {};
  if (platform_pread(journal, &rh, sizeof rh, static_cast<int64_t>(off)) != static_cast<int64_t>(sizeof rh) ||
      rh.magic != kArenaJournalMagic || rh.sequence != sequence || rh.index != k || rh.imageSize != kArenaPageBytes ||
      rh.page >= pages)
    return false;
  return platform_pread(journal, reinterpret_cast<void*>(buffer), kArenaPageBytes,
                        static_cast<int64_t>(off + sizeof rh)) == static_cast<int64_t>(kArenaPageBytes) &&
         WordHash(reinterpret_cast<const void*>(buffer), kArenaPageBytes) == rh.checksum;
}

}  // namespace

// Records are only ever appended, so a crash can spoil the last one alone:
// a record that fails while a later one passes is damage, and the pages of
// the later records would stay changed. Such a journal is refused before
// anything is copied.
int64_t ReplayJournal(ArenaRecord* record, int journal, uint64_t sequence, uint64_t pages, uint64_t target) {
  ArenaJournalHeader jh = {};
  if (platform_pread(journal, &jh, sizeof jh, 0) != static_cast<int64_t>(sizeof jh) || !AcceptableHeader(jh) ||
      jh.sequence != sequence)
    return 0;
  const uint64_t buffer = PageBuffer();
  if (buffer == 0) return -1;
  // The pre-image of the header page names the arena it came from: a
  // journal of another arena put in this one's place is never replayed.
  const ArenaHeader* own = HeaderForRead(record);
  ArenaJournalRecord rh = {};
  uint64_t passing = 0;
  for (; RecordPasses(journal, passing, sequence, pages, buffer, &rh); ++passing) {
    const auto* image = reinterpret_cast<const ArenaHeader*>(buffer);
    if (rh.page == 0 && own != nullptr &&
        (image->arenaId != own->arenaId || std::memcmp(image->arenaUuid, own->arenaUuid, sizeof own->arenaUuid) != 0)) {
      FreePageBuffer(buffer);
      return -3;
    }
  }
  PlatformStatInfo info = {};
  const uint64_t length = platform_fstat(journal, &info) == 0 && info.size > 0 ? static_cast<uint64_t>(info.size) : 0;
  for (uint64_t later = passing + 1; RecordOffset(later) + kArenaJournalRecordBytes <= length; ++later) {
    if (RecordPasses(journal, later, sequence, pages, buffer, &rh)) {
      FreePageBuffer(buffer);
      return -2;
    }
  }
  uint64_t k = 0;
  for (; k < passing && RecordPasses(journal, k, sequence, pages, buffer, &rh); ++k) {
    const uint64_t destination =
        target != 0 ? target + PageOffset(rh.page) : ArenaOffsetAddr(record, PageOffset(rh.page));
    if (destination == 0) break;
    ArenaCopyWords(reinterpret_cast<void*>(destination), reinterpret_cast<const void*>(buffer), kArenaPageBytes);
  }
  FreePageBuffer(buffer);
  return static_cast<int64_t>(k);
}

int64_t JournalSetup(ArenaRecord* record, uint64_t opening, const char** refusal) {
  const auto refuse = [&](const char* reason) {
    if (refusal != nullptr) *refusal = reason;
    return int64_t{0};
  };
  ArenaHeader* h = HeaderForRead(record);
  if (h == nullptr) return refuse("the header cannot be read");
  char name[kArenaPathBytes];
  JournalName(record->path, h->ckSeq, name);
  int journal = ArenaFileOpenCreate(name, PLATFORM_O_RDWR);
  if (journal < 0) return refuse("its journal cannot be opened");
  if (opening == 0) SyncParentDir(record->path);
  record->bitmapBytes = (h->pageCount + 63) / 64 * 8;
  const uint64_t bitmaps = platform_page_map(2 * record->bitmapBytes);
  if (bitmaps == 0) {
    (void)platform_close(journal);
    return refuse("no memory for its write bitmaps");
  }
  const auto dropBitmaps = [&] {
    (void)platform_page_unmap(bitmaps, 2 * record->bitmapBytes);
    record->dirtyBitmap = nullptr;
    record->releaseBitmap = nullptr;
  };
  record->dirtyBitmap = reinterpret_cast<uint8_t*>(bitmaps);
  record->releaseBitmap = reinterpret_cast<uint8_t*>(bitmaps + record->bitmapBytes);
  if (opening != 0) {
    const bool valid = HeaderChecksum(h) == h->headerChecksum;
    ArenaJournalHeader jh = {};
    const bool acceptable =
        platform_pread(journal, &jh, sizeof jh, 0) == static_cast<int64_t>(sizeof jh) && AcceptableHeader(jh);
    int64_t n = 0;
    if (acceptable && (jh.sequence == h->ckSeq || !valid)) n = ReplayJournal(record, journal, jh.sequence, h->pageCount, 0);
    // A header that still does not verify over an empty journal: the
    // crash came while a checkpoint stored its raised sequence, and the
    // journal before it, still on disk, takes the arena back whole.
    if (n == 0 && h->ckSeq > 1 && HeaderChecksum(h) != h->headerChecksum) {
      const uint64_t previous = h->ckSeq - 1;
      JournalName(record->path, previous, name);
      const int before = platform_open(name, PLATFORM_O_RDWR | PLATFORM_O_CLOEXEC, 0);
      if (before >= 0) {
        n = ReplayJournal(record, before, previous, h->pageCount, 0);
        if (n > 0) {
          (void)platform_close(journal);
          journal = before;
        } else {
          (void)platform_close(before);
        }
      }
    }
    if (n < 0) {
      (void)platform_close(journal);
      dropBitmaps();
      return refuse(n == -3   ? "its journal holds the header page of another arena"
                    : n == -2 ? "its journal is damaged before its end"
                              : "no memory to replay its journal");
    }
    // The header must verify before the tail is released: a release that
    // fails marks the space stale and reseals the header, which would pass
    // off a header the journal did not restore as a good one.
    h = HeaderForRead(record);
    if (HeaderChecksum(h) != h->headerChecksum) {
      (void)platform_close(journal);
      dropBitmaps();
      return refuse("the header checksum does not verify and no journal restores it");
    }
    if (n > 0) {
      ReleaseTailAfterTop(record, h);
      if (ArenaFileFsync(static_cast<int>(record->fd)) != 0) {
        (void)platform_close(journal);
        dropBitmaps();
        return refuse("the pages its journal gave back cannot be synced");
      }
    }
    record->recovered = static_cast<uint64_t>(n);
  }
  record->journalFd = journal;
  record->trackedSize = h->top;
  record->keep = h->keep;
  if (ResetJournal(record, h->ckSeq) == 0) {
    record->journalFd = -1;
    (void)platform_close(journal);
    dropBitmaps();
    return refuse("its journal cannot be reset");
  }
  ProtectArena(record);
  return 1;
}

}  // namespace zav
