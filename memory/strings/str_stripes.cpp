// String lock stripes: 2048 recursive locks keyed by address, which keep a
// string chunk from being freed while another thread copies out of it. A
// stripe is one 64-bit owner word (owner thread id << 16 | depth) alone in
// a 64-byte slot. Each thread lists the stripes it holds, so that all of
// them can be released when it ends (the thread-exit hook) or when the
// fault handler abandons its code; a stripe held by its fast word alone
// around a copy that takes nothing else (StrStripeTakeLight) is recorded in
// one thread word instead, which that release reads as well.
//
// A waiter spins, then yields, then sleeps; once a second it looks at the
// owner. An owner counts as ended only when its per-thread status file does
// not exist (or the file names a thread of another start time under the
// same id); a file that cannot be read for any other reason says nothing,
// and the stripe is never taken from an owner that may still run.
#include <cerrno>
#include <cstdlib>

#include "memory/heap/heap_internal.h"
#include "memory/strings/str_stripes_fast.h"
#include "platform/base/large_data.h"

namespace zav::mm {

StripeSlot StripeTable[kStripes] ZAV_LARGE_ZEROED;
StripeRegistry StripeReg ZAV_LARGE_ZEROED = {};
constinit thread_local StrLockThreadState StrLockTls = {};
constinit thread_local uint64_t StrLightTls = 0;

namespace {

constexpr uint64_t kDepthMask = 0xFFFF;

inline uint64_t Load(volatile uint64_t* s) { return __atomic_load_n(s, __ATOMIC_SEQ_CST); }
inline bool Cas(volatile uint64_t* s, uint64_t expected, uint64_t desired) {
  return __sync_bool_compare_and_swap(s, expected, desired);
}
inline bool Lockable(uint64_t a) { return StrStripeLockableHere(a); }
inline volatile uint64_t* StripeOf(uint64_t a) { return StrStripeWordOf(a); }
inline uint64_t IndexOf(volatile uint64_t* s) {
  return static_cast<uint64_t>(reinterpret_cast<StripeSlot*>(const_cast<uint64_t*>(s)) -
                               StripeTable);
}

constexpr uint64_t kHeldFast = kStrHeldFast;
constexpr uint64_t kHeldIndex = kStrHeldIndex;

void HeldAdd(StrLockThreadState& t, uint64_t entry) {
  if (t.heldCount >= 64) {
    t.overflow = 1;
    return;
  }
  t.held[t.heldCount++] = entry;
}

bool HeldHas(const StrLockThreadState& t, uint64_t index) {
  if (t.overflow != 0) return true;
  for (uint64_t i = t.heldCount; i-- > 0;)
    if ((t.held[i] & kHeldIndex) == index) return true;
  return false;
}

// Takes the entry of the stripe off the list; the entry, or ~0 when none.
uint64_t HeldRemove(StrLockThreadState& t, uint64_t index) {
  for (uint64_t i = t.heldCount; i-- > 0;) {
    const uint64_t e = t.held[i];
    if ((e & kHeldIndex) != index) continue;
    t.heldCount -= 1;
    t.held[i] = t.held[t.heldCount];
    return e;
  }
  return ~uint64_t{0};
}

inline StripeSlot& SlotOf(volatile uint64_t* s) {
  return *reinterpret_cast<StripeSlot*>(const_cast<uint64_t*>(s));
}
inline uint64_t BiasOf(const StripeSlot& slot) {
  return __atomic_load_n(&slot.bias, __ATOMIC_ACQUIRE);
}
// A bias of another thread, still in force or being ended.
inline bool ForeignBias(uint64_t b, uint64_t tid) { return b != 0 && b != tid && b != kStripeShared; }

enum : uint32_t { kBiasUnread = 0, kBiasOn = 1, kBiasOff = 2 };
uint32_t BiasModeWord = kBiasUnread;
PlatformOnce BiasOnce = 0;

void BiasSetUp() {
  const uint32_t mode = platform_process_barrier_register() == 0 ? kBiasOn : kBiasOff;
  __atomic_store_n(&BiasModeWord, mode, __ATOMIC_RELEASE);
}
inline uint32_t BiasMode() {
  const uint32_t mode = __atomic_load_n(&BiasModeWord, __ATOMIC_ACQUIRE);
  if (__builtin_expect(mode != kBiasUnread, 1)) return mode;
  platform_pthread_once(&BiasOnce, BiasSetUp);
  return __atomic_load_n(&BiasModeWord, __ATOMIC_ACQUIRE);
}

uint64_t RegisterThread();
int64_t StrStripeLockWait(volatile uint64_t* s, uint64_t tid);
// StrStripeLock after its in-line take did not apply (tid 0: the thread is
// not registered yet).
int64_t StrStripeLockRest(volatile uint64_t* s, uint64_t tid);
// StrStripeUnlock of a lockable address, whole.
int64_t StrStripeUnlockRest(volatile uint64_t* s);
bool EndBias(StripeSlot& slot, uint64_t tid, bool wait);
// The calling thread's id, registering the thread on its first use.
[[gnu::always_inline]] inline uint64_t ThreadId() {
  const uint64_t id = StrLockTls.cachedId;
  return __builtin_expect(id != 0, 1) ? id : RegisterThread();
}

// One attempt on the stripe for owner id tid. A stripe already nested
// 65535 levels deep stays at that depth: the depth field cannot grow into
// the owner id, and refusing would leave the owner waiting for itself.
//
// A stripe biased to the caller is taken by plain stores: the fast word,
// then, when the bias still stands and no other thread holds the owner
// word, the owner word itself. Any other stripe is taken by swapping its
// owner word; a bias of another thread is ended first, and a bias that
// another thread set between that look and the swap is ended after it,
// the stripe counting as taken only when its word still bears the caller's
// id once the biased thread has let go.
bool AttemptSlow(volatile uint64_t* s, uint64_t tid, bool wait);
// The take by plain stores of a free stripe biased to the caller; false,
// with the fast word as it was, when that does not apply.
[[gnu::always_inline]] inline bool AttemptBiased(volatile uint64_t* s, uint64_t tid) {
  return StrStripeTakeBiased(StrLockTls, s, tid);
}
[[gnu::always_inline]] inline bool Attempt(volatile uint64_t* s, uint64_t tid, bool wait = true) {
  return AttemptBiased(s, tid) || AttemptSlow(s, tid, wait);
}

// The timestamps of one waiter, kept across its steps.
struct Waiter {
  uint64_t steps = 0;
  uint64_t first = 0;
  uint64_t last = 0;
};

void Backoff(volatile uint64_t* s, Waiter& wt) {
  if (wt.steps < 1000) {
    platform_cpu_relax(0);
    return;
  }
  const uint64_t now = HeapHost.now_ns();
  if (wt.first == 0) {
    wt.first = now;
    wt.last = now;
  }
  if (now - wt.last >= 1000000000ull) {
    wt.last = now;
    const uint64_t w = Load(s);
    if (w != 0 && StrStripeOwnerGone(w) == 1) {
      if (Cas(s, w, 0))
        platform_eprintf("[STRLK] owner tid %lu is gone: its stripe released\n", w >> 16);
      return;
    }
    const uint64_t k = __atomic_add_fetch(&StripeReg.longWaits, 1, __ATOMIC_SEQ_CST);
    if (k <= 20 || k % 1000 == 0) {
      platform_eprintf("[STRLK] long wait #%lu: stripe held by tid %lu for %ld ms\n", k, w >> 16,
                       static_cast<long>((now - wt.first) / 1000000));
    }
  }
  if (now - wt.first < 10000000ull)
    HeapHost.yield();
  else
    HeapHost.sleep_ms(1);
}

// Ends a bias of another thread (or waits until the thread that is ending
// it is done): the bias is marked ending, the process passes a barrier,
// the biased thread's fast hold, if any, is waited for, and the stripe is
// marked shared. A fast hold of a thread that has ended is dropped (its
// owner word is then the waiters' to take back, as any ended owner's).
//
// TryLock's form (wait false) does not wait for a fast hold: it gives the
// bias back and returns false; otherwise true.
bool EndBias(StripeSlot& slot, uint64_t tid, bool wait) {
  for (;;) {
    const uint64_t b = BiasOf(slot);
    if (b == kStripeShared || b == 0 || b == tid) return true;
    if (b == kStripeBiasEnding) {
      // Another thread is ending it: its end is the caller's too (or, for
      // a TryLock that gives it back, a bias to look at again).
      if (!wait) return false;
      HeapHost.yield();
      continue;
    }
    if (!__sync_bool_compare_and_swap(&slot.bias, b, kStripeBiasEnding)) continue;
    while (platform_process_barrier() != 0) HeapHost.yield();
    if (!wait && __atomic_load_n(&slot.fast, __ATOMIC_ACQUIRE) != 0) {
      __atomic_store_n(&slot.bias, b, __ATOMIC_RELEASE);
      return false;
    }
    Waiter wt;
    while (__atomic_load_n(&slot.fast, __ATOMIC_ACQUIRE) != 0) {
      if (wt.steps >= 1000) {
        const uint64_t now = HeapHost.now_ns();
        if (wt.first == 0) wt.first = wt.last = now;
        if (now - wt.last >= 1000000000ull) {
          wt.last = now;
          if (StrStripeOwnerGone(b << 16 | 1) == 1) {
            __atomic_store_n(&slot.fast, uint32_t{0}, __ATOMIC_RELEASE);
            break;
          }
        }
        HeapHost.yield();
      } else {
        platform_cpu_relax(0);
      }
      ++wt.steps;
    }
    __atomic_store_n(&slot.bias, kStripeShared, __ATOMIC_RELEASE);
    return true;
  }
}

// 1 when the caller holds the stripe (its id in the owner word and the
// stripe on its list).
inline bool HeldByCaller(volatile uint64_t* s, uint64_t tid) {
  return Load(s) >> 16 == tid && HeldHas(StrLockTls, IndexOf(s));
}

// Attempt's path for every stripe that is not biased to the caller, and for
// a biased one whose fast take found it held.
bool AttemptSlow(volatile uint64_t* s, uint64_t tid, bool wait) {
  StrLockThreadState& t = StrLockTls;
  StripeSlot& slot = SlotOf(s);
  const uint64_t index = IndexOf(s);
  // A stripe the caller holds is only nested: the caller may be the biased
  // thread, whose hold another thread ending the bias waits for.
  if (ForeignBias(BiasOf(slot), tid) && !HeldByCaller(s, tid) && !EndBias(slot, tid, wait))
    return false;
  const uint64_t w = Load(s);
  if (w == 0) {
    if (!Cas(s, 0, tid << 16 | 1)) return false;
    const uint64_t b = BiasOf(slot);
    if (ForeignBias(b, tid)) {
      // A bias that came after the look above is that of a thread which
      // held the word and let it go: its fast holds are short, so this
      // waits even for TryLock.
      EndBias(slot, tid, true);
      // The biased thread may have written its own word over the swap.
      if (Load(s) != (tid << 16 | 1)) return false;
    } else if (b == 0 && BiasMode() == kBiasOn) {
      __sync_bool_compare_and_swap(&slot.bias, uint64_t{0}, tid);
    }
    HeldAdd(t, index);
    return true;
  }
  if (w >> 16 != tid) return false;
  if (HeldHas(t, index)) {
    if ((w & kDepthMask) == kDepthMask) return true;
    return Cas(s, w, w + 1);
  }
  // A leftover of an earlier thread that had the same id.
  if (!Cas(s, w, tid << 16 | 1)) return false;
  HeldAdd(t, index);
  return true;
}

// In the child of a fork only the forking thread runs, under an id of its
// own: every bias starts afresh and every fast hold becomes a hold of the
// owner word alone, which bears the id of a thread that is gone.
void StrLockForkChild() {
  StrLockTls.cachedId = 0;
  StrLockTls.heldCount = 0;
  StrLightTls = 0;
  for (uint64_t i = 0; i < kStripes; ++i) {
    StripeTable[i].fast = 0;
    StripeTable[i].bias = 0;
  }
  const uint32_t mode = platform_process_barrier_register() == 0 ? kBiasOn : kBiasOff;
  __atomic_store_n(&BiasModeWord, mode, __ATOMIC_RELEASE);
}

}  // namespace

StrLockThreadState& StrLockThread() { return StrLockTls; }

ThreadStat ThreadStatRead(uint64_t tid, uint64_t* start) {
  *start = 0;
  char path[64];
  platform_snprintf(path, sizeof path, "/proc/self/task/%lu/stat", tid);
  char text[512];
  int error = 0;
  const int64_t n = HeapHost.read_file(path, text, 511, &error);
  if (n < 0) return error == ENOENT ? ThreadStat::kGone : ThreadStat::kUnknown;
  if (n < 1) return ThreadStat::kUnknown;
  text[n] = '\0';
  int64_t p = n - 1;
  while (p > 1 && text[p] != ')') --p;
  int field = 2;
  int64_t i = p + 1;
  for (; i < n && field < 22; ++i)
    if (text[i] == ' ') ++field;
  if (field != 22) return ThreadStat::kUnknown;
  *start = std::strtoul(text + i, nullptr, 10);
  return ThreadStat::kRead;
}

}  // namespace zav::mm

