// Private to exec/: the address stripes' tables and their uncontended path
// in line (stripe_locks.cpp holds the rest and describes the scheme), for
// the value operations that take a pair of stripes on every call. A caller
// that has the thread's execTable and handle at hand passes them, so one
// operation looks them up once.
#pragma once

#include <cstdint>

#include "exec/exec.h"

namespace zav::exec::stripes {

constexpr uint32_t kStripes = 8192;
constexpr uint32_t kSecondNone = 0xFFFFFFFF;
constexpr int64_t kRecorded = 8;
constexpr uint64_t kShared = ~uint64_t{0};  // bias ended: the lock word alone decides

struct StripeTable {
  uint32_t depth[kStripes];
  uint64_t owner[kStripes];
  uint32_t lock[kStripes];
  uint64_t bias[kStripes];  // 0 not yet taken, the biased thread's handle, or kShared
  uint32_t fast[kStripes];  // 1 while the biased thread holds it; written by that thread only
  uint8_t viaFast[kStripes];  // how the holder holds it (1 fast word, 0 lock word)
};
extern StripeTable g_Stripes;

// Stripes held by this thread but not in its HeldStripeList.
extern constinit thread_local uint64_t tls_unrecorded;
// The pair the thread holds by its fast words alone (TakeLightPair): the
// lower index, the higher one << 16 and kLightHeld; 0 when none.
extern constinit thread_local uint64_t tls_light;
constexpr uint64_t kLightHeld = uint64_t{1} << 32;
// The thread's handle (platform_pthread_self), 0 until first asked for.
extern constinit thread_local uint64_t tls_self;

uint64_t SelfSlow();
// The lock word's path, with the bias set or ended (stripe_locks.cpp).
void TakeWord(uint32_t i, uint64_t self, ExecTableBlock* g);

[[gnu::always_inline]] inline uint64_t Self() {
  const uint64_t s = tls_self;
  return __builtin_expect(s != 0, 1) ? s : SelfSlow();
}

[[gnu::always_inline]] inline uint32_t IndexOf(uint64_t address) {
  return static_cast<uint32_t>((address >> 4) & (kStripes - 1));
}
[[gnu::always_inline]] inline uint64_t OwnerOf(uint32_t i) {
  return __atomic_load_n(&g_Stripes.owner[i], __ATOMIC_RELAXED);
}
[[gnu::always_inline]] inline uint64_t BiasOf(uint32_t i) {
  return __atomic_load_n(&g_Stripes.bias[i], __ATOMIC_RELAXED);
}

// Pushes stripe i on the thread's list (or counts it unrecorded).
[[gnu::always_inline]] inline void Record(uint32_t i, ExecTableBlock* g) {
  const int64_t n = g->HeldStripeCount;
  if (__builtin_expect(n < kRecorded, 1)) {
    g->HeldStripes[n] = i;
    g->HeldStripeCount = n + 1;
  } else {
    ++tls_unrecorded;
  }
}

[[gnu::always_inline]] inline void Became(uint32_t i, uint64_t self, uint8_t via_fast,
                                          ExecTableBlock* g) {
  g_Stripes.viaFast[i] = via_fast;
  __atomic_store_n(&g_Stripes.owner[i], self, __ATOMIC_RELAXED);
  g_Stripes.depth[i] = 1;
  Record(i, g);
}

// Takes stripe i for the calling thread (self, its execTable g).
[[gnu::always_inline]] inline void Take(uint32_t i, uint64_t self, ExecTableBlock* g) {
  if (OwnerOf(i) == self) {
    ++g_Stripes.depth[i];
    return;
  }
  if (BiasOf(i) == self) {
    __atomic_store_n(&g_Stripes.fast[i], uint32_t{1}, __ATOMIC_RELAXED);
    // Only the compiler is kept from moving the load above the store: the
    // thread that ends the bias supplies the processor's barrier.
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    if (__builtin_expect(BiasOf(i) == self, 1)) {
      Became(i, self, 1, g);
      return;
    }
    __atomic_store_n(&g_Stripes.fast[i], uint32_t{0}, __ATOMIC_RELEASE);
  }
  TakeWord(i, self, g);
}

// Clears owner and depth and gives back the word the holder took.
[[gnu::always_inline]] inline void Free(uint32_t i) {
  g_Stripes.depth[i] = 0;
  __atomic_store_n(&g_Stripes.owner[i], uint64_t{0}, __ATOMIC_RELAXED);
  if (g_Stripes.viaFast[i] != 0) {
    g_Stripes.viaFast[i] = 0;
    __atomic_store_n(&g_Stripes.fast[i], uint32_t{0}, __ATOMIC_RELEASE);
  } else {
    __atomic_store_n(&g_Stripes.lock[i], uint32_t{0}, __ATOMIC_RELEASE);
  }
}

// Takes stripe i off the thread's list: the newest entry, nearly always,
// is popped; any other is replaced by the newest.
[[gnu::always_inline]] inline void Unrecord(uint32_t i, ExecTableBlock* g) {
  const int64_t n = g->HeldStripeCount;
  if (__builtin_expect(n > 0 && g->HeldStripes[n - 1] == i, 1)) {
    g->HeldStripeCount = n - 1;
    return;
  }
  for (int64_t k = n - 2; k >= 0; --k) {
    if (g->HeldStripes[k] == i) {
      g->HeldStripeCount = n - 1;
      g->HeldStripes[k] = g->HeldStripes[n - 1];
      return;
    }
  }
  if (tls_unrecorded > 0) --tls_unrecorded;
}

// Releases one level of stripe i; a stripe the caller does not hold is left
// alone.
[[gnu::always_inline]] inline void Give(uint32_t i, uint64_t self, ExecTableBlock* g) {
  if (OwnerOf(i) != self) return;
  if (g_Stripes.depth[i] > 1) {
    --g_Stripes.depth[i];
    return;
  }
  Unrecord(i, g);
  Free(i);
}

// The two stripes of one operation, lower first.
struct Pair {
  uint32_t first;
  uint32_t second;  // kSecondNone when both addresses share the first
  uint32_t biased = 0;  // 1 when both were taken at once by their fast words (TakeBiasedPair)
};

// The stripes of two addresses, lower first (equal when they share one).
[[gnu::always_inline]] inline void OrderedIndexes(uint64_t a, uint64_t b, uint32_t* i, uint32_t* j) {
  const uint32_t x = IndexOf(a);
  const uint32_t y = IndexOf(b);
  *i = x < y ? x : y;
  *j = x < y ? y : x;
}

// The take of two distinct stripes i < j that are both biased to the
// calling thread and held by it neither: both fast words are set before
// either bias is looked at again, so the pair costs one look and one push
// of two entries. No wait happens while a fast word is set: when either
// bias has ended meanwhile, both words are cleared and the caller takes
// the stripes one by one, lower first. False when the case does not apply.
[[gnu::always_inline]] inline bool TakeBiasedPair(uint32_t i, uint32_t j, uint64_t self,
                                                  ExecTableBlock* g) {
  const int64_t n = g->HeldStripeCount;
  if (!(BiasOf(i) == self && BiasOf(j) == self && OwnerOf(i) != self && OwnerOf(j) != self &&
        n >= 0 && n <= kRecorded - 2))
    return false;
  __atomic_store_n(&g_Stripes.fast[i], uint32_t{1}, __ATOMIC_RELAXED);
  __atomic_store_n(&g_Stripes.fast[j], uint32_t{1}, __ATOMIC_RELAXED);
  // As in Take: the thread that ends a bias supplies the processor's barrier.
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  if (__builtin_expect(BiasOf(i) == self && BiasOf(j) == self, 1)) {
    g_Stripes.viaFast[i] = 1;
    g_Stripes.viaFast[j] = 1;
    __atomic_store_n(&g_Stripes.owner[i], self, __ATOMIC_RELAXED);
    __atomic_store_n(&g_Stripes.owner[j], self, __ATOMIC_RELAXED);
    g_Stripes.depth[i] = 1;
    g_Stripes.depth[j] = 1;
    g->HeldStripes[n] = i;
    g->HeldStripes[n + 1] = j;
    g->HeldStripeCount = n + 2;
    return true;
  }
  __atomic_store_n(&g_Stripes.fast[j], uint32_t{0}, __ATOMIC_RELEASE);
  __atomic_store_n(&g_Stripes.fast[i], uint32_t{0}, __ATOMIC_RELEASE);
  return false;
}

// The release of a pair i < j that TakeBiasedPair took, when the two are
// still the top of the thread's list: two pops and the fast words cleared.
// The operation between holds them as it took them (a nested take of either
// went one level deeper and came back), so only the list is looked at.
[[gnu::always_inline]] inline bool GiveBiasedPair(uint32_t i, uint32_t j, ExecTableBlock* g) {
  const int64_t n = g->HeldStripeCount;
  if (__builtin_expect(!(n >= 2 && g->HeldStripes[n - 1] == j && g->HeldStripes[n - 2] == i), 0))
    return false;
  g->HeldStripeCount = n - 2;
  g_Stripes.depth[j] = 0;
  g_Stripes.depth[i] = 0;
  __atomic_store_n(&g_Stripes.owner[j], uint64_t{0}, __ATOMIC_RELAXED);
  __atomic_store_n(&g_Stripes.owner[i], uint64_t{0}, __ATOMIC_RELAXED);
  g_Stripes.viaFast[j] = 0;
  g_Stripes.viaFast[i] = 0;
  __atomic_store_n(&g_Stripes.fast[j], uint32_t{0}, __ATOMIC_RELEASE);
  __atomic_store_n(&g_Stripes.fast[i], uint32_t{0}, __ATOMIC_RELEASE);
  return true;
}

// The take of two stripes i and j that are both biased to the calling
// thread and held by it neither, by their fast words alone (one stripe when
// both are one): no owner, depth or entry of the thread's list is written,
// only the pair in tls_light, where the fault recovery finds it. So it is
// for an operation that takes no other address stripe while it holds the
// pair (a take would not see the pair as the thread's own): the string
// assignment and the append, which call only the chunk heap in between,
// and RecordLightPair turns it into an ordinary hold before anything else
// runs. As in TakeBiasedPair, no wait happens while a fast word is set;
// since the take never waits, i and j may come in either order (the append's
// entry takes its left slot's first), and each use of the pair below takes
// them in the order given. False, with nothing held, when the case does not
// apply.
[[gnu::always_inline]] inline bool TakeLightPair(uint32_t i, uint32_t j, uint64_t self) {
  if (!(BiasOf(i) == self && BiasOf(j) == self && OwnerOf(i) != self && OwnerOf(j) != self)) return false;
  __atomic_store_n(&g_Stripes.fast[i], uint32_t{1}, __ATOMIC_RELAXED);
  __atomic_store_n(&g_Stripes.fast[j], uint32_t{1}, __ATOMIC_RELAXED);
  tls_light = i | uint64_t{j} << 16 | kLightHeld;
  // As in Take: the thread that ends a bias supplies the processor's barrier.
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  if (__builtin_expect(BiasOf(i) == self && BiasOf(j) == self, 1)) return true;
  __atomic_store_n(&g_Stripes.fast[j], uint32_t{0}, __ATOMIC_RELEASE);
  __atomic_store_n(&g_Stripes.fast[i], uint32_t{0}, __ATOMIC_RELEASE);
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  tls_light = 0;
  return false;
}

// The release of the pair i, j that TakeLightPair took.
[[gnu::always_inline]] inline void GiveLightPair(uint32_t i, uint32_t j) {
  __atomic_store_n(&g_Stripes.fast[j], uint32_t{0}, __ATOMIC_RELEASE);
  __atomic_store_n(&g_Stripes.fast[i], uint32_t{0}, __ATOMIC_RELEASE);
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  tls_light = 0;
}

// Turns the pair i, j that TakeLightPair took into an ordinary hold by
// the fast words, as TakeBiasedPair leaves it (recorded in the thread's
// list, i first, or counted unrecorded where the list is full; one stripe
// recorded once); Give or GiveBiasedPair then releases it.
[[gnu::always_inline]] inline void RecordLightPair(uint32_t i, uint32_t j, uint64_t self,
                                                   ExecTableBlock* g) {
  g_Stripes.viaFast[i] = 1;
  g_Stripes.viaFast[j] = 1;
  __atomic_store_n(&g_Stripes.owner[i], self, __ATOMIC_RELAXED);
  __atomic_store_n(&g_Stripes.owner[j], self, __ATOMIC_RELAXED);
  g_Stripes.depth[i] = 1;
  g_Stripes.depth[j] = 1;
  Record(i, g);
  if (j != i) Record(j, g);
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  tls_light = 0;
}

// AddrStripeLockPair for the thread (self, g).
[[gnu::always_inline]] inline Pair LockPair(uint64_t a, uint64_t b, uint64_t self,
                                            ExecTableBlock* g) {
  uint32_t i = 0;
  uint32_t j = 0;
  OrderedIndexes(a, b, &i, &j);
  if (i == j) {
    Take(i, self, g);
    return {i, kSecondNone};
  }
  if (__builtin_expect(TakeBiasedPair(i, j, self, g), 1)) return {i, j, 1};
  Take(i, self, g);
  Take(j, self, g);
  return {i, j};
}

// AddrStripeUnlockPair for the thread (self, g).
[[gnu::always_inline]] inline void UnlockPair(Pair p, uint64_t self, ExecTableBlock* g) {
  if (p.second != kSecondNone) {
    uint32_t i = p.first & (kStripes - 1);
    uint32_t j = p.second & (kStripes - 1);
    // The stripes' words are found again from their indexes here: keeping
    // their addresses from the take would hold ten registers through the
    // operation between.
    __asm__("" : "+r"(i), "+r"(j));
    if (__builtin_expect(p.biased != 0, 1) && __builtin_expect(GiveBiasedPair(i, j, g), 1)) return;
    Give(j, self, g);
    Give(i, self, g);
    return;
  }
  Give(p.first & (kStripes - 1), self, g);
}

}  // namespace zav::exec::stripes
