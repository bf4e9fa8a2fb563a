// Store nodes: the typed pool, the live counts with their census, the node
// semaphore and the quarantine of freed handles and pointers.
//
// The quarantine is a ring of the last 65,536 quarantined frees beside an
// open-addressing set of their addresses (slot 0 empty, 1 vacated). A node
// reaches the pool only when the ring pushes it out, so a second free while
// it is held is found in the set and skipped instead of corrupting the pool.
// The ring and the set change only under the node semaphore.
#include "store/base/nodes.h"

#include "memory/memory.h"
#include "platform/platform.h"
#include "store/base/store_internal.h"
#include "platform/base/large_data.h"

namespace zav {

const uint64_t kStoreNodeSizes[kStoreNodeTypes] = {97, 44, 56, 100, 112, 53, 44,
                                                  82, 44, 291, 16, 40, 100, 16};

namespace {

// The pool's descriptor: the number of types, its parameter, the slot
// table it keeps (made by the first allocation) and the sizes by type.
struct StoreNodePool {
  int64_t Types;
  int64_t Parameter;
  uint64_t* Slots;
  const uint64_t* Sizes;
};
constexpr uint64_t kPoolSlotBytes = kStoreNodeTypes * 8;
StoreNodePool g_NodePool = {kStoreNodeTypes, 100, nullptr, kStoreNodeSizes};

// Nodes of the pool are blocks of the S heap, which is zero-filled and
// serialises itself.
void* TypedPoolAlloc(StoreNodePool* pool, int64_t type) {
  if (type < 0 || type >= pool->Types) return nullptr;
  return AllocSFill(static_cast<int64_t>(pool->Sizes[type]), 0);
}

void TypedPoolFree(StoreNodePool*, void* node, int64_t) { (void)FreeS(node); }

int64_t g_NodeLive[kStoreNodeTypes] = {};
int64_t g_NodeAllocCount = 0;
uint64_t g_NodeSemaphore = 0;

// A ring entry is one word: the node's address in the low 56 bits and its
// type in the top 8 (0xFF for a type outside the pool's, freed as such).
// User addresses on the hosts the engine runs on lie below 2^48. The ring
// is thus 512 KiB, where a pair of words a node made it 1 MiB, all of it
// resident once the ring has turned.
constexpr uint64_t kQuarTypeShift = 56;
constexpr uint64_t kQuarAddressMask = (uint64_t{1} << kQuarTypeShift) - 1;
constexpr uint64_t kQuarNoType = 0xFF;
struct QuarEntry {
  uint64_t Word;
  void* Node() const { return reinterpret_cast<void*>(Word & kQuarAddressMask); }
  int64_t Type() const {
    const uint64_t t = Word >> kQuarTypeShift;
    return t == kQuarNoType ? -1 : static_cast<int64_t>(t);
  }
};
static_assert(sizeof(QuarEntry) == 8);
static_assert(kStoreNodeTypes < static_cast<int64_t>(kQuarNoType));
QuarEntry g_QuarRing[kQuarRingEntries] ZAV_LARGE_ZEROED = {};
uint32_t g_QuarNext = 0;
uint64_t g_QuarSet[kQuarSetSlots] ZAV_LARGE_ZEROED = {};
int64_t g_QuarReports = 0;

constexpr uint64_t kSlotEmpty = 0;
// How many frees ahead the ring's leaving node is asked for.
constexpr uint32_t kQuarLookAhead = 2;

uint32_t QuarHash(const void* node) {
  const auto a = reinterpret_cast<uint64_t>(node);
  const auto h = static_cast<uint32_t>((a >> 4) * 0x9E3779B1ull);
  return h & (kQuarSetSlots - 1);
}

// Inserts the address unless present; true when it was already there.
bool QuarSetFindOrInsert(void* node) {
  const auto a = reinterpret_cast<uint64_t>(node);
  uint32_t slot = QuarHash(node);
  for (uint32_t i = 0; i < kQuarProbe; ++i, slot = (slot + 1) & (kQuarSetSlots - 1)) {
    const uint64_t held = g_QuarSet[slot];
    if (held == a) return true;
    if (held == kSlotEmpty) {
      g_QuarSet[slot] = a;
      return false;
    }
  }
  return false;  // no room: the node passes the ring unseen
}

// Takes the address out and moves the later addresses of its run back into
// the gap where their home allows, so that no vacated mark is left: once the
// ring had turned a few times, marks filled the set's empty slots and every
// look walked the whole probe.
void QuarSetRemove(void* node) {
  const auto a = reinterpret_cast<uint64_t>(node);
  constexpr uint32_t kMask = kQuarSetSlots - 1;
  uint32_t gap = QuarHash(node);
  uint32_t i = 0;
  for (; i < kQuarProbe; ++i, gap = (gap + 1) & kMask) {
    if (g_QuarSet[gap] == a) break;
    if (g_QuarSet[gap] == kSlotEmpty) return;
  }
  if (i == kQuarProbe) return;
  for (uint32_t next = (gap + 1) & kMask;; next = (next + 1) & kMask) {
    const uint64_t held = g_QuarSet[next];
    if (held == kSlotEmpty) break;
    // An address whose home lies after the gap, up to its own place, stays.
    const uint32_t home = QuarHash(reinterpret_cast<void*>(held));
    const bool stays = gap < next ? (gap < home && home <= next) : (gap < home || home <= next);
    if (stays) continue;
    g_QuarSet[gap] = held;
    gap = next;
  }
  g_QuarSet[gap] = kSlotEmpty;
}

void PrintCensus() {
  store_detail::StoreDiag("N1_MEM net-live by type:");
  for (int64_t t = 0; t < kStoreNodeTypes; ++t) {
    const int64_t live = __atomic_load_n(&g_NodeLive[t], __ATOMIC_RELAXED);
    if (live > kNodeCensusFloor) {
      store_detail::StoreDiag(" [%d]=%ld(%ldKB)", static_cast<int>(t), static_cast<long>(live),
                             static_cast<long>(live * static_cast<int64_t>(kStoreNodeSizes[t]) / 1024));
    }
  }
  store_detail::StoreDiag("\n");
}

}  // namespace

void* UlmarNodeAlloc(int64_t type) {
  if (__atomic_load_n(&g_NodePool.Slots, __ATOMIC_ACQUIRE) == nullptr) {
    auto* slots = static_cast<uint64_t*>(AllocSFill(kPoolSlotBytes, 0));
    if (slots == nullptr) return nullptr;
    uint64_t* none = nullptr;
    if (!__atomic_compare_exchange_n(&g_NodePool.Slots, &none, slots, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE)) {
      (void)FreeS(slots);
    }
  }
  void* node = TypedPoolAlloc(&g_NodePool, type);
  // A handle or pointer lives for a few operations and is then freed
  // through the quarantine, whose look at its set slot is asked for now.
  if (node != nullptr && (type == kNodeHandle || type == kNodePointer)) {
    __builtin_prefetch(&g_QuarSet[QuarHash(node)], 1);
  }
  if (node != nullptr && type >= 0 && type < kStoreNodeTypes) {
    __atomic_add_fetch(&g_NodeLive[type], 1, __ATOMIC_RELAXED);
    const int64_t made = __atomic_add_fetch(&g_NodeAllocCount, 1, __ATOMIC_RELAXED);
    if (made % kNodeCensusEvery == 0) PrintCensus();
  }
  return node;
}

void UlmarNodeFree(void* node, int64_t type) {
  if (type >= 0 && type < kStoreNodeTypes) __atomic_sub_fetch(&g_NodeLive[type], 1, __ATOMIC_RELAXED);
  TypedPoolFree(&g_NodePool, node, type);
}

// The two return addresses name the operation that asked for the free and
// its caller; every frame keeps its frame pointer in this engine.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wframe-address"
__attribute__((noinline)) int64_t UlmarQuarantineFree(void* node, int64_t type) {
  if (node == nullptr) return 0;
  // The node the ring pushes out a few frees from now, its block's ends
  // and its set slot are asked for ahead: it was freed 65,536 frees ago and
  // has long left the caches, so its removal and its free to the heap
  // would otherwise wait on memory.
  if (const QuarEntry later = g_QuarRing[(g_QuarNext + kQuarLookAhead) % kQuarRingEntries];
      later.Node() != nullptr) {
    __builtin_prefetch(&g_QuarSet[QuarHash(later.Node())], 1);
    auto* const block = static_cast<const char*>(later.Node());
    __builtin_prefetch(block - 8, 1);
    if (const int64_t laterType = later.Type(); laterType >= 0 && laterType < kStoreNodeTypes) {
      __builtin_prefetch(block + kStoreNodeSizes[laterType]);  // the line of the block's guard
    }
  }
  // An address the ring's word cannot hold (none on these hosts) is given
  // back at once rather than kept where it could never be taken out.
  if ((reinterpret_cast<uint64_t>(node) & ~kQuarAddressMask) != 0) {
    UlmarNodeFree(node, type);
    return 0;
  }
  if (QuarSetFindOrInsert(node)) {
    const int64_t seen = g_QuarReports++;
    if (seen < kQuarReportLimit) {
      store_detail::StoreDiag(
          "ULM DOUBLE-FREE node=%p type=%d ra0=%p ra1=%p - second free SKIPPED (already quarantined)\n",
          node, static_cast<int>(type), __builtin_return_address(0), __builtin_return_address(1));
    }
    return 0;
  }
  QuarEntry& entry = g_QuarRing[g_QuarNext];
  const QuarEntry leaving = entry;
  const uint64_t typeBits = type >= 0 && type < kStoreNodeTypes ? static_cast<uint64_t>(type) : kQuarNoType;
  entry.Word = reinterpret_cast<uint64_t>(node) | typeBits << kQuarTypeShift;
  g_QuarNext = (g_QuarNext + 1) % kQuarRingEntries;
  if (void* const out = leaving.Node(); out != nullptr) {
    QuarSetRemove(out);
    UlmarNodeFree(out, leaving.Type());
  }
  return 0;
}
#pragma GCC diagnostic pop

uint64_t UlmarNodeSemaphore() {
  if (__atomic_load_n(&g_NodeSemaphore, __ATOMIC_ACQUIRE) == 0) {
    (void)CeCreateSemaphoreOnce(&g_NodeSemaphore);
  }
  return __atomic_load_n(&g_NodeSemaphore, __ATOMIC_ACQUIRE);
}

int64_t UlmarNodeLive(int64_t type) {
  return type >= 0 && type < kStoreNodeTypes ? __atomic_load_n(&g_NodeLive[type], __ATOMIC_RELAXED) : 0;
}
int64_t UlmarNodeAllocCount() { return __atomic_load_n(&g_NodeAllocCount, __ATOMIC_RELAXED); }
int64_t UlmarQuarantineReports() { return g_QuarReports; }

}  // namespace zav