using namespace zav;
using namespace zav::mm;

extern "C" {

ZAV_MM_TEXT int64_t StrLockableAddress(uint64_t a) { return Lockable(a) ? 1 : 0; }

ZAV_MM_TEXT volatile uint64_t* StrLockStripe(uint64_t a) { return StripeOf(a); }

ZAV_MM_TEXT uint64_t ThreadStartTime(uint64_t tid) {
  uint64_t start = 0;
  ThreadStatRead(tid, &start);
  return start;
}

ZAV_MM_TEXT int64_t StrStripeOwnerGone(uint64_t w) {
  const uint64_t tid = w >> 16;
  if (tid == 0) return 0;
  uint64_t start = 0;
  switch (ThreadStatRead(tid, &start)) {
    case ThreadStat::kGone:
      return 1;
    case ThreadStat::kUnknown:
      return 0;
    case ThreadStat::kRead:
      break;
  }
  // A thread that registers in the same slot clears the id, writes its
  // start time, then its id (RegisterThread). Reading the id on both sides
  // of the start time means a start time of the other thread is never paired
  // with the owner's id, which would judge a live owner gone.
  const uint64_t i = tid & 0xFFF;
  const uint64_t idBefore = __atomic_load_n(&StripeReg.threadId[i], __ATOMIC_ACQUIRE);
  const uint64_t recorded = __atomic_load_n(&StripeReg.startTime[i], __ATOMIC_ACQUIRE);
  const uint64_t idAfter = __atomic_load_n(&StripeReg.threadId[i], __ATOMIC_ACQUIRE);
  if (start != 0 && idBefore == tid && idAfter == tid && recorded != 0 && recorded != start) return 1;
  return 0;
}

ZAV_MM_TEXT uint64_t StrLockThreadId() { return ThreadId(); }

// The biased take of a registered thread is in line and calls nothing;
// every other case goes to StrStripeLockRest.
ZAV_MM_TEXT int64_t StrStripeLock(uint64_t a) {
  if (!Lockable(a)) return 0;
  volatile uint64_t* s = StripeOf(a);
  const uint64_t tid = StrLockTls.cachedId;
  if (__builtin_expect(tid != 0, 1) && __builtin_expect(AttemptBiased(s, tid), 1)) return 1;
  return StrStripeLockRest(s, tid);
}

// The release of a stripe taken once, the newest entry of the thread's
// list, is in line and calls nothing (StrStripeGiveTop); every other case
// goes to StrStripeUnlockRest.
ZAV_MM_TEXT int64_t StrStripeUnlock(uint64_t a) {
  if (!Lockable(a)) return 0;
  volatile uint64_t* s = StripeOf(a);
  StrLockThreadState& t = StrLockTls;
  if (__builtin_expect(StrStripeGiveTop(t, s, t.cachedId), 1)) return 0;
  return StrStripeUnlockRest(s);
}

}  // extern "C"

