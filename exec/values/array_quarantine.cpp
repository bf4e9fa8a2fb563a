// The retire quarantine: a process-wide first-in first-out ring of blocks
// that another thread may still read (replaced or freed array blocks, key
// tables and indexes, slot words, object data blocks). A block is freed to
// the S heap once it has waited the delay, by a later retirement (at most
// 64 per call) or by the housekeeping thread's sweep. The ring is bounded
// by bytes as well: while the blocks it holds pass the cap, the oldest
// leave first, at once while script code has run on one thread alone (no
// other thread can be reading them), else once they are older than the
// floor, and at any age past kMostBytes (or the cap, if it is higher),
// all but the newest, which alone may pass them. The ring's spin lock is
// never held across a heap call.
//
// A release that parks many blocks at once (an object and the objects only
// it held) brackets them (ArrQuarStampBegin/End): the blocks parked inside
// wait on the thread and enter the ring together, 64 at a time or when the
// bracket closes, under one hold of the lock, and are stamped with one
// clock reading taken when the bracket closes, which is later than each
// one's parking, so none leaves before its delay; until then they count as
// just parked, and the entries that go in judge the oldest by the last
// reading taken.
#include <algorithm>
#include <cstring>

#include "exec/detail/array_internal.h"

using namespace zav;
using namespace zav::exec;

namespace {

struct ArrQuarEntry {
  uint64_t block;
  int64_t retired;
};
static_assert(sizeof(ArrQuarEntry) == 16);

struct ArrQuarantine {
  uint64_t lock;
  uint64_t count;
  uint64_t head;
  uint64_t capacity;
  ArrQuarEntry* ring;
};
ArrQuarantine g_Quar = {};
uint64_t g_QuarBytes = 0;  // the S-heap totals of the blocks held, under the lock
// The newest entries from the oldest one parked without its time on: each
// holds kUnstamped or a time earlier than the bracket's closing reading.
uint64_t g_Unstamped = 0;
int64_t g_LastNow = 0;     // the latest clock reading taken, under the lock
constexpr int64_t kUnstamped = INT64_MAX;

thread_local uint64_t t_StampDepth = 0;  // brackets open on this thread

constexpr uint64_t kBatch = 64;
// What the ring holds at most whatever the threads and the floor: at a
// high rate of releases the floor alone would let it hold whatever 200 ms
// of them come to. These bytes are released over milliseconds after a
// block even at gigabytes a second: far longer than a reader that raced
// its release takes.
constexpr uint64_t kMostBytes = 16 * 1024 * 1024;
constexpr uint64_t kFirstRing = 8192;
static_assert((kFirstRing & (kFirstRing - 1)) == 0);

// Settings: -1 not read.
int64_t (*g_Clock)() = nullptr;  // read by the housekeeping thread's sweep

// The sweep runs on the housekeeping thread: it loads the words whole
// (settings.cpp stores them so).
int64_t ReadDelay() { return __atomic_load_n(&ExecSwitches().arrQuarMs, __ATOMIC_RELAXED); }

// What the cap lets leave before its age: the cap in bytes, the floor age,
// and whether a block may leave at any age.
struct CapRule {
  uint64_t capBytes;
  int64_t floorMs;
  bool anyAge;
};
CapRule ReadCapRule() {
  const ExecSettings& s = ExecSwitches();
  return {static_cast<uint64_t>(__atomic_load_n(&s.arrQuarCapBytes, __ATOMIC_RELAXED)),
          __atomic_load_n(&s.arrQuarFloorMs, __ATOMIC_RELAXED), HeapSecondThreadSeen() == 0};
}

// The bytes a parked block holds: its S-heap total (0 for a header that is
// none of the heap's own, which then counts for nothing).
uint64_t Footprint(uint64_t block) {
  const auto* h = reinterpret_cast<const SHeader*>(block - sizeof(SHeader));
  const uint32_t m = h->magic;
  return m == kSMagicClass || m == kSMagicPage || m == kSMagicAux ? h->total : 0;
}
int64_t ReadDupCheck() { return __atomic_load_n(&ExecSwitches().arrQuarDupCheck, __ATOMIC_RELAXED); }
int64_t ReadBackingDiag() { return __atomic_load_n(&ExecSwitches().arrBackingDiag, __ATOMIC_RELAXED); }

// The ring's slot of position i of the order: the capacity is a power of
// two (8192 doubled).
inline uint64_t RingAt(uint64_t i) { return i & (g_Quar.capacity - 1); }

void Lock() {
  while (__atomic_exchange_n(&g_Quar.lock, 1, __ATOMIC_ACQUIRE) != 0) platform_cpu_relax(0);
}
void Unlock() { __atomic_store_n(&g_Quar.lock, 0, __ATOMIC_RELEASE); }

// Under the lock: takes out up to 64 due entries, oldest first: older than
// the delay, or, while the ring holds more than the cap, allowed by the
// rule's age, or while it holds more than kMostBytes and the cap.
uint64_t TakeExpired(int64_t now, int64_t delay, const CapRule& rule, uint64_t* out) {
  uint64_t taken = 0;
  while (taken < kBatch && g_Quar.count > 0) {
    ArrQuarEntry& e = g_Quar.ring[g_Quar.head];
    const int64_t age = now - e.retired;
    const bool capped = (g_QuarBytes > rule.capBytes && (rule.anyAge || age >= rule.floorMs)) ||
                        (g_QuarBytes > std::max(kMostBytes, rule.capBytes) && g_Quar.count > 1);
    if (age < delay && !capped) break;
    g_QuarBytes -= std::min(g_QuarBytes, Footprint(e.block));
    out[taken++] = e.block;
    e.block = 0;
    g_Quar.head += 1;
    if (g_Quar.head == g_Quar.capacity) g_Quar.head = 0;
    __atomic_store_n(&g_Quar.count, g_Quar.count - 1, __ATOMIC_RELAXED);  // the sweep's unlocked look
  }
  if (g_Unstamped > g_Quar.count) g_Unstamped = g_Quar.count;
  return taken;
}

// Under the lock: gives the entries parked without their time the reading
// now, taken after every one of them was parked.
void StampPending(int64_t now) {
  if (now > g_LastNow) g_LastNow = now;
  for (uint64_t i = g_Quar.count - g_Unstamped; i < g_Quar.count; ++i)
    g_Quar.ring[RingAt(g_Quar.head + i)].retired = now;
  g_Unstamped = 0;
}

void FreeAll(const uint64_t* blocks, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) FreeS(reinterpret_cast<void*>(blocks[i]));
}

