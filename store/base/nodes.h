// Store nodes: the fixed-size records of the store's bookkeeping (handles,
// pointers, page-cache entries, attachments and the high level's records),
// from one typed pool with a live count per type and a periodic census.
// Handles and pointers are freed through a quarantine of the last 65,536
// frees, which finds a second free of a node it still holds and skips it.
#pragma once

#include <cstdint>

namespace zav {

constexpr int64_t kStoreNodeTypes = 14;
enum StoreNodeType : int64_t {
  kNodeHandle = 0,
  kNodePointer = 1,
  kNodeCacheEntry = 2,
  kNodeAttachment = 11,
};
// Node bytes by type.
extern const uint64_t kStoreNodeSizes[kStoreNodeTypes];

constexpr uint32_t kQuarRingEntries = 65536;
constexpr uint32_t kQuarSetSlots = 131072;
constexpr uint32_t kQuarProbe = 64;
constexpr int64_t kQuarReportLimit = 50;
constexpr int64_t kNodeCensusEvery = 500000;
constexpr int64_t kNodeCensusFloor = 1000;  // a type is listed above this many live nodes

// A zero-filled node of the type, or null (type outside 0 to 13, no memory).
void* UlmarNodeAlloc(int64_t type);
// Returns the node to the pool at once.
void UlmarNodeFree(void* node, int64_t type);
// The free of handles and pointers, called with the node semaphore held; 0.
int64_t UlmarQuarantineFree(void* node, int64_t type);
// The process-wide node semaphore, made on first use.
uint64_t UlmarNodeSemaphore();

// Counters the census prints and tests read.
int64_t UlmarNodeLive(int64_t type);
int64_t UlmarNodeAllocCount();
int64_t UlmarQuarantineReports();

}  // namespace zav
