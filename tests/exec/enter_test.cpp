// The enter routine, its native entry frame, CallWithContext and
// CallExecEntry, and the threads' 16 KB contexts.
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/exec/exec_test_util.h"

using namespace zav;

extern "C" {
extern uint64_t EnterSeen[18];
void EnterSeenProbe();
uint64_t EnterRegsHarness(const ExecEnterTarget* target, const uint64_t* words, uint64_t count,
                          uint64_t* out);
uint32_t EnterJumpProbe(JumpContext* context, const ExecEnterTarget* target, uint64_t* out,
                        uint64_t value);
extern const uint8_t EnterJumpProbeSite[];
}

namespace {

uint64_t Addr(const void* p) { return reinterpret_cast<uint64_t>(p); }

TEST(EnterRoutine, PlatformRecognisesItsFrame) {
  EXPECT_EQ(platform_enter_frame_size(Addr(ExecEnterReturnSite)), kEnterFrameBytes);
}

TEST(EnterRoutine, LoadsTheRegistersOfGeneratedCodeAndRestoresTheCallers) {
  alignas(16) static uint8_t context_bytes[kExecContextBytes];
  auto* context = reinterpret_cast<ThreadContext*>(context_bytes);
  ExecEnterTarget target = {Addr(reinterpret_cast<const void*>(&EnterSeenProbe)), 0xA12, Addr(context),
                            0xF4A3, 0xDA7A};
  const uint64_t words[6] = {10, 11, 12, 13, 14, 15};
  uint64_t out[8] = {};
  EXPECT_EQ(EnterRegsHarness(&target, words, 6, out), 0x77u);
  EXPECT_EQ(EnterSeen[0], 0xA12u);            // r12, the function table
  EXPECT_EQ(EnterSeen[1], Addr(context));     // r13, the context
  EXPECT_EQ(EnterSeen[2], 0xF4A3u);           // rbp, the frame
  EXPECT_EQ(EnterSeen[3], 0xDA7Au);           // rbx, the data base
  for (int i = 0; i < 6; ++i) EXPECT_EQ(EnterSeen[4 + i], 10u + i) << "register " << i;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(EnterSeen[10 + i], 10u + i) << "stack word " << i;
  EXPECT_EQ(EnterSeen[14] & 0xFFC0, 0x1F80u);  // MXCSR: nearest, all masked
  EXPECT_EQ(EnterSeen[15] & 0xFFFF, 0x027Fu);  // x87: double precision
  EXPECT_EQ(EnterSeen[16], 8u);                // entered as after an aligned call
  // The caller's registers and floating-point control state come back.
  EXPECT_EQ(out[0], 0x1111111111111111u);
  EXPECT_EQ(out[1], 0x2222222222222222u);
  EXPECT_EQ(out[2], 0x3333333333333333u);
  EXPECT_EQ(out[3], 0x4444444444444444u);
  EXPECT_EQ(out[4], 0x5555555555555555u);
  EXPECT_EQ(out[5], 0x6666666666666666u);
  EXPECT_EQ(out[6] & 0xFFC0, 0x5F80u);
  EXPECT_EQ(out[7] & 0xFFFF, 0x0B7Fu);
  // The links of the entry are gone again.
  EXPECT_EQ(context->EntryFrame, 0u);
  EXPECT_EQ(context->ArgBlock, 0u);
  EXPECT_EQ(context->EntryArgs, 0u);
}

TEST(EnterRoutine, ContextSavedThroughItResumesInItsCaller) {
  JumpContext jump;
  ExecEnterTarget target = {Addr(reinterpret_cast<const void*>(&platform_sigsetjmp)), 0, 0, 0, 0};
  uint64_t out[6] = {};
  EXPECT_EQ(EnterJumpProbe(&jump, &target, out, 5), 5u);
  EXPECT_EQ(jump.resume, Addr(EnterJumpProbeSite));
  EXPECT_EQ(out[0], 0x1111111111111111u);
  EXPECT_EQ(out[1], 0x2222222222222222u);
  EXPECT_EQ(out[2], 0x3333333333333333u);
  EXPECT_EQ(out[3], 0x4444444444444444u);
  EXPECT_EQ(out[4], 0x5555555555555555u);
  EXPECT_EQ(out[5], 0x6666666666666666u);
}

// What a C++ target sees of its thread while it runs.
struct Seen {
  ThreadContext* current;
  uint64_t frame_link;
  uint64_t entry_frame;
  uint64_t arg_block;
  uint64_t caller;
  uint64_t args[4];
} g_seen;

uint64_t RecordingTarget(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3) {
  ThreadContext* tc = platform_current_tc();
  g_seen = {tc, tc->FrameLink, tc->EntryFrame, tc->ArgBlock, Addr(GetEntryCallerContext()), {a0, a1, a2, a3}};
  tc->Result = a0 + a1 + a2;
  return 0xBAD;  // compiled code leaves its result in the context, not here
}

TEST(CallWithContext, RunsOnTheContextAndHandsItsResultToTheCaller) {
  EXPECT_NE(ExecEnsureThreadContext(), nullptr);
  ThreadContext* caller = platform_current_tc();
  alignas(16) static uint8_t bytes[kExecContextBytes];
  auto* callee = reinterpret_cast<ThreadContext*>(bytes);
  std::memset(bytes, 0, sizeof bytes);
  callee->FrameLink = 0x1234;
  caller->Result = 0;
  const uint64_t r = CallWithContext(Addr(reinterpret_cast<const void*>(&RecordingTarget)), nullptr,
                                     callee, 0xF00, 0, 1, 2, 3);
  EXPECT_EQ(r, 6u);
  EXPECT_EQ(caller->Result, 6u);
  EXPECT_EQ(g_seen.current, callee);
  EXPECT_EQ(g_seen.frame_link, 0xF00u);
  EXPECT_NE(g_seen.entry_frame, 0u);
  EXPECT_EQ(g_seen.arg_block, g_seen.entry_frame + offsetof(NativeEntryFrame, IntArgs));
  EXPECT_EQ(g_seen.caller, Addr(caller));
  EXPECT_EQ(g_seen.args[0], 1u);
  EXPECT_EQ(g_seen.args[3], 0u);
  // Afterwards: the callee's frame link and links as before, the caller's
  // context current again.
  EXPECT_EQ(callee->FrameLink, 0x1234u);
  EXPECT_EQ(callee->EntryFrame, 0u);
  EXPECT_EQ(platform_current_tc(), caller);
}

uint64_t NestedTarget(uint64_t depth, uint64_t, uint64_t, uint64_t) {
  ThreadContext* tc = platform_current_tc();
  const uint64_t frame = tc->EntryFrame;
  if (depth > 0) {
    alignas(16) uint8_t inner[kExecContextBytes] = {};
    CallWithContext(Addr(reinterpret_cast<const void*>(&NestedTarget)), nullptr,
                    reinterpret_cast<ThreadContext*>(inner), 0, 0, depth - 1, 0, 0);
    // The inner entry ran on its own context and left this one as it was.
    EXPECT_EQ(platform_current_tc(), tc);
    EXPECT_EQ(tc->EntryFrame, frame);
    EXPECT_EQ(Addr(GetEntryCallerContext()), reinterpret_cast<NativeEntryFrame*>(frame)->CallerContext);
  }
  tc->Result = depth;
  return 0;
}

TEST(CallWithContext, NestedEntriesRestoreTheOuterLinks) {
  EXPECT_NE(ExecEnsureThreadContext(), nullptr);
  ThreadContext* caller = platform_current_tc();
  alignas(16) uint8_t outer[kExecContextBytes] = {};
  EXPECT_EQ(CallWithContext(Addr(reinterpret_cast<const void*>(&NestedTarget)), nullptr,
                            reinterpret_cast<ThreadContext*>(outer), 0, 0, 3, 0, 0),
            3u);
  EXPECT_EQ(platform_current_tc(), caller);
}

TEST(CallWithContext, WithoutAContextUsesTheThreadsOwn) {
  exec_test::OnThread([] {
    EXPECT_FALSE(platform_tc_installed());
    CallWithContext(Addr(reinterpret_cast<const void*>(&RecordingTarget)), nullptr, nullptr, 7, 0, 4,
                    5, 6);
    EXPECT_TRUE(platform_tc_installed());
    EXPECT_EQ(g_seen.current, platform_current_tc());
    EXPECT_GE(ExecContextSlot(g_seen.current), 0);
    EXPECT_EQ(platform_current_tc()->Result, 15u);
  });
}

uint64_t RoutineSeeingItsContext(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3) {
  g_seen.current = platform_current_tc();
  return a0 * 1000 + a1 * 100 + a2 * 10 + a3;
}

TEST(CallExecEntry, ResultGoesToTheContextThatRanTheRoutine) {
  EXPECT_NE(ExecEnsureThreadContext(), nullptr);
  ThreadContext* caller = platform_current_tc();
  alignas(16) static uint8_t bytes[kExecContextBytes];
  auto* other = reinterpret_cast<ThreadContext*>(bytes);
  caller->Result = 0;
  EXPECT_EQ(CallExecEntry(Addr(reinterpret_cast<const void*>(&RoutineSeeingItsContext)), nullptr, other,
                          1, 2, 3, 4),
            1234u);
  EXPECT_EQ(g_seen.current, other);
  EXPECT_EQ(other->Result, 1234u);
  EXPECT_EQ(caller->Result, 0u);
  EXPECT_EQ(platform_current_tc(), caller);
  // Without a context the routine runs on the caller's.
  EXPECT_EQ(CallExecEntry(Addr(reinterpret_cast<const void*>(&RoutineSeeingItsContext)), nullptr,
                          nullptr, 4, 3, 2, 1),
            4321u);
  EXPECT_EQ(g_seen.current, caller);
  EXPECT_EQ(caller->Result, 4321u);
}

// Compiled code takes its thread's block from the context it runs on and
// does not test it for none (the in-line cell store and read bump the
// block's busy count first): every way into compiled code on the thread's
// own context must hand it the running thread's block, even on a thread
// that has no context yet or found no free one and runs on its stand-in.
uint64_t g_block_seen = 0;
uint64_t BlockSeeingTarget(uint64_t, uint64_t, uint64_t, uint64_t) {
  ThreadContext* tc = platform_current_tc();
  g_block_seen = tc->ExecTable;
  tc->Result = 0;
  return 0;
}

TEST(EnterWays, EachGivesTheContextTheRunningThreadsBlock) {
  const uint64_t target = Addr(reinterpret_cast<const void*>(&BlockSeeingTarget));
  // What the code saw: a block, the running thread's own, naming no array.
  const auto expectBlock = [](const char* way) {
    ASSERT_NE(g_block_seen, 0u) << way;
    EXPECT_EQ(g_block_seen, Addr(ExecThreadGlobals())) << way;
    const auto* g = reinterpret_cast<const ExecTableBlock*>(g_block_seen);
    for (uint64_t w = 0; w < 8; ++w) EXPECT_EQ(g->ArrAloneNums[w], ArrAloneNoEntry(w)) << way << " entry " << w;
  };
  struct Way {
    const char* name;
    bool slotsTaken;  // the thread finds every context slot taken
    void (*enter)(uint64_t target);
  } ways[] = {
      {"CallWithContext, a fresh thread", false,
       [](uint64_t t) { (void)CallWithContext(t, nullptr, nullptr, 0, 0, 0, 0, 0); }},
      {"CallExecEntry, a fresh thread", false, [](uint64_t t) { (void)CallExecEntry(t, nullptr, nullptr, 0, 0, 0, 0); }},
      {"CallWithFuncTable, a fresh thread", false,
       [](uint64_t t) { (void)CallWithFuncTable(t, nullptr, 0, 0, 0, 0, 0, 0); }},
      {"CallWithContext, no free slot", true,
       [](uint64_t t) { (void)CallWithContext(t, nullptr, nullptr, 0, 0, 0, 0, 0); }},
      {"CallExecEntry, no free slot", true, [](uint64_t t) { (void)CallExecEntry(t, nullptr, nullptr, 0, 0, 0, 0); }},
      {"CallWithFuncTable, no free slot", true,
       [](uint64_t t) { (void)CallWithFuncTable(t, nullptr, 0, 0, 0, 0, 0, 0); }},
  };
  for (const Way& way : ways) {
    // Odd tokens hold every free slot for the case's thread to find none.
    std::vector<uint64_t> held;
    if (way.slotsTaken) {
      for (uint64_t token = 0x5A5A0001; ExecReserveThreadContext(token) != 0; token += 2) held.push_back(token);
      ASSERT_FALSE(held.empty()) << way.name;
    }
    exec_test::OnThread([&] {
      EXPECT_FALSE(platform_tc_installed()) << way.name;
      g_block_seen = 0;
      way.enter(target);
      expectBlock(way.name);
    });
    for (uint64_t token : held) ExecDropReservedContext(token);
  }
}

TEST(ThreadContexts, TheMainThreadHasItsOwnAndOtherThreadsTakeSlots) {
  if (platform_gettid() == static_cast<int32_t>(platform_getpid())) {
    EXPECT_EQ(ExecEnsureThreadContext(), ExecMainThreadContext());
    EXPECT_EQ(ExecContextSlot(ExecMainThreadContext()), 256);
  }
  std::set<int64_t> slots;
  for (int i = 0; i < 3; ++i) {
    exec_test::OnThread([&] {
      ThreadContext* tc = ExecEnsureThreadContext();
      ASSERT_NE(tc, nullptr);
      EXPECT_EQ(ExecEnsureThreadContext(), tc);
      const int64_t slot = ExecContextSlot(tc);
      EXPECT_GE(slot, 0);
      EXPECT_LT(slot, 256);
      slots.insert(slot);
      auto* g = reinterpret_cast<ExecTableBlock*>(tc->ExecTable);
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(ExecThreadGlobals(), g);
      // A block handed out again starts from the template.
      EXPECT_EQ(g->PendingTargetFI, -1);
      EXPECT_EQ(g->CurModuleFI, 0u);
      EXPECT_EQ(tc->EntryFrame, 0u);
      g->CurModuleFI = 77;
      tc->EntryFrame = 0x55;
    });
  }
  // Each thread gave its slot back when it ended, so the next one reused it.
  EXPECT_EQ(slots.size(), 1u);
}

TEST(ThreadContexts, LiveThreadsHoldDistinctSlots) {
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  std::vector<ThreadContext*> seen(kThreads);
  volatile int arrived = 0;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      seen[i] = ExecEnsureThreadContext();
      __atomic_add_fetch(&arrived, 1, __ATOMIC_ACQ_REL);
      while (__atomic_load_n(&arrived, __ATOMIC_ACQUIRE) < kThreads) std::this_thread::yield();
    });
  }
  for (auto& t : threads) t.join();
  std::set<ThreadContext*> distinct(seen.begin(), seen.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
}

TEST(ThreadContexts, DestructorFreesOnlyItsOwnSlot) {
  exec_test::OnThread([] {
    ThreadContext* tc = ExecEnsureThreadContext();
    const int64_t slot = ExecContextSlot(tc);
    alignas(16) static uint8_t other[kThreadContextBytes];
    TcDestructor(other);  // no slot holds it: nothing happens
    EXPECT_EQ(platform_current_tc(), tc);
    TcDestructor(tc);
    EXPECT_FALSE(platform_tc_installed());
    // The slot is free again: this thread takes a slot anew.
    ThreadContext* again = ExecEnsureThreadContext();
    EXPECT_EQ(ExecContextSlot(again), slot);
  });
}

}  // namespace
