// The class's allocation methods and the root pointer: blocks become
// ArenaPtr values of the object's arena, a freed pointer finds its arena
// through the registry, and the root is the one offset of the header that a
// script finds its data from after the arena is opened again.
#include <cstring>

#include "persist/detail/arena_internal.h"

namespace zav {

namespace {

// Offset 0 means failure or an unset root, so it stays 0 instead of being combined with the arena
// id into a value that looks usable.
uint64_t PtrOfBlock(const ArenaRecord* record, uint64_t offset) {
  return offset != 0 ? ArenaPtrMake(record->arenaId, offset) : 0;
}

bool Open(const ArenaRecord* record) { return record != nullptr && record->fd >= 0; }

}  // namespace

// The string variable is two words, the length and then the text address. The result is a plain
// offset, which Arena_StrDup turns into a pointer.
uint64_t ArenaStrDup(ArenaRecord* record, const uint64_t* string) {
  if (!Open(record) || string == nullptr) return 0;
  const uint64_t n = string[0];
  // Only the largest 64-bit length fails here: adding 1 would wrap it to 0.
  if (n > ~uint64_t{0} - 1) return 0;
  // Five characters request 6 bytes. The last is never written below, so the terminator depends on
  // ArenaAlloc asking for zeroed memory. An empty string still requests 1 byte.
  const uint64_t offset = ArenaAlloc(record, n + 1);
  if (offset == 0) return 0;
  // An address of 0 or all ones means no text; the block is still returned, without a copy.
  const char* text = string[1] == 0 || string[1] == ~uint64_t{0} ? nullptr : reinterpret_cast<const char*>(string[1]);
  if (n > 0 && text != nullptr) {
    const uint64_t address = ArenaDataAddr(record, offset);
    if (address != 0) std::memcpy(reinterpret_cast<void*>(address), text, n);
  }
  return offset;
}

}  // namespace zav

using namespace zav;

extern "C" {

ZAV_ENTRY uint64_t Arena_Alloc(uint64_t* block, uint64_t, ThreadContext* tc) {
  ArenaRecord* record = ArenaRecordOf(block);
  if (!Open(record)) return ArenaReturn(tc, 0);
  // A size of -1 becomes 2^64-1, which ArenaAllocCore refuses before its sums can wrap.
  return ArenaReturn(tc, PtrOfBlock(record, ArenaAlloc(record, static_cast<uint64_t>(ArenaIntParam(block, 0)))));
}

ZAV_ENTRY uint64_t Arena_Free(uint64_t* block, uint64_t, ThreadContext* tc) {
  const auto p = static_cast<ArenaPtr>(ArenaIntParam(block, 0));
  ArenaRecord* record = ArenaPtrRecord(p);
  // ArenaFree itself refuses closed records and offset 0.
  return ArenaReturn(tc, record != nullptr ? ArenaFree(record, ArenaPtrOffset(p)) : 0);
}

ZAV_ENTRY uint64_t Arena_StrDup(uint64_t* block, uint64_t, ThreadContext* tc) {
  ArenaRecord* record = ArenaRecordOf(block);
  if (!Open(record)) return ArenaReturn(tc, 0);
  return ArenaReturn(tc, PtrOfBlock(record, ArenaStrDup(record, ArenaStringVarParam(block, 0))));
}

ZAV_ENTRY uint64_t Arena_Allocs(uint64_t* block, uint64_t, ThreadContext* tc) {
  return ArenaReturn(tc, ArenaHeaderLiveCount(ArenaRecordOf(block)));
}

ZAV_ENTRY uint64_t Arena_Top(uint64_t* block, uint64_t, ThreadContext* tc) {
  return ArenaReturn(tc, ArenaHeaderTop(ArenaRecordOf(block)));
}

ZAV_ENTRY uint64_t Arena_Root(uint64_t* block, uint64_t, ThreadContext* tc) {
  ArenaRecord* record = ArenaRecordOf(block);
  if (record == nullptr) return ArenaReturn(tc, 0);
  // The header holds only an offset, so the id is added on each read.
  return ArenaReturn(tc, PtrOfBlock(record, ArenaHeaderRoot(record)));
}

ZAV_ENTRY uint64_t Arena_SetRoot(uint64_t* block, uint64_t, ThreadContext* tc) {
  ArenaRecord* record = ArenaRecordOf(block);
  if (record == nullptr) return ArenaReturn(tc, 0);
  const auto p = static_cast<ArenaPtr>(ArenaIntParam(block, 0));
  // Zero skips the id test, which lets a caller clear the root. A pointer from another arena is
  // refused because its bare offset would later be read against this one.
  if (p != 0 && ArenaPtrId(p) != record->arenaId) return ArenaReturn(tc, 0);
  ArenaHeaderSetRoot(record, ArenaPtrOffset(p));
  return ArenaReturn(tc, 1);
}

}  // extern "C"
