// The linker's string pool and call-site set (link_pool.h).
#include "link/linker/link_pool.h"

#include "link/link_io.h"

namespace zav::link {
namespace {

constexpr uint64_t kFirstCapacity = 256;
constexpr uintptr_t kLeastPointer = 4096;

}  // namespace

LinkSiteSet g_LinkSiteSet = {0, 0, 0};

// Growth may move the buffer, so callers should hold the returned offset, not a pointer into the
// pool.
uint64_t LinkStrPoolAdd(LinkStrPool* pool, const char* s) {
  if (reinterpret_cast<uintptr_t>(s) < kLeastPointer) s = "";
  // Counts the terminator, so even an empty string uses one byte and gets its own offset.
  const uint64_t n = LinkStrLen(s) + 1;
  if (pool->used + n > pool->capacity) {
    // With 250 bytes used, a 10-character string needs 261, so 256 doubles once to 512.
    uint64_t capacity = pool->capacity != 0 ? pool->capacity : kFirstCapacity;
    while (capacity < pool->used + n) capacity *= 2;
    void* grown = LinkRealloc(reinterpret_cast<void*>(pool->buffer), capacity);
    // The fields are still untouched here, so the old block remains valid.
    if (grown == nullptr) return kLinkPoolFull;
    pool->buffer = reinterpret_cast<uintptr_t>(grown);
    pool->capacity = capacity;
  }
  const uint64_t at = pool->used;
  LinkMemCpy(reinterpret_cast<uint8_t*>(pool->buffer) + at, s, n);
  pool->used += n;
  return at;
}

uint64_t LinkSiteSetAdd(uint64_t value) {
  LinkSiteSet& set = g_LinkSiteSet;
  if (set.count == set.capacity) {
    // Capacity counts entries of 8 bytes: the first block is 2048 bytes.
    const uint64_t capacity = set.capacity != 0 ? set.capacity * 2 : kFirstCapacity;
    void* grown = LinkRealloc(reinterpret_cast<void*>(set.buffer), capacity * 8);
    if (grown == nullptr) return 0;
    set.buffer = reinterpret_cast<uintptr_t>(grown);
    set.capacity = capacity;
  }
  reinterpret_cast<uint64_t*>(set.buffer)[set.count] = value;
  // Success returns at least 1, leaving 0 free to mean failure.
  return ++set.count;
}

// Scans linearly, so the cost grows with the count; an unallocated set has count 0 and its null
// buffer is not read.
uint64_t LinkSiteSetHas(uint64_t value) {
  const auto* entries = reinterpret_cast<const uint64_t*>(g_LinkSiteSet.buffer);
  for (uint64_t i = 0; i < g_LinkSiteSet.count; ++i) {
    if (entries[i] == value) return 1;
  }
  return 0;
}

void LinkSiteSetEmpty() { g_LinkSiteSet.count = 0; }

}  // namespace zav::link
