// The common case of the string lock stripes in line (str_stripes.cpp holds
// the rest and describes the scheme): the take and the release of a stripe
// biased to the calling thread, by plain stores and a push or a pop at the
// top of the thread's held list. The string operations of the executive
// bracket every copy out of a buffer with them; whatever the in-line path
// does not cover goes to StrStripeLock and StrStripeUnlock, which try it
// once more and go on from there.
#pragma once

#include <cstdint>

#include "memory/heap/heap_internal.h"
#include "memory/heaps.h"

namespace zav::mm {

// A held-list entry: the stripe's index, with kStrHeldFast when the thread
// holds it by the bias's plain stores (its fast word is set).
constexpr uint64_t kStrHeldFast = 0x1000;
constexpr uint64_t kStrHeldIndex = 0x7FF;

// The fast word of a stripe the thread holds by that word alone, off its
// list (StrStripeTakeLight); 0 when none. StrStripeReleaseAll finds it.
extern constinit thread_local uint64_t StrLightTls;

[[gnu::always_inline]] inline StripeSlot& StrStripeSlotOf(volatile uint64_t* s) {
  return *reinterpret_cast<StripeSlot*>(const_cast<uint64_t*>(s));
}
[[gnu::always_inline]] inline uint64_t StrStripeIndexOf(volatile uint64_t* s) {
  return static_cast<uint64_t>(&StrStripeSlotOf(s) - StripeTable);
}
[[gnu::always_inline]] inline bool StrStripeLockableHere(uint64_t a) {
  return a != 0 && a != ~uint64_t{0} && (a & 7) == 0 && a >= 0x10000;
}

// The take by plain stores of a free stripe biased to the thread t (id
// tid); false, with the fast word as it was, when that does not apply.
[[gnu::always_inline]] inline bool StrStripeTakeBiased(StrLockThreadState& t, volatile uint64_t* s,
                                                       uint64_t tid) {
  StripeSlot& slot = StrStripeSlotOf(s);
  const uint64_t n = t.heldCount;
  if (__atomic_load_n(s, __ATOMIC_RELAXED) == 0 && __atomic_load_n(&slot.bias, __ATOMIC_RELAXED) == tid &&
      n < 64) {
    __atomic_store_n(&slot.fast, uint32_t{1}, __ATOMIC_RELAXED);
    // Only the compiler is kept from moving the loads above the store: the
    // thread that ends the bias supplies the processor's barrier.
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    if (__builtin_expect(__atomic_load_n(&slot.bias, __ATOMIC_RELAXED) == tid, 1) &&
        __builtin_expect(__atomic_load_n(s, __ATOMIC_RELAXED) == 0, 1)) {
      __atomic_store_n(s, tid << 16 | 1, __ATOMIC_RELAXED);
      t.held[n] = StrStripeIndexOf(s) | kStrHeldFast;
      t.heldCount = n + 1;
      return true;
    }
    __atomic_store_n(&slot.fast, uint32_t{0}, __ATOMIC_RELEASE);
  }
  return false;
}

// The release of a stripe the thread t (id tid) took once, when it is the
// newest entry of its list; false, with nothing changed, otherwise.
//
// Only the owner changes a word that bears its id and stands on its held
// list: lockers swap only a free word or one of their own id, waiters only
// the word of an ended owner or a leftover of their own id. So the release
// is a plain store, not a swap.
[[gnu::always_inline]] inline bool StrStripeGiveTop(StrLockThreadState& t, volatile uint64_t* s,
                                                    uint64_t tid) {
  const uint64_t n = t.heldCount;
  if (__builtin_expect(tid != 0 && __atomic_load_n(s, __ATOMIC_RELAXED) == (tid << 16 | 1) &&
                           t.overflow == 0 && n != 0,
                       1)) {
    const uint64_t entry = t.held[n - 1];
    if (__builtin_expect((entry & kStrHeldIndex) == StrStripeIndexOf(s), 1)) {
      t.heldCount = n - 1;
      __atomic_store_n(s, uint64_t{0}, __ATOMIC_RELEASE);
      if ((entry & kStrHeldFast) != 0)
        __atomic_store_n(&StrStripeSlotOf(s).fast, uint32_t{0}, __ATOMIC_RELEASE);
      return true;
    }
  }
  return false;
}

// The take of a free stripe biased to the calling thread (id tid) by its fast
// word alone: no owner word and no entry of the thread's list is written,
// only StrLightTls, where StrStripeReleaseAll finds it. So it is for a caller
// that takes no other string stripe while it holds this one (a take would
// not see the stripe as the thread's own) and gives it back by
// StrStripeGiveLight: the copies in line of the append and of the
// assignment, which run nothing else.
// Another thread takes the stripe only once it has ended the bias, which
// waits for the fast word; the owner word's look keeps out a stripe the
// thread holds already. False, with nothing held, when that does not apply.
[[gnu::always_inline]] inline bool StrStripeTakeLight(volatile uint64_t* s, uint64_t tid) {
  StripeSlot& slot = StrStripeSlotOf(s);
  if (!(__atomic_load_n(s, __ATOMIC_RELAXED) == 0 && __atomic_load_n(&slot.bias, __ATOMIC_RELAXED) == tid))
    return false;
  __atomic_store_n(&slot.fast, uint32_t{1}, __ATOMIC_RELAXED);
  StrLightTls = reinterpret_cast<uint64_t>(&slot.fast);
  // Only the compiler is kept from moving the load above the stores: the
  // thread that ends the bias supplies the processor's barrier.
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  if (__builtin_expect(__atomic_load_n(&slot.bias, __ATOMIC_RELAXED) == tid, 1)) return true;
  __atomic_store_n(&slot.fast, uint32_t{0}, __ATOMIC_RELEASE);
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  StrLightTls = 0;
  return false;
}

// The release of the stripe s that StrStripeTakeLight took.
[[gnu::always_inline]] inline void StrStripeGiveLight(volatile uint64_t* s) {
  __atomic_store_n(&StrStripeSlotOf(s).fast, uint32_t{0}, __ATOMIC_RELEASE);
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  StrLightTls = 0;
}

// What an in-line take did: the entry it pushed on the thread's list for a
// stripe taken by its fast word (0 when the stripe was taken any other way).
struct StrStripeHold {
  uint64_t entry = 0;
};

// StrStripeLock in line for the common case: 1 once the thread holds the
// stripe of a, 0 for an address that is not lockable.
[[gnu::always_inline]] inline int64_t StrStripeLockHere(uint64_t a, StrStripeHold& hold);

// The take shared by the two in-line forms once a is known lockable: by
// plain stores of a free stripe biased to the thread, when the thread has
// its id (the new list entry into hold), else StrStripeLock.
[[gnu::always_inline]] inline int64_t StrStripeTakeLockable(uint64_t a, StrStripeHold& hold) {
  StrLockThreadState& t = StrLockTls;
  const uint64_t tid = t.cachedId;
  volatile uint64_t* s = StrStripeWordOf(a);
  if (__builtin_expect(tid != 0, 1) && __builtin_expect(StrStripeTakeBiased(t, s, tid), 1)) {
    hold.entry = t.held[t.heldCount - 1];
    return 1;
  }
  return StrStripeLock(a);
}

// StrStripeLockHere for an address that the caller has found to be a
// multiple of 8 and neither 0 nor all ones (a buffer word that passed its
// damage tests): of the lockable tests only the low bound is left.
[[gnu::always_inline]] inline int64_t StrStripeLockBuffer(uint64_t a, StrStripeHold& hold) {
  hold.entry = 0;
  if (__builtin_expect(a < 0x10000, 0)) return 0;
  return StrStripeTakeLockable(a, hold);
}

[[gnu::always_inline]] inline int64_t StrStripeLockHere(uint64_t a, StrStripeHold& hold) {
  hold.entry = 0;
  if (!StrStripeLockableHere(a)) return 0;
  return StrStripeTakeLockable(a, hold);
}

// StrStripeUnlock in line for the common case; the caller took the stripe
// of a (StrStripeLockHere gave 1) and has taken nothing of it since that
// it has not given back. A fast hold that is still the newest entry of the
// list is the caller's at depth 1 (no other thread changes a word the
// biased thread holds by its fast word): a pop and two stores release it.
[[gnu::always_inline]] inline void StrStripeUnlockHere(uint64_t a, const StrStripeHold& hold) {
  StrLockThreadState& t = StrLockTls;
  const uint64_t n = t.heldCount;
  // One test of the three: a fast entry (it bears kStrHeldFast, which no
  // other entry does), a list that is not empty (the top read for an empty
  // list, at index 63, is then ignored) and the entry on its top.
  const bool top = t.held[(n - 1) & 63] == hold.entry;
  if (__builtin_expect(((hold.entry & kStrHeldFast) != 0) & (n != 0) & top, 1)) {
    StripeSlot& slot = StripeTable[hold.entry & kStrHeldIndex];
    t.heldCount = n - 1;
    __atomic_store_n(&slot.owner, uint64_t{0}, __ATOMIC_RELEASE);
    __atomic_store_n(&slot.fast, uint32_t{0}, __ATOMIC_RELEASE);
    return;
  }
  if (__builtin_expect(StrStripeGiveTop(t, StrStripeWordOf(a), t.cachedId), 1)) return;
  (void)StrStripeUnlock(a);
}

}  // namespace zav::mm
