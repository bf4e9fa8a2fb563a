// The locks scripts build on words of their own: a futex mutex with a time
// limit, a spin lock that stores its holder's thread id and is listed per
// thread so that a fault frees it, and a byte spin lock without owner.
//
// A word address below 4096, or the shared element a failed array read
// hands out, is no word: every lock built-in returns at once without
// touching it, so a lock of a missing element never writes into the
// element that every failed read shares.
#include "exec/detail/exec_internal.h"
#include "exec/library_builtins.h"
#include "platform/processes.h"
#include "text/text.h"

using namespace zav;

namespace {

constexpr uint64_t kLowestWord = 4096;        // addresses below are no word
constexpr uint64_t kHeldSpinCapacity = 32;    // spin-lock words listed per thread
constexpr uint64_t kWaitReportStep = 30000;   // spin_lock reports after each such wait (ms or attempts)
constexpr int64_t kSelfReportsFirst = 50;     // every re-take is reported up to this count,
constexpr int64_t kSelfReportsEvery = 1000;   // then every thousandth
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;

// The spin-lock words the thread took, for the fault path; zero on a new
// thread. Only the thread itself reads or writes it.
struct HeldSpinTable {
  uint64_t ownerId;  // cached owner id, 0 until fetched
  int64_t count;
  uint64_t* words[kHeldSpinCapacity];
};
thread_local HeldSpinTable t_HeldSpins{};

// Re-takes of a spin lock by its own holder, over the process.
uint64_t g_SpinSelfCount = 0;

// The word an int argument refers to, or null for a refused address.
uint64_t* LockWord(uint64_t* const* args, int64_t count, int64_t i) {
  if (args == nullptr || count <= i) return nullptr;
  auto* word = args[i];
  if (reinterpret_cast<uint64_t>(word) < kLowestWord || word == reinterpret_cast<uint64_t*>(&StaticEmptyCell))
    return nullptr;
  return word;
}

uint64_t IntArg(uint64_t* const* args, int64_t count, int64_t i) {
  return args != nullptr && count > i && args[i] != nullptr ? LoadWordAt(args[i]) : 0;  // a packed member may be unaligned
}

void FutexCall(uint64_t* word, int64_t op, uint64_t value, const PlatformTimespec* timeout) {
  (void)platform_syscall(PLATFORM_SYS_futex, word, op, value, timeout, 0, 0);  // every return is followed by a new test
}

uint64_t SpinOwnerId() {
  HeldSpinTable& t = t_HeldSpins;
  if (t.ownerId == 0) {
    const auto id = static_cast<uint64_t>(platform_syscall(PLATFORM_SYS_gettid));
    t.ownerId = id <= 1 ? 2 : id;  // 0 means free and 1 is the byte lock's mark: never an owner
  }
  return t.ownerId;
}

// Keeps the listed words that still hold id (other than word), in order,
// then lists word when there is room.
void NoteHeldSpinLock(uint64_t* word, uint64_t id) {
  HeldSpinTable& t = t_HeldSpins;
  int64_t kept = 0;
  for (int64_t i = 0; i < t.count; ++i) {
    uint64_t* w = t.words[i];
    if (w != word && __atomic_load_n(w, __ATOMIC_ACQUIRE) == id) t.words[kept++] = w;
  }
  t.count = kept;
  if (static_cast<uint64_t>(t.count) < kHeldSpinCapacity) t.words[t.count++] = word;
}

// The name of the caller's module for the reports: the module of its file
// index, the thread's current source, or "?".
const char* CallerModuleName(uint64_t fi) {
  const TScriptExec* exec = GetCurExec();
  if (exec != nullptr && exec->ModuleTable != nullptr && fi < exec->ModuleCount &&
      exec->ModuleTable[fi].name != nullptr)
    return exec::ScriptSourceIn(fi, exec->ModuleTable[fi].name);
  const auto* source = reinterpret_cast<const char*>(ExecThreadGlobals()->SiteSource);
  return source != nullptr && source[0] != 0 ? source : "?";
}

}  // namespace

