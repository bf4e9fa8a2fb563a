// Stamped pointers. Each arena hands out stamps from a counter in its
// header (1, 2, 3, ... and after 2^64 - 1 again 1; never 0); a stamped
// block carries its stamp at the byte position the header fixes for all
// stamped blocks. A script keeps (pointer, stamp) and resolves it later
// with ResolveChecked, which refuses a block that now carries another
// counter and marks the pointer's arena stale.
#include <cstring>

#include "persist/detail/arena_internal.h"

namespace zav {

namespace {

uint64_t g_ArenaLastStamp = 0;  // the stamp of the last NewStamped of any object and thread

bool Open(const ArenaRecord* record) { return record != nullptr && record->fd >= 0; }

}  // namespace

uint64_t ArenaNextStamp(ArenaRecord* record) {
  if (!Open(record)) return 0;
  ArenaLock(record);
  ArenaHeader* h = HeaderForWrite(record);
  uint64_t stamp = 0;
  if (h != nullptr) {
    if (h->nextStamp == 0) h->nextStamp = 1;
    stamp = h->nextStamp;
    h->nextStamp = stamp + 1 == 0 ? 1 : stamp + 1;
  }
  ArenaUnlock(record);
  return stamp;
}

// A negative offset would put the stamp before the block's first byte:
// every negative offset switches stamps off.
void ArenaSetStampField(ArenaRecord* record, int64_t field) {
  if (!Open(record)) return;
  ArenaHeader* h = HeaderForWrite(record);
  if (h != nullptr) h->stampField = field < 0 ? 0 : static_cast<uint64_t>(field) + 1;
}

uint64_t ArenaStampedAlloc(ArenaRecord* record, uint64_t size, uint64_t* stampOut) {
  const uint64_t offset = ArenaAllocRaw(record, size);
  if (offset == 0) return 0;
  const uint64_t stamp = ArenaNextStamp(record);
  const ArenaHeader* h = HeaderForWrite(record);
  const uint64_t w = h != nullptr ? h->stampField : 0;
  if (w != 0 && w - 1 <= size && size - (w - 1) >= 8) {
    NoteArenaWrite(record, offset + w - 1, 8);
    const uint64_t address = ArenaDataAddr(record, offset);
    if (address != 0) std::memcpy(reinterpret_cast<void*>(address + w - 1), &stamp, 8);
  }
  if (stampOut != nullptr) *stampOut = stamp;
  return offset;
}

// The read stays inside the arena: a stamp field that would reach past the
// arena's last byte reads as no stamp.
uint64_t ArenaStampAt(ArenaRecord* record, uint64_t offset) {
  const uint64_t address = ArenaDataAddr(record, offset);
  if (address == 0) return 0;
  const ArenaHeader* h = HeaderForRead(record);
  const uint64_t w = h != nullptr ? h->stampField : 0;
  if (w == 0) return 0;
  const uint64_t at = offset + (w - 1);
  if (at < offset || at > record->size || record->size - at < 8) return 0;
  const uint64_t fieldAddress = ArenaOffsetAddr(record, at);
  if (fieldAddress == 0) return 0;
  uint64_t stamp = 0;
  std::memcpy(&stamp, reinterpret_cast<const void*>(fieldAddress), 8);
  return stamp;
}

uint64_t ArenaLastStampWord() { return __atomic_load_n(&g_ArenaLastStamp, __ATOMIC_RELAXED); }

}  // namespace zav

using namespace zav;

extern "C" {

ZAV_ENTRY uint64_t Arena_NewStamped(uint64_t* block, uint64_t, ThreadContext* tc) {
  ArenaRecord* record = ArenaRecordOf(block);
  uint64_t stamp = 0;
  const uint64_t offset =
      Open(record) ? ArenaStampedAlloc(record, static_cast<uint64_t>(ArenaIntParam(block, 0)), &stamp) : 0;
  __atomic_store_n(&g_ArenaLastStamp, stamp, __ATOMIC_RELAXED);
  return ArenaReturn(tc, offset != 0 ? ArenaPtrMake(record->arenaId, offset) : 0);
}

ZAV_ENTRY uint64_t Arena_LastStamp(uint64_t*, uint64_t, ThreadContext* tc) {
  return ArenaReturn(tc, ArenaLastStampWord());
}

ZAV_ENTRY uint64_t Arena_NextStamp(uint64_t* block, uint64_t, ThreadContext* tc) {
  return ArenaReturn(tc, ArenaNextStamp(ArenaRecordOf(block)));
}

ZAV_ENTRY uint64_t Arena_SetStampField(uint64_t* block, uint64_t, ThreadContext* tc) {
  ArenaSetStampField(ArenaRecordOf(block), ArenaIntParam(block, 0));
  return ArenaReturn(tc, 1);
}

ZAV_ENTRY uint64_t Arena_ResolveChecked(uint64_t* block, uint64_t, ThreadContext* tc) {
  const auto p = static_cast<ArenaPtr>(ArenaIntParam(block, 0));
  const auto expected = static_cast<uint64_t>(ArenaIntParam(block, 1));
  ArenaRecord* record = ArenaPtrRecord(p);
  if (record == nullptr) return ArenaReturn(tc, 0);
  record->stale = 0;
  const uint64_t address = ArenaPtrResolveQuiet(p);
  if (address == 0) return ArenaReturn(tc, 0);
  const uint64_t counter = ArenaObjectCounter(tc, p);
  if (counter != 0 && counter != expected) {
    record->stale = 1;
    return ArenaReturn(tc, 0);
  }
  return ArenaReturn(tc, address);
}

ZAV_ENTRY uint64_t Arena_IsStale(uint64_t* block, uint64_t, ThreadContext* tc) {
  const ArenaRecord* record = ArenaRecordOf(block);
  return ArenaReturn(tc, record != nullptr ? record->stale : 0);
}

ZAV_ENTRY uint64_t Arena_GetCounterOf(uint64_t* block, uint64_t, ThreadContext* tc) {
  return ArenaReturn(tc, ArenaObjectCounter(tc, static_cast<ArenaPtr>(ArenaIntParam(block, 0))));
}

}  // extern "C"
