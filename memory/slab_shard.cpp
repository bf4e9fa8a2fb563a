// Slab shards: per size class, eight parking lists of freed S-heap blocks in
// front of the S heap's shared lists, so that a thread that frees and
// allocates small blocks needs no heap-wide lock. A thread uses the shard
// its thread id picks (consecutive thread ids land in different shards).
//
// A parked block keeps its header with the parked magic; its first payload
// word links to the next parked block. The magic changes by
// compare-and-swap, so of two frees of one block only one parks it. A list
// head that is not a parked block is reported and the list is reset. The
// common paths are inline (heap_internal.h) so that AllocS and FreeS run
// them without a call.
#include <cstring>

#include "memory/detail/heap_internal.h"

namespace zav::mm {

SlabShard SlabShards[kSlabShards][kSlabClasses];
constinit thread_local uint32_t SlabShardPlusOne = 0;

namespace {

// The first 16 reports of each kind; the count always grows.
bool FirstSixteen(uint64_t* counter) { return zav_atomic_fetch_add_8(counter, 1, 5) < 16; }

}  // namespace

ZAV_MM_TEXT uint32_t SlabShardSlow() {
  uint32_t s = static_cast<uint32_t>(platform_thread_tid() & (kSlabShards - 1));
  SlabShardPlusOne = s + 1;
  return s;
}

ZAV_MM_TEXT uint64_t SlabPopDamaged(SlabShard& s, uint64_t type, uint32_t shard) {
  const uint64_t h = s.head;
  if (h < 4096) {
    s.head = 0;
    SlabShardUnlock(s);
    if (FirstSixteen(&HeapCount.slabBadPop)) {
      platform_fprintf(platform_stderr, "SLAB_BAD_POP: Type=%d shard=%d head=%p ?????? resetting\n",
                       static_cast<int>(type), static_cast<int>(shard), reinterpret_cast<void*>(h));
      platform_fflush(platform_stderr);
    }
    return 0;
  }
  const uint32_t magic = *reinterpret_cast<uint32_t*>(h);
  if (magic != kSMagicParked) {
    s.head = 0;
    SlabShardUnlock(s);
    if (FirstSixteen(&HeapCount.slabBadMagic)) {
      platform_fprintf(platform_stderr,
                       "SLAB_BAD_MAGIC: Type=%d shard=%d old=%p magic=0x%x ?????? page reused; "
                       "resetting shard\n",
                       static_cast<int>(type), static_cast<int>(shard), reinterpret_cast<void*>(h),
                       magic);
      platform_fflush(platform_stderr);
    }
    return 0;
  }
  const uint64_t next = reinterpret_cast<uint64_t*>(h)[1];
  s.head = 0;
  s.count -= 1;
  SlabShardUnlock(s);
  if (FirstSixteen(&HeapCount.slabBadNext)) {
    platform_fprintf(platform_stderr,
                     "SLAB_BAD_NEXT: Type=%d shard=%d old=%p next=%p ?????? resetting head to "
                     "NULL\n",
                     static_cast<int>(type), static_cast<int>(shard), reinterpret_cast<void*>(h),
                     reinterpret_cast<void*>(next));
    platform_fflush(platform_stderr);
  }
  std::memset(reinterpret_cast<void*>(h), 0, (type + 1) * 4);
  return h;
}

}  // namespace zav::mm

using namespace zav;
using namespace zav::mm;

extern "C" {

ZAV_MM_TEXT uint64_t SlabShardOf() { return SlabShardIndex(); }

ZAV_MM_TEXT void SlabLock(uint64_t type, uint64_t shard) {
  SlabShardLock(SlabShards[shard & (kSlabShards - 1)][type & (kSlabClasses - 1)]);
}

ZAV_MM_TEXT void SlabUnlock(uint64_t type, uint64_t shard) {
  SlabShardUnlock(SlabShards[shard & (kSlabShards - 1)][type & (kSlabClasses - 1)]);
}

ZAV_MM_TEXT int64_t SlabPush(uint64_t type, uint64_t header) {
  return SlabPushInline(type, header);
}

ZAV_MM_TEXT uint64_t SlabPop(uint64_t type) {
  if (type < 3 || type >= kSlabClasses) return 0;
  uint64_t h = SlabPopForAlloc(type);
  if (h != 0) {
    // The inline path leaves the header and the guard to its caller.
    std::memset(reinterpret_cast<void*>(h), 0, 8);
    std::memset(reinterpret_cast<void*>(h + (type + 1) * 4 - 8), 0, 8);
  }
  return h;
}

}  // extern "C"
