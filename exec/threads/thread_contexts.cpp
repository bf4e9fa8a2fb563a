// The threads' 16 KB contexts and the C++ halves of the enter routine.
//
// Every thread that enters compiled code holds one context: the process
// main thread its own static record (execTable block 0), every other
// thread one of 256 slots (slot i with block i + 1), claimed by
// compare-and-swap on the owner word of its entry and given back by the
// destructor of a thread key when the thread ends. The owner table is
//
//   entry i: {owner thread identity (0 free), context of slot i}
//
// A thread's creator may reserve a slot before the thread exists, so that
// it learns at once whether the thread can run: the owner word then holds
// the creator's token (odd, so never a thread identity) until the new
// thread takes it over or the creator drops it after a failed start.
//
// and the context word is published after the slot has been prepared, so
// that a thread that finds its identity already entered waits for it.
#include "exec/detail/exec_internal.h"
#include "exec/detail/object_internal.h"
#include "text/text.h"
#include "platform/base/large_data.h"

namespace zav {
namespace {

constexpr uint64_t kSlotCount = 256;
constexpr uint64_t kClearedBytes = 768;

struct OwnerEntry {
  volatile uint64_t owner;
  ThreadContext* volatile context;
};

OwnerEntry g_owners[kSlotCount] ZAV_LARGE_ZEROED;
alignas(64) ThreadContext g_slots[kSlotCount] ZAV_LARGE_ZEROED;
alignas(64) ThreadContext g_main_context ZAV_LARGE_ZEROED;
ExecTableBlock g_blocks[kSlotCount + 1] ZAV_LARGE_ZEROED;
volatile uint64_t g_main_ready = 0;  // 0 not yet, 1 being prepared, 2 ready
bool g_slot_claimed[kSlotCount];     // by its claimant: the slot held a thread before

// The thread key whose destructor frees a slot, made once.
uint32_t ThreadKey() {
  static const uint32_t key = [] {
    uint32_t k = 0;
    if (platform_pthread_key_create(&k, TcDestructor) != 0) {
      platform_fprintf(platform_stderr, "ZAV fatal: no thread key for the thread contexts\n");
      platform_fflush(platform_stderr);
      platform_exit(1);
    }
    return k;
  }();
  return key;
}

// A block never written since the process started holds zeros: it takes
// the template's other words alone, so that only the pages of the 12 KB
// block that the thread uses are ever touched.
void StartFreshBlock(ExecTableBlock* block) {
  const auto* from = reinterpret_cast<const uint64_t*>(&ExecTableTemplate);
  auto* to = reinterpret_cast<uint64_t*>(block);
  for (uint64_t i = 0; i < sizeof(ExecTableBlock) / 8; ++i) {
    if (from[i] != 0) to[i] = from[i];
  }
}

bool IsMainThread() { return platform_gettid() == static_cast<int32_t>(platform_getpid()); }

ThreadContext* InstallMain() {
  uint64_t expected = 0;
  if (__atomic_compare_exchange_n(&g_main_ready, &expected, 1, false, __ATOMIC_ACQUIRE,
                                  __ATOMIC_ACQUIRE)) {
    g_StrUtil.ZeroMem(&g_main_context, kClearedBytes);
    g_main_context.ExecTable = reinterpret_cast<uint64_t>(&g_blocks[0]);
    StartFreshBlock(&g_blocks[0]);
    __atomic_store_n(&g_main_ready, 2, __ATOMIC_RELEASE);
  }
  while (__atomic_load_n(&g_main_ready, __ATOMIC_ACQUIRE) != 2) platform_cpu_relax(0);
  platform_set_current_tc(&g_main_context);
  return &g_main_context;
}

ThreadContext* Install(uint64_t slot) {
  ThreadContext* tc = &g_slots[slot];
  platform_pthread_setspecific(ThreadKey(), tc);
  platform_set_current_tc(tc);
  return tc;
}

// Makes slot i, whose owner word the calling thread has just taken, its
// context: the head cleared, the execTable block fresh or reset, the
// context word published for anyone who waits on it, then installed.
ThreadContext* Prepare(uint64_t i) {
  HeapNoteSecondThread();  // from now on another thread may read what this one frees
  exec::ObjAloneEnd();     // and reach the objects the first one made
  ThreadContext* tc = &g_slots[i];
  g_StrUtil.ZeroMem(tc, kClearedBytes);
  tc->ExecTable = reinterpret_cast<uint64_t>(&g_blocks[i + 1]);
  if (g_slot_claimed[i]) {
    ExecTableReset(&g_blocks[i + 1]);
  } else {
    g_slot_claimed[i] = true;
    StartFreshBlock(&g_blocks[i + 1]);
  }
  __atomic_store_n(&g_owners[i].context, tc, __ATOMIC_RELEASE);
  return Install(i);
}

}  // namespace
}  // namespace zav

using namespace zav;

