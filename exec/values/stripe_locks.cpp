// Address stripe locks: 8192 recursive spin locks that serialise the
// threads changing or reading one value slot, chosen by bits 4 to 16 of the
// slot's address (slots 16 bytes apart fall into neighbouring stripes,
// addresses 128 KiB apart share one).
//
// A stripe is three words in parallel arrays: the lock word (0 free, 1
// taken), the owner (the holder's thread handle) and the depth. Owner and
// depth are written only by the holder, so the recursion test compares
// against the caller's own handle and needs no atomic operation.
//
// A stripe is also biased to the first thread that takes it: while no other
// thread has wanted it, that thread takes and releases it with plain stores
// of a word of its own (fast), which costs no locked instruction. The first
// other thread to want the stripe takes the lock word, ends the bias for
// good (the stripe is shared from then on) and makes the process pass a
// barrier (platform_process_barrier), after which the biased thread either
// shows that it holds the stripe or sees that the bias is gone; the taker
// waits for the fast word to clear. So every stripe pays the barrier at most
// once, and a thread that keeps to its own slots never pays it. Bias and
// lock word are written only under the lock word; where the process barrier
// is not to be had, no stripe is biased.
//
// Each thread records the stripes it takes in the HeldStripeList of its
// execTable (eight entries) so that the fault recovery can release them all.
// A thread that holds more keeps count of the unrecorded ones in a thread
// variable of its own; AddrStripeReleaseAll then finds them by their owner
// word, so a fault releases the ninth stripe like the first eight. A pair
// that a string operation holds by its fast words alone, taking no other
// stripe meanwhile, is recorded in one thread variable instead (tls_light),
// which the recovery reads as well.
//
// The tables and the uncontended take and release live in
// exec/detail/addr_stripes.h, in line for the string operations.
#include <thread>

#include "exec/detail/addr_stripes.h"
#include "exec/detail/values_internal.h"
#include "platform/base/large_data.h"

using namespace zav;

namespace zav::exec::stripes {

StripeTable g_Stripes ZAV_LARGE_ZEROED;
constinit thread_local uint64_t tls_unrecorded = 0;
constinit thread_local uint64_t tls_light = 0;
constinit thread_local uint64_t tls_self = 0;

uint64_t SelfSlow() { return tls_self = platform_pthread_self(); }

}  // namespace zav::exec::stripes

using namespace zav::exec::stripes;

namespace {

constexpr uint32_t kPauseSpins = 64;  // failed attempts with a pause before yielding

enum : uint32_t { kBiasUnread = 0, kBiasOn = 1, kBiasOff = 2 };
uint32_t g_BiasMode = kBiasUnread;
PlatformOnce g_BiasOnce = 0;

// Waits one step of a spin: a pause for the first kPauseSpins, then a yield.
inline void SpinStep(uint32_t& spins) {
  ++spins;
  if (spins < kPauseSpins)
    platform_cpu_relax(0);
  else
    std::this_thread::yield();
}

// In the child of a fork only the forking thread runs: a fast hold of a
// thread that is gone becomes a hold of the lock word, as if that thread
// had taken it so (it stays held, as a lock word of a gone thread does), the
// forking thread's own fast holds move to the lock word too, and every bias
// starts afresh, since the threads it names are gone.
void StripesForkChild() {
  for (uint32_t i = 0; i < kStripes; ++i) {
    if (__atomic_load_n(&g_Stripes.fast[i], __ATOMIC_RELAXED) != 0) {
      __atomic_store_n(&g_Stripes.lock[i], uint32_t{1}, __ATOMIC_RELAXED);
      __atomic_store_n(&g_Stripes.fast[i], uint32_t{0}, __ATOMIC_RELAXED);
      g_Stripes.viaFast[i] = 0;
    }
    __atomic_store_n(&g_Stripes.bias[i], uint64_t{0}, __ATOMIC_RELAXED);
  }
  const uint32_t mode = platform_process_barrier_register() == 0 ? kBiasOn : kBiasOff;
  __atomic_store_n(&g_BiasMode, mode, __ATOMIC_RELEASE);
}

void BiasSetUp() {
  const uint32_t mode = platform_process_barrier_register() == 0 ? kBiasOn : kBiasOff;
  if (mode == kBiasOn && platform_pthread_atfork(nullptr, nullptr, StripesForkChild) != 0) {
    __atomic_store_n(&g_BiasMode, kBiasOff, __ATOMIC_RELEASE);
    return;
  }
  __atomic_store_n(&g_BiasMode, mode, __ATOMIC_RELEASE);
}

inline uint32_t BiasMode() {
  uint32_t mode = __atomic_load_n(&g_BiasMode, __ATOMIC_ACQUIRE);
  if (__builtin_expect(mode == kBiasUnread, 0)) {
    platform_pthread_once(&g_BiasOnce, BiasSetUp);
    mode = __atomic_load_n(&g_BiasMode, __ATOMIC_ACQUIRE);
  }
  return mode;
}

// Ends the bias of stripe i towards another thread; the caller holds the
// lock word. After the process barrier the biased thread either shows its
// fast word set (it holds the stripe: wait for it) or sees the bias gone at
// its next take and goes to the lock word.
__attribute__((noinline)) void EndBias(uint32_t i) {
  __atomic_store_n(&g_Stripes.bias[i], kShared, __ATOMIC_SEQ_CST);
  while (platform_process_barrier() != 0) std::this_thread::yield();
  uint32_t spins = 0;
  while (__atomic_load_n(&g_Stripes.fast[i], __ATOMIC_ACQUIRE) != 0) SpinStep(spins);
}

}  // namespace

