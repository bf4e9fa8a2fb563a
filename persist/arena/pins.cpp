// Pinned ranges. A pin locks the host pages under a range of an arena in
// RAM and hands out the address of its first byte; pins are counted per
// exact (arena id, offset, length), and the pages are unlocked when the
// count falls to zero. A persistent pin is also listed in the header, so
// every later open pins it again. One table of 4096 pins serves the whole
// process under one spin lock, a leaf lock: nothing else is taken while it
// is held, and it is never held across a lookup or a translation.
#include "persist/detail/arena_internal.h"

namespace zav {

namespace {

constexpr uint64_t kLockUnit = 4096;  // page locks are made in 4096-byte units, whatever the host's page
constexpr uint64_t kWriteFlag = 1;    // bit 0 of Lock's flags: the range will be written

ArenaPinState& Pins() { return g_Arena.pins; }

void SetPinError(uint64_t code) { __atomic_store_n(&g_Arena.ArenaPinErrorCode, code, __ATOMIC_RELAXED); }

bool Matches(const ArenaPinEntry& e, uint64_t arenaId, uint64_t offset, uint64_t length) {
  return e.count != 0 && e.arenaId == arenaId && e.offset == offset && e.length == length;
}

// The entry of exactly (arena id, offset, length) in the header's list, or -1.
int64_t PersistIndex(const ArenaHeader* h, uint64_t offset, uint64_t length) {
  const uint64_t n = h->persistPinCount < kArenaMaxPersistPins ? h->persistPinCount : kArenaMaxPersistPins;
  for (uint64_t i = 0; i < n; ++i) {
    if (h->persistPinOffset[i] == offset && h->persistPinLength[i] == length) return static_cast<int64_t>(i);
  }
  return -1;
}

// The header's list has no lock of its own; the arena lock keeps two
// persist or unpersist calls on one arena apart (the pin lock is taken
// inside it, as a leaf).
struct ArenaLockScope {
  explicit ArenaLockScope(ArenaRecord* r) : record(r) { ArenaLock(record); }
  ~ArenaLockScope() { ArenaUnlock(record); }
  ArenaRecord* record;
};

// The header holding the persistent list of the pointer's arena, with its
// record; null when the arena is not mounted.
const ArenaHeader* PersistListOf(ArenaPtr p, ArenaRecord** record) {
  *record = ArenaPtrRecord(p);
  return *record != nullptr ? HeaderForRead(*record) : nullptr;
}

}  // namespace

uint64_t ArenaRangeAddress(ArenaRecord* record, uint64_t offset, uint64_t length) {
  if (record == nullptr || length == 0) return 0;
  const uint64_t end = offset + length;
  if (end < offset || end > record->size) return 0;
  const uint64_t first = ArenaDataAddr(record, offset);
  if (first == 0) return 0;
  const uint64_t last = ArenaDataAddr(record, end - 1);
  return last == first + length - 1 ? first : 0;
}

int64_t ArenaLockPages(uint64_t address, uint64_t length) {
  const uint64_t start = address / kLockUnit * kLockUnit;
  const uint64_t end = (address + length + kLockUnit - 1) / kLockUnit * kLockUnit;
  return platform_mlock(start, end - start);
}

int64_t ArenaUnlockPages(uint64_t address, uint64_t length) {
  const uint64_t start = address / kLockUnit * kLockUnit;
  const uint64_t end = (address + length + kLockUnit - 1) / kLockUnit * kLockUnit;
  return platform_munlock(start, end - start);
}

void ArenaPinLockAcquire() { ArenaSpinAcquire(&Pins().ArenaPinLock); }

void ArenaPinLockRelease() { ArenaSpinRelease(&Pins().ArenaPinLock); }

// A match anywhere in the table wins over a free entry before it.
uint64_t ArenaPinRange(ArenaPtr p, uint64_t length, uint64_t flags) {
  ArenaRecord* record = ArenaPtrRecord(p);
  const uint64_t offset = ArenaPtrOffset(p);
  const uint64_t address = ArenaRangeAddress(record, offset, length);
  if (address == 0) {
    SetPinError(kArenaPinErrorRange);
    return 0;
  }
  ArenaPinState& pins = Pins();
  ArenaPinLockAcquire();
  ArenaPinEntry* free_entry = nullptr;
  ArenaPinEntry* match = nullptr;
  for (ArenaPinEntry& e : pins.ArenaPinTable) {
    if (Matches(e, record->arenaId, offset, length)) {
      match = &e;
      break;
    }
    if (free_entry == nullptr && e.count == 0) free_entry = &e;
  }
  if (match != nullptr) {
    match->count += 1;
  } else if (free_entry == nullptr) {
    ArenaPinLockRelease();
    SetPinError(kArenaPinErrorTableFull);
    return 0;
  } else if (ArenaLockPages(address, length) != 0) {
    ArenaPinLockRelease();
    SetPinError(kArenaPinErrorLock);
    return 0;
  } else {
    *free_entry = ArenaPinEntry{record->arenaId, offset, length, 1, address};
  }
  ArenaPinLockRelease();
  if ((flags & kWriteFlag) != 0 && record->journalFd >= 0) NoteArenaWriteIfTracked(record, offset, length);
  return address;
}

// The host does not count page locks: when an entry goes, the pages of the
// arena's remaining pins are locked again.
uint64_t ArenaUnpinRange(ArenaPtr p, uint64_t length) {
  const uint64_t arenaId = ArenaPtrId(p);
  const uint64_t offset = ArenaPtrOffset(p);
  ArenaPinState& pins = Pins();
  ArenaPinLockAcquire();
  ArenaPinEntry* entry = nullptr;
  for (ArenaPinEntry& e : pins.ArenaPinTable) {
    if (Matches(e, arenaId, offset, length)) {
      entry = &e;
      break;
    }
  }
  if (entry == nullptr) {
    ArenaPinLockRelease();
    return 0;
  }
  entry->count -= 1;
  if (entry->count == 0) {
    (void)ArenaUnlockPages(entry->address, entry->length);
    for (const ArenaPinEntry& e : pins.ArenaPinTable) {
      if (e.count != 0 && e.arenaId == arenaId) (void)ArenaLockPages(e.address, e.length);
    }
  }
  ArenaPinLockRelease();
  return 1;
}

uint64_t ArenaPersistPin(ArenaPtr p, uint64_t length) {
  ArenaRecord* record = nullptr;
  const ArenaHeader* h = PersistListOf(p, &record);
  if (h == nullptr) return 0;
  ArenaLockScope hold(record);
  if (PersistIndex(h, ArenaPtrOffset(p), length) >= 0) return 1;
  if (h->persistPinCount >= kArenaMaxPersistPins) return 0;
  if (ArenaPinRange(p, length, 0) == 0) return 0;
  ArenaHeader* w = HeaderForWrite(record);
  w->persistPinOffset[w->persistPinCount] = ArenaPtrOffset(p);
  w->persistPinLength[w->persistPinCount] = length;
  w->persistPinCount += 1;
  return 1;
}

uint64_t ArenaUnpersistPin(ArenaPtr p, uint64_t length) {
  ArenaRecord* record = nullptr;
  const ArenaHeader* h = PersistListOf(p, &record);
  if (h == nullptr) return 0;
  {
    ArenaLockScope hold(record);
    const int64_t i = PersistIndex(h, ArenaPtrOffset(p), length);
    if (i < 0) return 0;
    ArenaHeader* w = HeaderForWrite(record);
    for (uint64_t j = static_cast<uint64_t>(i); j + 1 < w->persistPinCount; ++j) {
      w->persistPinOffset[j] = w->persistPinOffset[j + 1];
      w->persistPinLength[j] = w->persistPinLength[j + 1];
    }
    w->persistPinCount -= 1;
  }
  (void)ArenaUnpinRange(p, length);
  return 1;
}

// Failures are not reported: a range that cannot be pinned stays unpinned
// and the pin error tells why.
void ArenaRestorePins(ArenaRecord* record) {
  const ArenaHeader* h = HeaderForRead(record);
  if (h == nullptr) return;
  for (uint64_t i = 0; i < h->persistPinCount && i < kArenaMaxPersistPins; ++i)
    (void)ArenaPinRange(ArenaPtrMake(record->arenaId, h->persistPinOffset[i]), h->persistPinLength[i], 0);
}

uint64_t ArenaPinCount(uint64_t arenaId) {
  uint64_t n = 0;
  ArenaPinLockAcquire();
  for (const ArenaPinEntry& e : Pins().ArenaPinTable) {
    if (e.count != 0 && e.arenaId == arenaId) ++n;
  }
  ArenaPinLockRelease();
  return n;
}

// The arena's mapping is gone by now, and with it its page locks.
void ArenaForgetPins(uint64_t arenaId) {
  ArenaPinLockAcquire();
  for (ArenaPinEntry& e : Pins().ArenaPinTable) {
    if (e.arenaId == arenaId) e.count = 0;
  }
  ArenaPinLockRelease();
}

uint64_t ArenaWindowHasPin(ArenaRecord* record, uint64_t window) {
  const uint64_t low = window * kArenaWindowBytes;
  const uint64_t high = low + kArenaWindowBytes;
  uint64_t found = 0;
  ArenaPinLockAcquire();
  for (const ArenaPinEntry& e : Pins().ArenaPinTable) {
    if (e.count != 0 && e.arenaId == record->arenaId && e.offset < high && e.offset + e.length > low) {
      found = 1;
      break;
    }
  }
  ArenaPinLockRelease();
  return found;
}

}  // namespace zav