extern "C" {

ZAV_BUILTIN_ENTRY(Bi_futex_lock) {
  (void)platform_run_block_hook();  // this thread's deferred element stores go out before it may block
  uint64_t* word = LockWord(args, count, 0);
  if (word == nullptr) {
    BuiltinSetInt(result, 0);
    return 0;
  }
  int64_t timeout = static_cast<int32_t>(IntArg(args, count, 1));
  if (timeout <= 0) timeout = 1;  // there is no wait without limit
  uint64_t c = __sync_val_compare_and_swap(word, uint64_t{0}, uint64_t{1});
  if (c == 0) {
    BuiltinSetInt(result, 1);
    return 0;
  }
  PlatformTimespec start{};
  platform_monotonic_now(&start);
  const int64_t budget = timeout * kNsPerMs;
  if (c != 2) c = __atomic_exchange_n(word, uint64_t{2}, __ATOMIC_ACQ_REL);
  while (c != 0) {
    PlatformTimespec now{};
    platform_monotonic_now(&now);
    const int64_t elapsed = (now.tv_sec - start.tv_sec) * kNsPerSecond + (now.tv_nsec - start.tv_nsec);
    const int64_t remaining = budget - elapsed;
    if (remaining < 1) {
      BuiltinSetInt(result, 0);
      return 0;
    }
    const PlatformTimespec wait{remaining / kNsPerSecond, remaining % kNsPerSecond};
    FutexCall(word, PLATFORM_FUTEX_WAIT, 2, &wait);
    c = __atomic_exchange_n(word, uint64_t{2}, __ATOMIC_ACQ_REL);
  }
  BuiltinSetInt(result, 1);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_futex_unlock) {
  (void)platform_run_block_hook();
  uint64_t* word = LockWord(args, count, 0);
  (void)result;
  if (word == nullptr) return 0;
  if (__sync_fetch_and_sub(word, uint64_t{1}) == 1) return 0;
  // The free word is stored with release, as every lock's give-back: the
  // waiter whose exchange takes it sees what the holder wrote.
  __atomic_store_n(word, uint64_t{0}, __ATOMIC_RELEASE);
  FutexCall(word, PLATFORM_FUTEX_WAKE, 1, nullptr);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_spin_lock) {
  uint64_t* word = LockWord(args, count, 0);
  if (word == nullptr) return 0;
  const uint64_t id = SpinOwnerId();
  if (__atomic_load_n(word, __ATOMIC_RELAXED) == id) {
    const auto n = static_cast<int64_t>(__sync_add_and_fetch(&g_SpinSelfCount, uint64_t{1}));
    if (n <= kSelfReportsFirst || n % kSelfReportsEvery == 0) {
      const uint64_t fi = result != nullptr ? BuiltinCallerFile(result) : 0;
      const uint64_t line = result != nullptr ? BuiltinCallerLine(result) : 0;
      platform_fprintf(platform_stderr,
                       "[SPIN-SELF] #%d tid %lu re-took its own spin_lock word %p at %s line %lu (FI=%lu) -- "
                       "treated as re-entrant\n",
                       static_cast<int>(n), static_cast<unsigned long>(id), static_cast<void*>(word),
                       CallerModuleName(fi), static_cast<unsigned long>(line), static_cast<unsigned long>(fi));
    }
  } else {
    uint64_t waited = 0;
    uint64_t nextReport = kWaitReportStep;
    while (!__sync_bool_compare_and_swap(word, uint64_t{0}, id)) {
      const uint64_t pause = IntArg(args, count, 1);
      (void)SleepMsec(pause);  // a pause of 0 returns at once
      waited += pause != 0 ? pause : 1;
      if (waited >= nextReport) {
        nextReport += kWaitReportStep;
        platform_fprintf(platform_stderr, "spin_lock: tid %lu waiting %lu ms on word %p (holder tid %lu)\n",
                         static_cast<unsigned long>(id), static_cast<unsigned long>(waited),
                         static_cast<void*>(word),
                         static_cast<unsigned long>(__atomic_load_n(word, __ATOMIC_RELAXED)));
      }
    }
  }
  NoteHeldSpinLock(word, id);
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_spin_lockb) {
  (void)result;
  if (args == nullptr || count < 1) return 0;
  auto* byte = reinterpret_cast<uint8_t*>(args[0] != nullptr ? args[0][0] : 0);
  if (reinterpret_cast<uint64_t>(byte) < kLowestWord || byte == reinterpret_cast<uint8_t*>(&StaticEmptyCell))
    return 0;
  while (__sync_val_compare_and_swap(byte, uint8_t{0}, uint8_t{1}) != 0) (void)SleepMsec(IntArg(args, count, 1));
  return 0;
}

ZAV_BUILTIN_ENTRY(Bi_spin_unlock) {
  (void)result;
  uint64_t* word = LockWord(args, count, 0);
  if (word != nullptr) __atomic_store_n(word, uint64_t{0}, __ATOMIC_RELEASE);
  return 0;
}

// Runs inside fault handling: no formatted output, no allocation.
uint64_t ReleaseHeldSpinLocks() {
  HeldSpinTable& t = t_HeldSpins;
  uint64_t released = 0;
  if (t.ownerId != 0) {
    for (int64_t i = 0; i < t.count; ++i)
      if (__sync_bool_compare_and_swap(t.words[i], t.ownerId, uint64_t{0})) ++released;
  }
  t.count = 0;
  if (released != 0) {
    static constexpr char kReport[] = "segv: released held ZAV spin_lock word(s) of the faulting thread\n";
    static_assert(sizeof kReport - 1 == 65);
    (void)platform_write(2, kReport, sizeof kReport - 1);  // a report only: nothing to do if it fails
  }
  return released;
}

}  // extern "C"
