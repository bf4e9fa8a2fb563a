// The bSpin lock: a word holding its owner's thread id, taken by
// compare-and-swap with 1 ms sleeps between tries. Each thread keeps a ring
// of the locks it holds, so a fault can release them; a waiter takes over a
// lock that it leaked itself or whose owner thread is gone. The SIGSEGV
// guard releases a faulting thread's locks and ends a guarded receive with
// "closed" instead of ending the process.
#include "exec/plugins.h"
#include "net/detail/net_internal.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/sync.h"

namespace zav::net {

namespace {

enum : uint64_t { kRecordLock = 1, kOwnLock = 2 };

struct HeldLock {
  uint64_t kind;
  uint64_t owner;  // the record, or the address of the object's bSocketClosed
  uint64_t* word;   // 0 = empty entry
  uint64_t serial;  // the take's place in this thread's order of takes
};
struct HeldLockRing {
  uint64_t counter;
  HeldLock entries[16];
};

thread_local HeldLockRing t_ring;
thread_local uint64_t t_tid;
thread_local ReadGuard t_guard;

uint64_t g_guardInstalled;
uint64_t g_prevHandler;
int32_t g_prevFlags;

TN_SOCKET* RecordOfWord(IpProto* p, uint64_t* word) {
  if (p != nullptr && word == &p->bSpin) return nullptr;
  return reinterpret_cast<TN_SOCKET*>(reinterpret_cast<char*>(word) - BSpinFieldOffset());
}

// The ring holds the locks this thread took and has not let go: a release
// takes its entry out, so a record freed after its release is never read
// again. A take lands in a free entry; with all 16 in use the oldest
// take's entry is given up.
void ForgetHeldLock(const uint64_t* word) {
  for (HeldLock& e : t_ring.entries)
    if (e.word == word) __atomic_store_n(&e.word, static_cast<uint64_t*>(nullptr), __ATOMIC_RELAXED);
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
}

void NoteHeldLock(IpProto* p, uint64_t* word) {
  ForgetHeldLock(word);  // an entry left by this thread's own leak of the word
  HeldLock* slot = nullptr;
  uint64_t oldest = ~uint64_t{0};
  for (HeldLock& e : t_ring.entries) {
    if (e.word == nullptr) {
      slot = &e;
      break;
    }
    if (e.serial < oldest) {
      oldest = e.serial;
      slot = &e;
    }
  }
  HeldLock& e = *slot;
  // A fault in between finds the entry empty, not half written.
  __atomic_store_n(&e.word, static_cast<uint64_t*>(nullptr), __ATOMIC_RELAXED);
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  if (p != nullptr && word == &p->bSpin) {
    e.kind = kOwnLock;
    e.owner = reinterpret_cast<uint64_t>(&p->bSocketClosed);
  } else {
    e.kind = kRecordLock;
    e.owner = reinterpret_cast<uint64_t>(RecordOfWord(p, word));
  }
  e.serial = ++t_ring.counter;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  __atomic_store_n(&e.word, word, __ATOMIC_RELAXED);
}

void ReceiveFaultHandler(int32_t signal_number, void* info, void* context) {
  const FaultPreHook pre = ::g_FaultPreHook;
  if (pre != nullptr && pre(signal_number, info, context) == 1) return;
  (void)ReleaseHeldSpinLocks();
  if (t_guard.inRead != 0) {
    t_guard.inRead = 0;
    if (FaultExitCheck(signal_number, info, context) != 0) platform_exit_now(70);
    platform_siglongjmp(&t_guard.jump, static_cast<uint64_t>(signal_number));
  }
  (void)ReleaseFaultedSends();
  const uint64_t h = g_prevHandler;
  if ((g_prevFlags & PLATFORM_SA_SIGINFO) != 0) {
    if (h != 0) {
      reinterpret_cast<void (*)(int32_t, void*, void*)>(h)(signal_number, info, context);
      return;
    }
  } else if (h != 0 && h != 1) {
    reinterpret_cast<void (*)(int32_t)>(h)(signal_number);
    return;
  }
  (void)platform_signal_default(signal_number);
  (void)platform_raise(signal_number);
}

}  // namespace

ReadGuard* ThreadReadGuard() { return &t_guard; }

void ClearReceiveGuard() { t_guard.inRead = 0; }

uint64_t CachedThreadId() {
  if (t_tid == 0) t_tid = platform_thread_tid();
  return t_tid;
}

uint64_t BSpinFieldOffset() { return offsetof(TN_SOCKET, bSpin); }

void InstallReceiveFaultGuard() {
  if (__atomic_load_n(&g_guardInstalled, __ATOMIC_ACQUIRE) != 0) return;
  uint64_t expected = 0;
  if (!__atomic_compare_exchange_n(&g_guardInstalled, &expected, uint64_t{1}, false, __ATOMIC_SEQ_CST,
                                   __ATOMIC_SEQ_CST))
    return;
  FaultGuardPrepare();
  uint64_t old_handler = 0;
  int32_t old_flags = 0;
  // On the alternate stack where the thread has one, so that a fault from
  // an exhausted stack still reaches the engine's handler behind this one.
  if (platform_sigaction_swap(PLATFORM_SIGNAL_SEGV, ReceiveFaultHandler, PLATFORM_SA_ONSTACK, &old_handler,
                              &old_flags) != 0)
    return;
  if (old_handler == reinterpret_cast<uint64_t>(&ReceiveFaultHandler) && (old_flags & PLATFORM_SA_SIGINFO) != 0)
    return;
  g_prevHandler = old_handler;
  g_prevFlags = old_flags;
}

uint64_t* BSpinLock(IpProto* p, uint64_t* word, int64_t sleep_ms) {
  if (__atomic_load_n(&g_guardInstalled, __ATOMIC_SEQ_CST) == 0) InstallReceiveFaultGuard();
  const uint64_t tid = CachedThreadId();
  uint64_t tries = 0;
  bool warned = false;
  for (;;) {
    uint64_t expected = 0;
    if (__atomic_compare_exchange_n(word, &expected, tid, true, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) break;
    SleepMs(sleep_ms);
    ++tries;
    if ((tries & 1023) != 0) continue;
    uint64_t owner = __atomic_load_n(word, __ATOMIC_SEQ_CST);
    TN_SOCKET* s = RecordOfWord(p, word);
    if (owner != 0 && owner == tid) {
      (void)platform_fprintf(platform_stderr,
                             "[VNET] bSpin held by THIS thread (tid %d, a leak) sock=%p proto=%p: recovered\n",
                             static_cast<int>(owner), static_cast<void*>(s), static_cast<void*>(p));
      (void)__atomic_compare_exchange_n(word, &owner, uint64_t{0}, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    } else if (owner > 1 && platform_thread_alive(owner) == 0) {
      (void)platform_fprintf(platform_stderr,
                             "[VNET] bSpin owner tid %d is gone (leaked lock) sock=%p proto=%p: recovered\n",
                             static_cast<int>(owner), static_cast<void*>(s), static_cast<void*>(p));
      (void)__atomic_compare_exchange_n(word, &owner, uint64_t{0}, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    } else if (!warned && tries >= 5120) {
      (void)platform_fprintf(platform_stderr,
                             "[VNET] bSpin wait >5 s sock=%p proto=%p owner tid %d (alive) waiter tid %d\n",
                             static_cast<void*>(s), static_cast<void*>(p), static_cast<int>(owner),
                             static_cast<int>(tid));
      warned = true;
    }
  }
  NoteHeldLock(p, word);
  return word;
}

void BSpinUnlock(uint64_t* word) {
  __atomic_store_n(word, uint64_t{0}, __ATOMIC_SEQ_CST);
  ForgetHeldLock(word);
}

// Runs inside a signal handler: atomic words only, no output. The ring
// names only locks this thread took and has not let go, so the words read
// here are live records' (but for a lock this thread leaked and the pool
// reset on reuse); a word that no longer holds this thread's id is left.
uint64_t ReleaseHeldSpinLocks() {
  const uint64_t tid = CachedThreadId();
  uint64_t released = 0;
  for (HeldLock& e : t_ring.entries) {
    uint64_t* word = e.word;
    if (word == nullptr) continue;
    e.word = nullptr;
    if (__atomic_load_n(word, __ATOMIC_SEQ_CST) != tid) continue;
    if (e.kind == kRecordLock) {
      auto* s = reinterpret_cast<TN_SOCKET*>(e.owner);
      s->ssl = nullptr;
      s->closed = 1;
    } else {
      *reinterpret_cast<uint64_t*>(e.owner) = 1;
    }
    __atomic_store_n(word, uint64_t{0}, __ATOMIC_SEQ_CST);
    ++released;
  }
  return released;
}

}  // namespace zav::net