namespace zav::mm {
namespace {

ZAV_MM_TEXT uint64_t RegisterThread() {
  StrLockThreadState& t = StrLockTls;
  if (t.cachedId != 0) return t.cachedId;
  const uint64_t tid = static_cast<uint32_t>(platform_syscall(PLATFORM_SYS_gettid));
  t.cachedId = tid;
  const uint64_t i = tid & 0xFFF;
  // The id is cleared while the start time changes, so StrStripeOwnerGone
  // never pairs the old id with the new start time.
  const uint64_t start = ThreadStartTime(tid);
  __atomic_store_n(&StripeReg.threadId[i], uint64_t{0}, __ATOMIC_RELEASE);
  __atomic_store_n(&StripeReg.startTime[i], start, __ATOMIC_RELEASE);
  __atomic_store_n(&StripeReg.threadId[i], tid, __ATOMIC_RELEASE);
  // Threads register at once: the hook and the fork flag are read and set
  // as atomic words (every thread sets the same hook).
  if (__atomic_load_n(&ThreadExitHook, __ATOMIC_RELAXED) == nullptr)
    __atomic_store_n(&ThreadExitHook, &StrStripeReleaseAll, __ATOMIC_RELAXED);
  platform_thread_exit_arm();
  if (__atomic_load_n(&StripeReg.forkHandler, __ATOMIC_RELAXED) == 0 &&
      zav_sync_bool_compare_and_swap_8(&StripeReg.forkHandler, 0, 1))
    platform_pthread_atfork(nullptr, nullptr, StrLockForkChild);
  return tid;
}

ZAV_MM_TEXT int64_t StrStripeLockRest(volatile uint64_t* s, uint64_t tid) {
  if (tid == 0) {
    tid = RegisterThread();
    if (Attempt(s, tid)) return 1;
  } else if (AttemptSlow(s, tid, true)) {
    return 1;
  }
  return StrStripeLockWait(s, tid);
}

// The whole of StrStripeUnlock for the stripe s.
ZAV_MM_TEXT int64_t StrStripeUnlockRest(volatile uint64_t* s) {
  const uint64_t tid = ThreadId();
  StrLockThreadState& t = StrLockTls;
  const uint64_t w = Load(s);
  if (w >> 16 != tid || (w & kDepthMask) == 0) return 0;
  const uint64_t index = IndexOf(s);
  if ((w & kDepthMask) != 1) {
    if (!HeldHas(t, index)) return 0;
    __atomic_store_n(s, w - 1, __ATOMIC_RELEASE);
    return 0;
  }
  // The newest entry is nearly always the one released.
  uint64_t entry;
  if (t.overflow == 0 && t.heldCount != 0 && (t.held[t.heldCount - 1] & kHeldIndex) == index) {
    t.heldCount -= 1;
    entry = t.held[t.heldCount];
  } else {
    if (!HeldHas(t, index)) return 0;
    entry = HeldRemove(t, index);
  }
  __atomic_store_n(s, uint64_t{0}, __ATOMIC_RELEASE);
  if (entry != ~uint64_t{0} && (entry & kHeldFast) != 0)
    __atomic_store_n(&SlotOf(s).fast, uint32_t{0}, __ATOMIC_RELEASE);
  return 0;
}

// The waiting part of StrStripeLock, after a first attempt failed.
ZAV_MM_TEXT int64_t StrStripeLockWait(volatile uint64_t* s, uint64_t tid) {
  Waiter wt;
  for (;;) {
    Backoff(s, wt);
    ++wt.steps;
    if (Attempt(s, tid)) return 1;
  }
}

}  // namespace
}  // namespace zav::mm

