// Address stripe locks: 8192 recursive spin locks that serialise the
// threads changing or reading one value slot, chosen by bits 4 to 16 of the
// slot's address (slots 16 bytes apart fall into neighbouring stripes,
// addresses 128 KiB apart share one).
//
// A stripe is three words in parallel arrays: the lock word (0 free, 1
// taken, the only word changed atomically), the owner (the holder's thread
// handle) and the depth. Owner and depth are written only by the holder, so
// the recursion test compares against the caller's own handle and needs no
// atomic operation.
//
// Each thread records the stripes it takes in the HeldStripeList of its
// execTable (eight entries) so that the fault recovery can release them all.
// A thread that holds more keeps count of the unrecorded ones in a thread
// variable of its own; AddrStripeReleaseAll then finds them by their owner
// word, so a fault releases the ninth stripe like the first eight.
#include <thread>

#include "exec/detail/values_internal.h"

using namespace zav;

namespace {

constexpr uint32_t kStripes = 8192;
constexpr uint32_t kSecondNone = 0xFFFFFFFF;
constexpr int64_t kRecorded = 8;

struct StripeTable {
  uint32_t depth[kStripes];
  uint64_t owner[kStripes];
  uint32_t lock[kStripes];
};
StripeTable g_Stripes;

// Stripes held by this thread but not in its HeldStripeList.
thread_local uint64_t tls_unrecorded = 0;

inline uint64_t Self() { return platform_pthread_self(); }

inline uint64_t OwnerOf(uint32_t i) {
  return __atomic_load_n(&g_Stripes.owner[i], __ATOMIC_RELAXED);
}

// Clears owner and depth and gives the lock word back.
inline void Free(uint32_t i) {
  g_Stripes.depth[i] = 0;
  __atomic_store_n(&g_Stripes.owner[i], uint64_t{0}, __ATOMIC_RELAXED);
  __atomic_store_n(&g_Stripes.lock[i], uint32_t{0}, __ATOMIC_RELEASE);
}

}  // namespace

extern "C" {

uint32_t AddrStripeIndex(uint64_t address) {
  return static_cast<uint32_t>((address >> 4) & 0x1FFF);
}

// Spins with the processor's hint for 63 failures, then yields on every
// further one; there is no time-out.
void AddrStripeLock(uint32_t stripe) {
  const uint32_t i = stripe & (kStripes - 1);
  const uint64_t self = Self();
  if (OwnerOf(i) == self) {
    ++g_Stripes.depth[i];
    return;
  }
  uint32_t spins = 0;
  for (;;) {
    uint32_t expected = 0;
    if (__atomic_compare_exchange_n(&g_Stripes.lock[i], &expected, uint32_t{1}, false,
                                    __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
      break;
    ++spins;
    if (spins < 64) {
      platform_cpu_relax(0);
    } else {
      std::this_thread::yield();
    }
  }
  __atomic_store_n(&g_Stripes.owner[i], self, __ATOMIC_RELAXED);
  g_Stripes.depth[i] = 1;
  ExecTableBlock* g = ExecThreadGlobals();
  if (g->HeldStripeCount < kRecorded) {
    g->HeldStripes[g->HeldStripeCount] = i;
    ++g->HeldStripeCount;
  } else {
    ++tls_unrecorded;
  }
}

// A stripe the caller does not hold is left alone.
void AddrStripeUnlock(uint32_t stripe) {
  const uint32_t i = stripe & (kStripes - 1);
  if (OwnerOf(i) != Self()) return;
  if (g_Stripes.depth[i] > 1) {
    --g_Stripes.depth[i];
    return;
  }
  ExecTableBlock* g = ExecThreadGlobals();
  bool recorded = false;
  for (int64_t k = g->HeldStripeCount - 1; k >= 0; --k) {
    if (g->HeldStripes[k] == i) {
      --g->HeldStripeCount;
      g->HeldStripes[k] = g->HeldStripes[g->HeldStripeCount];
      recorded = true;
      break;
    }
  }
  if (!recorded && tls_unrecorded > 0) --tls_unrecorded;
  Free(i);
}

void AddrStripeLockPair(uint64_t a, uint64_t b, uint32_t* first, uint32_t* second) {
  uint32_t i = AddrStripeIndex(a);
  uint32_t j = AddrStripeIndex(b);
  if (i == j) {
    AddrStripeLock(i);
    if (first != nullptr) *first = i;
    if (second != nullptr) *second = kSecondNone;
    return;
  }
  if (i > j) {
    const uint32_t t = i;
    i = j;
    j = t;
  }
  AddrStripeLock(i);
  AddrStripeLock(j);
  if (first != nullptr) *first = i;
  if (second != nullptr) *second = j;
}

void AddrStripeUnlockPair(uint32_t first, uint32_t second) {
  if (second != kSecondNone) AddrStripeUnlock(second);
  AddrStripeUnlock(first);
}

// Runs in the fault recovery, on the faulting thread.
uint64_t AddrStripeReleaseAll() {
  ExecTableBlock* g = ExecThreadGlobals();
  uint64_t released = 0;
  while (g->HeldStripeCount > 0) {
    --g->HeldStripeCount;
    Free(g->HeldStripes[g->HeldStripeCount] & (kStripes - 1));
    ++released;
  }
  if (g->HeldStripeCount < 0) g->HeldStripeCount = 0;
  if (tls_unrecorded > 0) {
    const uint64_t self = Self();
    for (uint32_t i = 0; i < kStripes; ++i) {
      if (OwnerOf(i) == self) {
        Free(i);
        ++released;
      }
    }
    tls_unrecorded = 0;
  }
  return released;
}

}  // extern "C"

namespace zav::exec {

AddrStripeState AddrStripeStateOf(uint32_t stripe) {
  const uint32_t i = stripe & (kStripes - 1);
  return {__atomic_load_n(&g_Stripes.lock[i], __ATOMIC_ACQUIRE), OwnerOf(i), g_Stripes.depth[i]};
}

uint64_t AddrStripeUnrecorded() { return tls_unrecorded; }

}  // namespace zav::exec