// Under the lock: doubles the ring (8192 entries first), keeping the order.
bool Grow() {
  const uint64_t capacity = g_Quar.capacity == 0 ? kFirstRing : g_Quar.capacity * 2;
  const uint64_t bytes = capacity * sizeof(ArrQuarEntry);
  auto* ring = static_cast<ArrQuarEntry*>(PgMemoryAlloc(static_cast<int64_t>((bytes + 16383) / 16384)));
  if (ring == nullptr) return false;
  for (uint64_t i = 0; i < g_Quar.count; ++i)
    ring[i] = g_Quar.ring[RingAt(g_Quar.head + i)];
  if (g_Quar.ring != nullptr) PgMemoryFree(g_Quar.ring);
  g_Quar.ring = ring;
  g_Quar.capacity = capacity;
  g_Quar.head = 0;
  return true;
}

// Under the lock: appends the block stamped with stamp (kUnstamped: not yet
// known); false when the ring cannot grow.
bool Append(uint64_t block, int64_t stamp) {
  if (g_Quar.count == g_Quar.capacity && !Grow()) return false;
  g_Quar.ring[RingAt(g_Quar.head + g_Quar.count)] = {block, stamp};
  __atomic_store_n(&g_Quar.count, g_Quar.count + 1, __ATOMIC_RELAXED);
  if (stamp == kUnstamped || g_Unstamped != 0) g_Unstamped += 1;
  g_QuarBytes += Footprint(block);
  return true;
}

// A release bracket's blocks, parked on this thread and not in the ring
// yet: they go in together when the list fills and when the outermost
// bracket closes.
struct HeldBlocks {
  uint64_t count;
  uint64_t blocks[kBatch];
};
thread_local HeldBlocks t_Held = {};

// Puts the thread's held blocks into the ring: stamped now when the
// outermost bracket closes (close true), else left to be stamped; then the
// due entries leave, twice as many as came in at most.
void ParkHeld(bool close) {
  const int64_t delay = ReadDelay();
  const CapRule rule = ReadCapRule();
  int64_t now = close ? ArrQuarNowMs() : 0;
  uint64_t expired[2 * kBatch];
  uint64_t refused = 0;
  Lock();
  if (close) {
    if (g_Unstamped != 0) StampPending(now);
    if (now > g_LastNow) g_LastNow = now;
  } else {
    now = g_LastNow;
  }
  for (uint64_t i = 0; i < t_Held.count; ++i)
    if (!Append(t_Held.blocks[i], close ? now : kUnstamped)) t_Held.blocks[refused++] = t_Held.blocks[i];
  uint64_t taken = TakeExpired(now, delay, rule, expired);
  if (taken == kBatch) taken += TakeExpired(now, delay, rule, expired + kBatch);
  Unlock();
  t_Held.count = 0;
  FreeAll(expired, taken);
  FreeAll(t_Held.blocks, refused);
}