extern "C" {

ZAV_MM_TEXT int64_t StrStripeTryLock(uint64_t a) {
  if (!Lockable(a)) return 0;
  return Attempt(StripeOf(a), ThreadId(), false) ? 1 : 0;
}

ZAV_MM_TEXT int64_t StrStripeWaitFree(uint64_t a) {
  if (!Lockable(a)) return 0;
  volatile uint64_t* s = StripeOf(a);
  const uint64_t tid = ThreadId();
  // Another thread's fast hold shows in its owner word only once its bias
  // has ended.
  if (ForeignBias(BiasOf(SlotOf(s)), tid) && !HeldByCaller(s, tid)) EndBias(SlotOf(s), tid, true);
  if (__builtin_expect(Load(s) == 0, 1)) return 0;
  const uint64_t index = IndexOf(s);
  Waiter wt;
  for (;;) {
    const uint64_t w = Load(s);
    if (w == 0) return 0;
    if (w >> 16 != tid) {
      Backoff(s, wt);
      ++wt.steps;
      continue;
    }
    if (HeldHas(StrLockTls, index)) return 0;
    if (Cas(s, w, 0)) return 0;
    ++wt.steps;
  }
}

ZAV_MM_TEXT uint64_t StrStripeReleaseAll() {
  StrLockThreadState& t = StrLockTls;
  const uint64_t tid = t.cachedId;
  // A stripe held by its fast word alone: only that word is set.
  const uint64_t light = StrLightTls;
  if (light != 0) {
    __atomic_store_n(reinterpret_cast<volatile uint32_t*>(light), uint32_t{0}, __ATOMIC_RELEASE);
    StrLightTls = 0;
  }
  while (t.heldCount >= 1) {
    t.heldCount -= 1;
    const uint64_t entry = t.held[t.heldCount];
    volatile uint64_t* s = &StripeTable[entry & kHeldIndex].owner;
    const uint64_t w = Load(s);
    if (tid != 0 && w >> 16 == tid) Cas(s, w, 0);
    if ((entry & kHeldFast) != 0) __atomic_store_n(&SlotOf(s).fast, uint32_t{0}, __ATOMIC_RELEASE);
  }
  return 0;
}

}  // extern "C"