namespace zav::exec::stripes {

// The lock word's path: spins with the processor's hint for 63 failures,
// then yields on every further one; there is no time-out.
void TakeWord(uint32_t i, uint64_t self, ExecTableBlock* g) {
  const uint32_t mode = BiasMode();
  uint32_t spins = 0;
  for (;;) {
    uint32_t expected = 0;
    if (__atomic_compare_exchange_n(&g_Stripes.lock[i], &expected, uint32_t{1}, false,
                                    __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
      break;
    SpinStep(spins);
  }
  const uint64_t b = BiasOf(i);
  if (b == 0) {
    if (mode == kBiasOn) __atomic_store_n(&g_Stripes.bias[i], self, __ATOMIC_RELAXED);
  } else if (b != self && b != kShared) {
    EndBias(i);
  }
  Became(i, self, 0, g);
}

}  // namespace zav::exec::stripes

extern "C" {

uint32_t AddrStripeIndex(uint64_t address) { return IndexOf(address); }

void AddrStripeLock(uint32_t stripe) {
  Take(stripe & (kStripes - 1), Self(), ExecThreadGlobalsHere());
}

void AddrStripeUnlock(uint32_t stripe) {
  const uint32_t i = stripe & (kStripes - 1);
  const uint64_t self = Self();
  if (OwnerOf(i) != self) return;
  Give(i, self, ExecThreadGlobalsHere());
}

void AddrStripeLockPair(uint64_t a, uint64_t b, uint32_t* first, uint32_t* second) {
  const Pair p = LockPair(a, b, Self(), ExecThreadGlobalsHere());
  if (first != nullptr) *first = p.first;
  if (second != nullptr) *second = p.second;
}

void AddrStripeUnlockPair(uint32_t first, uint32_t second) {
  UnlockPair({first, second}, Self(), ExecThreadGlobalsHere());
}

// Runs in the fault recovery, on the faulting thread.
uint64_t AddrStripeReleaseAll() {
  ExecTableBlock* g = ExecThreadGlobals();
  uint64_t released = 0;
  const uint64_t light = tls_light;
  if (light != 0) {
    // A pair held by its fast words alone (one stripe when both are one):
    // only they are set.
    const uint32_t i = light & (kStripes - 1);
    const uint32_t j = (light >> 16) & (kStripes - 1);
    __atomic_store_n(&g_Stripes.fast[j], uint32_t{0}, __ATOMIC_RELEASE);
    __atomic_store_n(&g_Stripes.fast[i], uint32_t{0}, __ATOMIC_RELEASE);
    tls_light = 0;
    released += i == j ? 1 : 2;
  }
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
  const uint32_t taken = __atomic_load_n(&g_Stripes.lock[i], __ATOMIC_ACQUIRE) |
                         __atomic_load_n(&g_Stripes.fast[i], __ATOMIC_ACQUIRE);
  return {taken, OwnerOf(i), g_Stripes.depth[i], BiasOf(i) != 0 && BiasOf(i) != kShared};
}

uint64_t AddrStripeUnrecorded() { return tls_unrecorded; }

}  // namespace zav::exec