void Park(void* block, uint64_t caller, uint64_t caller2) {
  const bool dup_check = ReadDupCheck() != 0;
  if (t_StampDepth != 0 && !dup_check) {
    t_Held.blocks[t_Held.count++] = Word(block);
    if (t_Held.count == kBatch) ParkHeld(false);
    return;
  }
  const int64_t delay = ReadDelay();
  const CapRule rule = ReadCapRule();
  const bool deferred = t_StampDepth != 0;
  int64_t now = deferred ? 0 : ArrQuarNowMs();
  uint64_t expired[kBatch];
  Lock();
  if (deferred) {
    now = g_LastNow;
  } else if (now > g_LastNow) {
    g_LastNow = now;
  }
  if (dup_check) {
    for (uint64_t i = 0; i < g_Quar.count; ++i) {
      if (g_Quar.ring[RingAt(g_Quar.head + i)].block != Word(block)) continue;
      const uint64_t before = __atomic_fetch_add(&g_ExecState.reports.QuarDuplicates, 1, __ATOMIC_RELAXED);
      if (before < 20)
        platform_fprintf(platform_stderr, "[ARRQ-DUP] block=%p retired twice; caller=%p caller2=%p tid=%d\n", block,
                         reinterpret_cast<void*>(caller), reinterpret_cast<void*>(caller2),
                         static_cast<int>(static_cast<uint32_t>(CurThreadId())));
      Unlock();
      return;
    }
  }
  const bool parked = Append(Word(block), deferred ? kUnstamped : now);
  // The new block counts toward the cap before the oldest are judged; it
  // is the newest, so it leaves last (at once only when it alone passes
  // the cap).
  const uint64_t taken = TakeExpired(now, delay, rule, expired);
  Unlock();
  FreeAll(expired, taken);
  if (!parked) FreeS(block);
}

}  // namespace

extern "C" {

int64_t ArrQuarNowMs() {
  int64_t (*clock)() = __atomic_load_n(&g_Clock, __ATOMIC_ACQUIRE);
  return clock != nullptr ? clock() : MonotonicMs();
}

__attribute__((noinline)) int64_t ArrQuarantineRetire(void* block, uint64_t size) {
  ArrAloneForget(block);  // a header that is retired takes no more one-thread cells
  const int64_t diag = ReadBackingDiag();
  if (diag == 1 || block == nullptr) return 0;
  if (size >= kArrRunAdviceFrom) ArrAdviseLarge(block, size, false);
  if (diag == 2 && size != 0) std::memset(block, 0xCB, size);
  Park(block, Word(__builtin_return_address(0)), 0);
  return 0;
}

__attribute__((noinline)) int64_t ArrQuarantinePut(void* block) {
  if (block == nullptr) return 0;
  Park(block, Word(__builtin_return_address(0)), 0);
  return 0;
}

void ArrQuarantineSweep() {
  if (__atomic_load_n(&g_Quar.count, __ATOMIC_RELAXED) == 0) return;
  const int64_t delay = ReadDelay();
  const CapRule rule = ReadCapRule();
  uint64_t expired[kBatch];
  for (;;) {
    const int64_t now = ArrQuarNowMs();
    Lock();
    if (g_Unstamped != 0) StampPending(now);
    const uint64_t taken = TakeExpired(now, delay, rule, expired);
    Unlock();
    FreeAll(expired, taken);
    if (taken < kBatch) break;
  }
}

void ArrQuarStampBegin() { t_StampDepth += 1; }

void ArrQuarStampForget() { t_StampDepth = 0; }

void ArrQuarStampEnd() {
  if (t_StampDepth == 0 || --t_StampDepth != 0) return;
  if (t_Held.count != 0) {
    ParkHeld(true);
    return;
  }
  if (__atomic_load_n(&g_Unstamped, __ATOMIC_RELAXED) == 0) return;
  const int64_t now = ArrQuarNowMs();
  Lock();
  if (g_Unstamped != 0) StampPending(now);
  Unlock();
}

}  // extern "C"

namespace zav::exec {

// The housekeeping thread's tick sweeps the quarantine from the start.
__attribute__((constructor)) static void InstallQuarantineSweep() {
  ArrQuarantineSweepHook = &ArrQuarantineSweep;
}

void ArrQuarResetForTest() {
  ExecForgetSwitches();
  g_ExecState.reports.QuarDuplicates = 0;
}

void ArrQuarSetClockForTest(int64_t (*clock)()) { __atomic_store_n(&g_Clock, clock, __ATOMIC_RELEASE); }
uint64_t ArrQuarCountForTest() { return g_Quar.count; }
uint64_t ArrQuarBytesForTest() { return g_QuarBytes; }
uint64_t ArrQuarCapacityForTest() { return g_Quar.capacity; }
uint64_t ArrQuarEntryForTest(uint64_t i) {
  if (i >= g_Quar.count) return 0;
  return g_Quar.ring[RingAt(g_Quar.head + i)].block;
}

void ArrQuarantineDrainForTest() {
  uint64_t expired[kBatch];
  for (;;) {
    Lock();
    const uint64_t taken = TakeExpired(INT64_MAX / 2, 0, CapRule{}, expired);
    Unlock();
    FreeAll(expired, taken);
    if (taken == 0) break;
  }
}

}  // namespace zav::exec
