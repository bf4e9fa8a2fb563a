// Arena pointers and the registry. The registry has a slot for every
// possible arena id, so a lookup is one bounds test and one load; slot 0
// stays empty, so a pointer with id 0 never resolves. Only offsets of the
// data range [dataStart, size) translate: a header, descriptor or checksum
// page is never reachable through a pointer. The registry and the reason
// word are single 64-bit words shared by all threads without a lock.
#include "persist/detail/arena_internal.h"

namespace zav {

namespace {

// One line of the check routine: prefix, 16 hex digits, the reason's text.
constexpr uint64_t kCheckLineBytes = 128;
constexpr char kCheckPrefix[] = "arena: invalid arena pointer 0x";
constexpr char kHexDigits[] = "0123456789abcdef";

uint64_t ResolveSteps(ArenaPtr p, uint64_t* reason) {
  if (p == 0) {
    *reason = kArenaResolveNull;
    return 0;
  }
  ArenaRecord* record = ArenaRegistryLookup(ArenaPtrId(p));
  if (record == nullptr) {
    *reason = kArenaResolveNotMounted;
    return 0;
  }
  const uint64_t address = ArenaDataAddr(record, ArenaPtrOffset(p));
  if (address == 0) *reason = kArenaResolveOutside;
  return address;
}

bool Usable(const ArenaRecord* record) { return record != nullptr && record->fd >= 0; }

}  // namespace

ArenaRecord* ArenaRegistryLookup(uint64_t arenaId) {
  if (arenaId > kArenaMaxId) return nullptr;
  return __atomic_load_n(&g_Arena.ArenaRegistry[arenaId], __ATOMIC_ACQUIRE);
}

// The open and create steps test the slot themselves; this one does not.
ArenaRecord* ArenaRegistryAdd(ArenaRecord* record) {
  if (record == nullptr || record->arenaId == 0 || record->arenaId > kArenaMaxId) return record;
  __atomic_store_n(&g_Arena.ArenaRegistry[record->arenaId], record, __ATOMIC_RELEASE);
  return record;
}

void ArenaRegistryRemove(ArenaRecord* record) {
  if (record == nullptr || record->arenaId > kArenaMaxId) return;
  if (g_Arena.ArenaRegistry[record->arenaId] != record) return;
  ArenaForgetPins(record->arenaId);
  __atomic_store_n(&g_Arena.ArenaRegistry[record->arenaId], nullptr, __ATOMIC_RELEASE);
}

ArenaRecord* ArenaPtrRecord(ArenaPtr p) { return p == 0 ? nullptr : ArenaRegistryLookup(ArenaPtrId(p)); }

// Only the first byte is validated; a caller of a range checks its end.
uint64_t ArenaDataAddr(ArenaRecord* record, uint64_t offset) {
  if (!Usable(record)) return 0;
  const ArenaHeader* h = HeaderForRead(record);
  if (h == nullptr) return 0;
  if (offset < h->dataStart || offset >= record->size) return 0;
  return ArenaOffsetAddr(record, offset);
}

uint64_t ArenaDataOffset(ArenaRecord* record, uint64_t address) {
  if (!Usable(record)) return 0;
  const ArenaHeader* h = HeaderForRead(record);
  if (h == nullptr) return 0;
  if (record->windowed == 0) {
    if (address < record->base + h->dataStart || address >= record->base + record->size) return 0;
    return address - record->base;
  }
  for (uint64_t w = 0; w < record->windowCount; ++w) {
    const uint64_t start = record->windowTable[w];
    if (start == 0 || address < start || address - start >= kArenaWindowBytes) continue;
    const uint64_t offset = w * kArenaWindowBytes + (address - start);
    return offset < h->dataStart || offset >= record->size ? 0 : offset;
  }
  return 0;
}

uint64_t ArenaPtrResolve(ArenaPtr p) {
  uint64_t reason = 0;
  const uint64_t address = ResolveSteps(p, &reason);
  if (address == 0) __atomic_store_n(&g_Arena.ArenaResolveReason, reason, __ATOMIC_RELAXED);
  return address;
}

uint64_t ArenaPtrResolveQuiet(ArenaPtr p) {
  uint64_t reason = 0;
  return ResolveSteps(p, &reason);
}

// The slow path: the ids in ascending order until an arena holds the address.
ArenaPtr ArenaPtrFromAddr(uint64_t address) {
  for (uint64_t id = 1; id <= kArenaMaxId; ++id) {
    ArenaRecord* record = ArenaRegistryLookup(id);
    if (record == nullptr) continue;
    const uint64_t offset = ArenaDataOffset(record, address);
    if (offset != 0) return ArenaPtrMake(id, offset);
  }
  return 0;
}

uint64_t ArenaHeaderRoot(ArenaRecord* record) {
  if (!Usable(record)) return 0;
  const ArenaHeader* h = HeaderForRead(record);
  return h != nullptr ? h->root : 0;
}

void ArenaHeaderSetRoot(ArenaRecord* record, uint64_t value) {
  if (!Usable(record)) return;
  ArenaHeader* h = HeaderForWrite(record);
  if (h != nullptr) h->root = value;
}

uint64_t ArenaHeaderTop(ArenaRecord* record) {
  if (!Usable(record)) return 0;
  const ArenaHeader* h = HeaderForRead(record);
  return h != nullptr ? h->top : 0;
}

uint64_t ArenaHeaderLiveCount(ArenaRecord* record) {
  if (!Usable(record)) return 0;
  const ArenaHeader* h = HeaderForRead(record);
  return h != nullptr ? h->allocs - CachedBlockCount(record) : 0;
}

uint64_t ArenaOpenErrorCode() { return g_Arena.ArenaOpenErrorCode; }
uint64_t ArenaResolveReason() { return __atomic_load_n(&g_Arena.ArenaResolveReason, __ATOMIC_RELAXED); }
uint64_t ArenaPinErrorCode() { return __atomic_load_n(&g_Arena.ArenaPinErrorCode, __ATOMIC_RELAXED); }

void ArenaEngineInstall(ArenaFaultHooksSetter setter) {
  g_Arena.setFaultHooks = setter;
  ArenaKillPointsArm();
  g_ExecUpperEntries.ArenaPtrCheck = reinterpret_cast<uint64_t>(&ArenaPtrCheck);
}

}  // namespace zav

using namespace zav;

extern "C" {

// Formats by hand into a local buffer and writes with one call, so it works
// without the heap and the formatted-output layer. It neither stops the
// program nor raises: what the caller does with address 0 is its affair.
ZAV_ENTRY uint64_t ArenaPtrCheck(uint64_t p) {
  const uint64_t address = ArenaPtrResolve(p);
  if (address != 0) return address;
  char line[kCheckLineBytes];
  uint64_t n = 0;
  const auto put = [&](const char* text) {
    for (; *text != 0 && n < kCheckLineBytes; ++text) line[n++] = *text;
  };
  put(kCheckPrefix);
  for (int shift = 60; shift >= 0; shift -= 4) line[n++] = kHexDigits[(p >> shift) & 0xF];
  const uint64_t reason = ArenaResolveReason();
  put(reason == kArenaResolveNull         ? " (NULL)\n"
      : reason == kArenaResolveNotMounted ? " (arena not mounted)\n"
                                          : " (offset outside the arena)\n");
  (void)platform_write(2, line, n);
  return 0;
}

}  // extern "C"