extern "C" {

ThreadContext* ExecEnsureThreadContext() {
  if (platform_tc_installed()) return platform_current_tc();
  if (IsMainThread()) return InstallMain();
  const uint64_t me = CurThreadId();
  for (uint64_t i = 0; i < kSlotCount; ++i) {
    if (__atomic_load_n(&g_owners[i].owner, __ATOMIC_ACQUIRE) != me) continue;
    while (__atomic_load_n(&g_owners[i].context, __ATOMIC_ACQUIRE) == nullptr) platform_cpu_relax(0);
    return Install(i);
  }
  ThreadKey();
  for (uint64_t i = 0; i < kSlotCount; ++i) {
    uint64_t expected = 0;
    if (!__atomic_compare_exchange_n(&g_owners[i].owner, &expected, me, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_RELAXED))
      continue;
    return Prepare(i);
  }
  return nullptr;
}

int64_t ExecReserveThreadContext(uint64_t token) {
  if ((token & 1) == 0) return 0;  // an even word could be some thread's identity
  exec::ObjAloneEnd();  // a second thread is on its way: before it starts, not after
  ThreadKey();
  for (uint64_t i = 0; i < kSlotCount; ++i) {
    uint64_t expected = 0;
    if (__atomic_compare_exchange_n(&g_owners[i].owner, &expected, token, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_RELAXED))
      return 1;
  }
  return 0;
}

ThreadContext* ExecTakeReservedContext(uint64_t token) {
  if (platform_tc_installed()) return platform_current_tc();
  const uint64_t me = CurThreadId();
  for (uint64_t i = 0; i < kSlotCount; ++i) {
    uint64_t expected = token;
    if (__atomic_compare_exchange_n(&g_owners[i].owner, &expected, me, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_RELAXED))
      return Prepare(i);
  }
  return nullptr;
}

void ExecDropReservedContext(uint64_t token) {
  for (uint64_t i = 0; i < kSlotCount; ++i) {
    uint64_t expected = token;
    if (__atomic_compare_exchange_n(&g_owners[i].owner, &expected, 0, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_RELAXED))
      return;
  }
}

ThreadContext* ExecMainThreadContext() { return &g_main_context; }

int64_t ExecContextSlot(const ThreadContext* context) {
  if (context == &g_main_context) return static_cast<int64_t>(kSlotCount);
  const auto a = reinterpret_cast<uint64_t>(context);
  const auto base = reinterpret_cast<uint64_t>(&g_slots[0]);
  if (a < base || a >= base + sizeof g_slots || (a - base) % sizeof(ThreadContext) != 0) return -1;
  return static_cast<int64_t>((a - base) / sizeof(ThreadContext));
}

// Runs on the ending thread: what its execTable block holds goes back to
// the heaps (the next thread of the slot starts from the template, which
// would drop it), the slot becomes free for the next new thread, and
// nothing later on this thread reaches it.
void TcDestructor(void* context) {
  for (uint64_t i = 0; i < kSlotCount; ++i) {
    if (__atomic_load_n(&g_owners[i].context, __ATOMIC_ACQUIRE) != context) continue;
    ExecTableGiveBack(&g_blocks[i + 1]);
    __atomic_store_n(&g_owners[i].owner, 0, __ATOMIC_RELEASE);
    break;
  }
  if (platform_tc_installed() && platform_current_tc() == context) platform_set_current_tc(nullptr);
}

// Called by the enter routine with its frame record: makes sure the thread
// has its context, links the frame into the context the target runs on and
// makes that context the thread's current one. Spare070[0] remembers
// whether the caller's context was an installed one.
ThreadContext* ExecEnterBegin(NativeEntryFrame* frame) {
  (void)ExecEnsureThreadContext();  // without a free slot the thread keeps a block of its own
  frame->Spare070[0] = platform_tc_installed() ? 1 : 0;
  ThreadContext* caller = platform_current_tc();
  const auto* target = reinterpret_cast<const ExecEnterTarget*>(frame->Target);
  ThreadContext* tc =
      target->Context != 0 ? reinterpret_cast<ThreadContext*>(target->Context) : caller;
  if (tc == caller) ExecGiveBlock(tc);
  frame->CallerContext = reinterpret_cast<uint64_t>(caller);
  frame->EnterContext = reinterpret_cast<uint64_t>(tc);
  frame->PrevEntryFrame = tc->EntryFrame;
  frame->PrevEntryArgs = tc->EntryArgs;
  frame->PrevArgBlock = tc->ArgBlock;
  frame->PrevFrameLink = tc->FrameLink;
  tc->EntryFrame = reinterpret_cast<uint64_t>(frame);
  tc->ArgBlock = reinterpret_cast<uint64_t>(frame->IntArgs);
  tc->EntryArgs = reinterpret_cast<uint64_t>(frame->IntArgs);
  tc->EntryFpArgs = reinterpret_cast<uint64_t>(frame->FpArgs);
  platform_set_current_tc(tc);
  return tc;
}

// The enter routine's way back: the four links of the target's context and
// the caller's context as the current one.
void ExecEnterEnd(NativeEntryFrame* frame) {
  auto* tc = reinterpret_cast<ThreadContext*>(frame->EnterContext);
  tc->EntryFrame = frame->PrevEntryFrame;
  tc->EntryArgs = frame->PrevEntryArgs;
  tc->ArgBlock = frame->PrevArgBlock;
  tc->FrameLink = frame->PrevFrameLink;
  platform_set_current_tc(frame->Spare070[0] != 0
                              ? reinterpret_cast<ThreadContext*>(frame->CallerContext)
                              : nullptr);
}

}  // extern "C"
