// Turning an arena file into an open arena and back. Create writes a new
// file with a fresh header; open validates an existing one; both map the
// file, attach the journal and RAM mode when the flags ask for them, and
// register the record under its id as their last step, so a pointer never
// resolves into a half-made arena. Close makes the arena durable, then
// undoes everything in reverse. A named file is locked exclusively (flock)
// from create or open to close.
//
// Every failure answers 0 and leaves nothing taken: a slot claimed is
// released, a descriptor obtained is closed. Two kinds of failure also
// leave their reason in ArenaOpenErrorCode (1 locked, 2 no file); a
// refused header, a journal that cannot be set up or does not restore a
// header that verifies, or a RAM mode that cannot be entered, leaves the
// word alone and names the failed check on standard error.
//
// Arena descriptors are opened close-on-exec: a child process that kept
// one would keep the exclusive lock, and the next open of the arena would
// fail for as long as the child runs.
#include <cstring>

#include "memory/memory.h"
#include "persist/detail/arena_internal.h"

namespace zav {

namespace {

constexpr char kArenaMagic[8] = {'Z', 'A', 'V', 'A', 'R', 'E', 'N', 'A'};
constexpr char kCrashMagic[8] = {'Z', 'A', 'V', 'A', 'C', 'R', 'S', 'H'};
constexpr char kTempPath[] = "[temp]";
constexpr char kTempFileName[] = "zav_arena_temp";
constexpr uint64_t kUuidBytes = 16;
constexpr uint64_t kMarkerNameBytes = kArenaMarkerPathChars + sizeof(".crash");

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// At most 255 characters of path, then a NUL.
void CopyRecordPath(char* out, const char* path) {
  uint64_t n = 0;
  for (; n < kArenaPathBytes - 1 && path[n] != 0; ++n) out[n] = path[n];
  out[n] = 0;
}

void SetOpenError(uint64_t code) { g_Arena.ArenaOpenErrorCode = code; }

uint64_t FirstFreeTempId() {
  for (uint64_t id = kArenaTempIdFirst; id <= kArenaTempIdLast; ++id) {
    if (g_Arena.ArenaRegistry[id] == nullptr) return id;
  }
  return kArenaTempIdLast + 1;
}

// The uuid from the random source; when it delivers less than 16 bytes,
// bytes derived from the id and the size stand in.
void FillUuid(uint8_t* uuid, uint64_t arenaId, uint64_t size) {
  uint8_t random[kUuidBytes];
  if (platform_getrandom(random, kUuidBytes, 0) == static_cast<int64_t>(kUuidBytes)) {
    std::memcpy(uuid, random, kUuidBytes);
    return;
  }
  for (uint64_t i = 0; i < kUuidBytes; ++i) uuid[i] = static_cast<uint8_t>(arenaId * 131 + i * 7 + size);
}

// The fields of a new header. The file is new and zero, so every field not
// written here, the quarantine ring and the pin lists among them, is 0.
void WriteNewHeader(ArenaHeader* h, uint64_t arenaId, uint64_t size, uint64_t flags, uint64_t metaPages,
                    uint64_t sumPages) {
  std::memcpy(h->magic, kArenaMagic, sizeof kArenaMagic);
  h->version = static_cast<uint32_t>(kArenaVersion);
  h->flags = static_cast<uint32_t>(flags);
  h->arenaId = arenaId;
  h->size = size;
  h->root = 0;
  h->allocs = 0;
  h->nextStamp = 1;
  FillUuid(h->arenaUuid, arenaId, size);
  h->pageTableOffset = kArenaPageBytes;
  h->pageCount = size / kArenaPageBytes;
  h->dataStart = (1 + metaPages + sumPages) * kArenaPageBytes;
  h->top = h->dataStart;
  h->freeRunHead = 0;
  for (uint32_t& c : h->classHead) c = 0;
  h->quarantineHead = 0;
  h->quarantineCount = 0;
  for (uint64_t i = 0; i < 16; ++i) {
    h->spanStart[i] = 0;
    h->spanWindows[i] = 0;
  }
  h->zeroOnReuse = 0;
  h->stampField = 0;
  h->ckSeq = 0;
  h->headerChecksum = 0;
  h->keep = 0;
  h->groupEpoch = 0;
  h->sumTableOffset = sumPages != 0 ? (1 + metaPages) * kArenaPageBytes : 0;
  h->persistPinCount = 0;
}

// The checks of an open, before anything is mapped: nullptr when the header
// passes, else the check that failed. The file's real length must hold the
// header's size: a cut file is never mapped past its end, so a touch of the
// missing part cannot end the process with SIGBUS.
const char* HeaderRefusal(const ArenaHeader& h, int64_t bytesRead, int fd) {
  if (bytesRead != static_cast<int64_t>(kArenaHeaderBytes)) return "the file is shorter than a header";
  if (std::memcmp(h.magic, kArenaMagic, sizeof kArenaMagic) != 0) return "no arena magic";
  if (h.version != kArenaVersion) return "unknown version";
  if (h.arenaId > kArenaMaxId) return "arena id out of range";
  if (g_Arena.ArenaRegistry[h.arenaId] != nullptr) return "an arena with its id is open";
  if (h.size < kArenaMinFileBytes) return "size below the minimum";
  if (h.pageCount != h.size / kArenaPageBytes) return "page count does not match the size";
  if (h.pageTableOffset != kArenaPageBytes) return "bad page table offset";
  if (h.dataStart < kArenaMinDataStart) return "data start below the minimum";
  if (h.top < h.dataStart || h.top > h.size) return "top outside the data";
  PlatformStatInfo info = {};
  if (platform_fstat(fd, &info) != 0 || info.size < 0) return "the file's length cannot be read";
  if (static_cast<uint64_t>(info.size) < h.size) return "the file is shorter than its size";
  return nullptr;
}

}  // namespace

// One line on standard error, formatted by hand into a bounded buffer
// (the path is cut at the record's 255 characters):
// "arena: <path> refused: <reason>".
void ArenaReportRefusal(const char* path, const char* reason) {
  char line[kArenaPathBytes + 128];
  uint64_t n = 0;
  const auto put = [&](const char* text, uint64_t most) {
    for (uint64_t k = 0; text[k] != 0 && k < most && n < sizeof line - 1; ++k) line[n++] = text[k];
  };
  put("arena: ", sizeof line);
  put(path, kArenaPathBytes - 1);
  put(" refused: ", sizeof line);
  put(reason, sizeof line);
  line[n++] = '\n';
  (void)platform_write(2, line, n);
}

void ArenaCrashMarkerName(const char* path, char* out) {
  uint64_t n = 0;
  for (; n < kArenaMarkerPathChars && path[n] != 0; ++n) out[n] = path[n];
  for (const char* s = ".crash"; *s != 0; ++s) out[n++] = *s;
  out[n] = 0;
}

ArenaRecord* ArenaCreateFile(const char* path, uint64_t size, uint64_t arenaId, uint64_t flags) {
  // 1-2. RAM mode implies the journal; a temporary arena has none, a name
  // of its own and an id of the temporary range.
  if ((flags & kArenaFlagRam) != 0) flags |= kArenaFlagJournal;
  const bool temporary = (flags & kArenaFlagTemp) != 0;
  if (temporary) {
    flags &= ~kArenaFlagJournal;
    if (arenaId == 0) arenaId = FirstFreeTempId();
    if (arenaId < kArenaTempIdFirst || arenaId > kArenaTempIdLast) return nullptr;
    if (path == nullptr) path = kTempPath;
  }
  // 3. Id 0 passes for a named arena: it works through its record, but it
  // is never registered, so its pointers do not resolve.
  if (path == nullptr || arenaId > kArenaMaxId || g_Arena.ArenaRegistry[arenaId] != nullptr) return nullptr;

  // 4. Whole pages, at least four.
  if (size < kArenaMinFileBytes) size = kArenaMinFileBytes;
  size = CeilDiv(size, kArenaPageBytes) * kArenaPageBytes;
  const uint64_t pageCount = size / kArenaPageBytes;
  const uint64_t metaPages = CeilDiv(pageCount * sizeof(PageDescriptor), kArenaPageBytes);
  const uint64_t sumPages = (flags & kArenaFlagJournal) != 0 ? CeilDiv(pageCount * 8, kArenaPageBytes) : 0;

  // 5-7. The descriptor, the lock, an empty file of the final size.
  const int fd = temporary ? platform_memfd_create(kTempFileName, PLATFORM_MFD_CLOEXEC)
                           : platform_open(path, PLATFORM_O_RDWR | PLATFORM_O_CREAT | PLATFORM_O_CLOEXEC, 0644);
  if (fd < 0) {
    SetOpenError(kArenaOpenErrorFile);
    return nullptr;
  }
  if (!temporary) {
    if (platform_flock(fd, PLATFORM_LOCK_EX | PLATFORM_LOCK_NB) != 0) {
      (void)platform_close(fd);
      SetOpenError(kArenaOpenErrorLocked);
      return nullptr;
    }
    if (platform_ftruncate(fd, 0) != 0) {
      (void)platform_close(fd);
      SetOpenError(kArenaOpenErrorFile);
      return nullptr;
    }
  }
  if (platform_ftruncate(fd, static_cast<int64_t>(size)) != 0) {
    (void)platform_close(fd);
    return nullptr;
  }

  // 8-11. Map, then the header and the record.
  ArenaRecord* record = ArenaMap(fd, size, flags, 0);
  if (record == nullptr) {
    (void)platform_close(fd);
    return nullptr;
  }
  record->arenaId = arenaId;
  record->flags = flags;
  ArenaHeader* h = HeaderForWrite(record);
  WriteNewHeader(h, arenaId, size, flags, metaPages, sumPages);
  CopyRecordPath(record->path, path);

  // 12. A journaled arena starts durable, sealed, with its first journal.
  if ((flags & kArenaFlagJournal) != 0) {
    h->ckSeq = 1;
    h->headerChecksum = HeaderChecksum(h);
    if (ArenaFileFsync(fd) != 0 || JournalSetup(record, 0) == 0) {
      ArenaUnmap(record);
      (void)platform_close(fd);
      ArenaSlotRelease(record);
      return nullptr;
    }
  }
  // 13-14.
  if ((flags & kArenaFlagRam) != 0 && ArenaEnterRamMode(record) == 0) {
    ArenaCloseFile(record);
    return nullptr;
  }
  return ArenaRegistryAdd(record);
}

ArenaRecord* ArenaOpenFile(const char* path, uint64_t extraFlags, uint64_t windowBudget) {
  if (path == nullptr) return nullptr;
  const int fd = platform_open(path, PLATFORM_O_RDWR | PLATFORM_O_CLOEXEC, 0);
  if (fd < 0) {
    SetOpenError(kArenaOpenErrorFile);
    return nullptr;
  }
  // The lock is held until close: a second open of the file, here or in
  // another process, fails at this step while the first is open.
  if (platform_flock(fd, PLATFORM_LOCK_EX | PLATFORM_LOCK_NB) != 0) {
    (void)platform_close(fd);
    SetOpenError(kArenaOpenErrorLocked);
    return nullptr;
  }
  ArenaHeader h = {};
  const int64_t got = platform_pread(fd, &h, kArenaHeaderBytes, 0);
  if (const char* refusal = HeaderRefusal(h, got, fd)) {
    (void)platform_close(fd);
    ArenaReportRefusal(path, refusal);
    return nullptr;
  }
  // The extra flags act on the mapping only; the record keeps the file's.
  ArenaRecord* record = ArenaMap(fd, h.size, extraFlags | h.flags, windowBudget);
  if (record == nullptr) {
    (void)platform_close(fd);
    ArenaReportRefusal(path, "the file cannot be mapped");
    return nullptr;
  }
  record->arenaId = h.arenaId;
  record->flags = h.flags;
  CopyRecordPath(record->path, path);
  record->recovered = 0;
  if ((h.flags & kArenaFlagJournal) != 0) {
    ArenaReadCrashMarker(record);
    const char* refusal = "its journal cannot be set up";
    if (JournalSetup(record, 1, &refusal) == 0) {
      ArenaUnmap(record);
      (void)platform_close(fd);
      ArenaSlotRelease(record);
      ArenaReportRefusal(path, refusal);
      return nullptr;
    }
  }
  if ((h.flags & kArenaFlagRam) != 0 && ArenaEnterRamMode(record) == 0) {
    ArenaCloseFile(record);
    ArenaReportRefusal(path, "RAM mode cannot be entered");
    return nullptr;
  }
  (void)ArenaRegistryAdd(record);
  ArenaRestorePins(record);
  return record;
}

ArenaRecord* ArenaOpenPath(const char* path) { return ArenaOpenFile(path, 0, 0); }

// The descriptor stays with the caller: a failed mapping never closes it.
ArenaRecord* ArenaMap(int fd, uint64_t size, uint64_t flags, uint64_t windowBudget) {
  ArenaRecord* record = ArenaSlotClaim();
  if (record == nullptr) return nullptr;
  record->fd = fd;
  record->size = size;
  record->windowCount = CeilDiv(size, kArenaWindowBytes);
  record->mappedWindows = 0;
  record->mapGeneration = 0;
  record->windowLock = 0;
  record->windowed = (flags & kArenaFlagWindowed) != 0 || size > kArenaAlwaysWindowedAbove ? 1 : 0;
  record->windowBudget = windowBudget != 0 ? windowBudget : kArenaDefaultWindowBudget;
  if (record->windowed == 0) {
    const uint64_t base = platform_map_file_shared(fd, size, 0);
    if (base == 0) {
      ArenaSlotRelease(record);
      return nullptr;
    }
    record->base = base;
    record->windowTable = nullptr;
    record->windowGenTable = nullptr;
    ArenaMapSetup(record, flags);
    return record;
  }
  const uint64_t tableBytes = ArenaWindowTableBytes(record->windowCount);
  const uint64_t tables = platform_page_map(2 * tableBytes);
  if (tables == 0) {
    ArenaSlotRelease(record);
    return nullptr;
  }
  record->windowTable = reinterpret_cast<uint64_t*>(tables);
  record->windowGenTable = reinterpret_cast<uint64_t*>(tables + tableBytes);
  record->base = 0;
  if (ArenaOffsetAddr(record, 0) == 0) {
    (void)platform_page_unmap(tables, 2 * tableBytes);
    record->windowTable = nullptr;
    record->windowGenTable = nullptr;
    ArenaSlotRelease(record);
    return nullptr;
  }
  ArenaMapSetup(record, flags);
  return record;
}

void ArenaMapSetup(ArenaRecord* record, uint64_t flags) {
  BuildSizeClassIndex();
  record->cacheBlocks = 0;
  record->instance = zav_sync_add_and_fetch_8(&g_Arena.mappingCounter, 1);
  record->slot = static_cast<uint64_t>(record - g_Arena.pool.records);
  record->threadCaches = (flags & (kArenaFlagQuarantine | kArenaFlagNoCaches)) == 0 ? 1 : 0;
}

void ArenaUnmap(ArenaRecord* record) {
  if (record->windowed == 0) {
    if (record->base != 0) (void)platform_page_unmap(record->base, record->size);
    record->base = 0;
    return;
  }
  if (record->windowTable == nullptr) return;
  record->windowBudget = 0;
  (void)ReleaseWindows(record);
  if (record->windowTable[0] != 0) {
    const uint64_t first = record->size < kArenaWindowBytes ? record->size : kArenaWindowBytes;
    (void)platform_page_unmap(record->windowTable[0], first);
    record->windowTable[0] = 0;
  }
  (void)platform_page_unmap(reinterpret_cast<uint64_t>(record->windowTable),
                            2 * ArenaWindowTableBytes(record->windowCount));
  record->windowTable = nullptr;
  record->windowGenTable = nullptr;
}

void ArenaCloseFile(ArenaRecord* record) {
  if (record == nullptr) return;
  // 2. Cached blocks go back first, so the file counts none of them live.
  if (record->threadCaches == 1) {
    FlushArenaCaches(record);
    RetireArenaCaches(record);
    record->threadCaches = 0;
  }
  record->instance = 0;
  // 4. Durable before it goes: a checkpoint when journaled, else a sync.
  // Close reports nothing, whatever they answer.
  if (record->fd >= 0 && record->journalFd >= 0) {
    (void)ArenaCheckpoint(record);
  } else if (record->fd >= 0) {
    (void)platform_fsync(static_cast<int>(record->fd));
  }
  record->protectActive = 0;
  if (record->journalFd >= 0) {
    (void)platform_close(static_cast<int>(record->journalFd));
    record->journalFd = -1;
    if (record->dirtyBitmap != nullptr)
      (void)platform_page_unmap(reinterpret_cast<uint64_t>(record->dirtyBitmap), 2 * record->bitmapBytes);
    record->dirtyBitmap = nullptr;
    record->releaseBitmap = nullptr;
  }
  ArenaUnmap(record);
  if (record->fd >= 0) (void)platform_close(static_cast<int>(record->fd));
  ArenaRegistryRemove(record);
  record->base = 0;
  record->fd = -1;
  ArenaSlotRelease(record);
}

// A marker is consumed by the first open that finds it, whatever it holds.
void ArenaReadCrashMarker(ArenaRecord* record) {
  char name[kMarkerNameBytes];
  ArenaCrashMarkerName(record->path, name);
  record->lastCrash = 0;
  const int fd = platform_open(name, PLATFORM_O_RDONLY | PLATFORM_O_CLOEXEC, 0);
  if (fd < 0) return;
  ArenaCrashMarker marker = {};
  if (platform_read(fd, &marker, sizeof marker) == static_cast<int64_t>(sizeof marker) &&
      std::memcmp(marker.magic, kCrashMagic, sizeof kCrashMagic) == 0)
    record->lastCrash = marker.signal;
  (void)platform_close(fd);
  (void)UnlinkFile(name);
}

// Inside the signal handler: no lock, no allocation, descriptor calls only.
// Plain and temporary arenas need no marker; a journaled one gets its last
// checkpoint back from its journal at the next open.
void ArenaCrashHook(int64_t signal_number) {
  ArenaRecordPool& pool = g_Arena.pool;
  for (uint64_t i = 1; i < kArenaRecordSlots; ++i) {
    if (pool.inUse[i] == 0) continue;
    const ArenaRecord& r = pool.records[i];
    if (r.fd < 0 || r.journalFd < 0) continue;
    char name[kMarkerNameBytes];
    ArenaCrashMarkerName(r.path, name);
    const int fd =
        platform_open(name, PLATFORM_O_WRONLY | PLATFORM_O_CREAT | PLATFORM_O_TRUNC | PLATFORM_O_CLOEXEC, 0644);
    if (fd < 0) continue;
    ArenaCrashMarker marker = {};
    std::memcpy(marker.magic, kCrashMagic, sizeof kCrashMagic);
    marker.signal = static_cast<uint64_t>(signal_number);
    marker.journalSeq = r.journalSeq;
    marker.journalCount = r.journalCount;
    (void)platform_write(fd, &marker, sizeof marker);
    (void)platform_fsync(fd);
    (void)platform_close(fd);
  }
}

void NoteArenaWriteIfTracked(ArenaRecord* record, uint64_t offset, uint64_t length) {
  if (record != nullptr && record->journalFd >= 0 && offset != 0) NoteArenaWrite(record, offset, length);
}

}  // namespace zav