using namespace zav;

extern "C" {

ZAV_ENTRY uint64_t Arena_Lock(uint64_t* block, uint64_t, ThreadContext* tc) {
  return ArenaReturn(
      tc, ArenaPinRange(static_cast<ArenaPtr>(ArenaIntParam(block, 0)), static_cast<uint64_t>(ArenaIntParam(block, 1)),
                        static_cast<uint64_t>(ArenaIntParam(block, 2))));
}

ZAV_ENTRY uint64_t Arena_Unlock(uint64_t* block, uint64_t, ThreadContext* tc) {
  return ArenaReturn(tc, ArenaUnpinRange(static_cast<ArenaPtr>(ArenaIntParam(block, 0)),
                                         static_cast<uint64_t>(ArenaIntParam(block, 1))));
}

ZAV_ENTRY uint64_t Arena_Persist(uint64_t* block, uint64_t, ThreadContext* tc) {
  return ArenaReturn(tc, ArenaPersistPin(static_cast<ArenaPtr>(ArenaIntParam(block, 0)),
                                         static_cast<uint64_t>(ArenaIntParam(block, 1))));
}

ZAV_ENTRY uint64_t Arena_Unpersist(uint64_t* block, uint64_t, ThreadContext* tc) {
  return ArenaReturn(tc, ArenaUnpersistPin(static_cast<ArenaPtr>(ArenaIntParam(block, 0)),
                                           static_cast<uint64_t>(ArenaIntParam(block, 1))));
}

}  // extern "C"
