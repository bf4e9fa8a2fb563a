// Native calls into script code (the frame and stack-block bookkeeping of
// CallZAV, the virtual-slot lookups and their cache) and the script stop
// after a failed late-bound lookup.
#include <signal.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>

#include <gtest/gtest.h>

#include "platform/cpu.h"
#include "tests/exec/exec_test_util.h"
#include "tests/exec/late_binding_test_util.h"
#include "tests/exec/protected_modules.h"

using namespace zav;
using exec_test::ProtectedModules;

namespace {

uint64_t W(const void* p) { return reinterpret_cast<uint64_t>(p); }

uint64_t Top(uint64_t block) { return reinterpret_cast<const uint64_t*>(block)[1]; }

// ---- CallZAV -------------------------------------------------------------------------------

struct CallZavWorld {
  ProtectedModules m;
  ExecTableBlock* g = ExecThreadGlobals();
  ThreadContext* c = nullptr;
  CallZavWorld() {
    SetCurExec(m.exec);
    g->CurModuleFI = 0;
    c = AllocTC(0);
  }
  ~CallZavWorld() {
    g->CurModuleFI = 0;
    SetCurExec(nullptr);
  }
};

TEST(CallZAV, RepeatedCallsLeaveTheContextTheTableAndTheStackBlockAsTheyWere) {
  CallZavWorld w;
  ASSERT_NE(w.c, nullptr);
  ExecFuncTable* t = w.m.exec->ModuleTable[0].funcTable;
  const uint64_t block = w.c->StackDataRec;
  ASSERT_NE(block, 0u);
  const uint64_t top = Top(block);
  t->ActiveFrame = 0xAF0;
  const uint64_t data = w.c->ModuleData, constant = w.c->ConstBase, code = w.c->CodeBase;
  const uint64_t t228 = t->ModuleDataBase, t229 = t->RunWord, t260 = t->ModuleFI;
  for (int i = 0; i < 50; ++i) {
    const uint64_t args[1] = {0x1000u + static_cast<uint64_t>(i)};
    ASSERT_EQ(CallZAV(w.c, 0, 0, w.m.arg, args, 1), args[0]);
  }
  EXPECT_EQ(CallZAV(w.c, 0, 0, w.m.ret42, nullptr, 0), 42u);
  EXPECT_EQ(w.c->Result, 42u);
  EXPECT_EQ(Top(block), top);
  EXPECT_EQ(w.c->StackDataRec, block);
  EXPECT_EQ(w.c->FrameLink, 0u);
  EXPECT_EQ(t->ActiveFrame, 0xAF0u);  // with no frame link, the word the call found
  EXPECT_EQ(w.c->ModuleData, data);
  EXPECT_EQ(w.c->ConstBase, constant);
  EXPECT_EQ(w.c->CodeBase, code);
  EXPECT_EQ(w.c->CurFI, 0u);
  EXPECT_EQ(w.c->EntryFI, 0u);
  EXPECT_EQ(t->ModuleDataBase, t228);
  EXPECT_EQ(t->RunWord, t229);
  EXPECT_EQ(t->ModuleFI, t260);
}

TEST(CallZAV, TheFrameHoldsTheObjectAndTheOldFrameLink) {
  CallZavWorld w;
  ExecFuncTable* t = w.m.exec->ModuleTable[0].funcTable;
  uint64_t body[4] = {10001, 0, 0, 0};
  EXPECT_EQ(CallZAV(w.c, W(body), 0, w.m.frame_object, nullptr, 0), W(body));
  // A context inside a call of its own: the callee's frame links to it,
  // and afterwards the table's active frame is that frame.
  w.c->FrameLink = 0x7770;
  t->ActiveFrame = 0xAF0;
  EXPECT_EQ(CallZAV(w.c, 0, 0, w.m.frame_link, nullptr, 0), 0x7770u);
  EXPECT_EQ(w.c->FrameLink, 0x7770u);
  EXPECT_EQ(t->ActiveFrame, 0x7770u);
  w.c->FrameLink = 0;
}

TEST(CallZAV, AContextWithoutAStackBlockBorrowsOneFromTheCacheAndGivesItBack) {
  CallZavWorld w;
  const uint64_t own = w.c->StackDataRec;
  w.c->StackDataRec = 0;
  ExecPageBlock* parked = w.m.exec->GetStackBlock(0);
  w.m.exec->PutStackBlock(parked, 0);
  const uint64_t cached = w.m.exec->StackCacheCount;
  const uint64_t top = Top(W(parked));
  const uint64_t args[1] = {0x55};
  EXPECT_EQ(CallZAV(w.c, 0, 0, w.m.arg, args, 1), 0x55u);
  EXPECT_EQ(w.c->StackDataRec, 0u);
  EXPECT_EQ(w.m.exec->StackCacheCount, cached);
  EXPECT_EQ(Top(W(parked)), top);
  w.c->StackDataRec = own;
}

TEST(CallZAV, ATableWithoutAStackBlockTakesTheFirstModulesPair) {
  CallZavWorld w;
  ExecFuncTable* first = w.m.exec->ModuleTable[0].funcTable;
  ExecFuncTable* second = w.m.exec->ModuleTable[1].funcTable;
  first->StackBlock = w.c->StackDataRec;  // module 0 runs on a shared block with the guarded pair
  second->StackBlock = 0;
  second->AllocStackData = W(reinterpret_cast<void*>(&AllocStackData));
  second->FreeStackData = W(reinterpret_cast<void*>(&FreeStackData));
  // The object's table names module 1, so the call runs there.
  uint64_t body[4] = {10001, 0, 0, W(second)};
  EXPECT_EQ(CallZAV(w.c, W(body), 1, w.m.ret42, nullptr, 0), 42u);
  EXPECT_EQ(second->StackBlock, first->StackBlock);
  EXPECT_EQ(second->AllocStackData, first->AllocStackData);
  EXPECT_EQ(second->FreeStackData, first->FreeStackData);
  EXPECT_EQ(w.g->CurModuleFI, 1u);  // the module used stays current
  EXPECT_EQ(second->ModuleFI, 1u);
  first->StackBlock = 0;
  second->StackBlock = 0;
}

TEST(CallZAV, AModuleThatIsNotTheObjectsRunsInTheCurrentModule) {
  CallZavWorld w;
  ExecFuncTable* first = w.m.exec->ModuleTable[0].funcTable;
  uint64_t body[4] = {10001, 0, 0, W(first)};  // the object's class lives in module 0
  w.g->CurModuleFI = 0;
  EXPECT_EQ(CallZAV(w.c, W(body), 1, w.m.ret42, nullptr, 0), 42u);
  EXPECT_EQ(w.g->CurModuleFI, 0u);
  uint64_t no_table[4] = {10001, 0, 0, 0};
  EXPECT_EQ(CallZAV(w.c, W(no_table), 1, w.m.ret42, nullptr, 0), 42u);
  EXPECT_EQ(w.g->CurModuleFI, 0u);
  // An unknown module without an object: the current one too.
  EXPECT_EQ(CallZAV(w.c, 0, 9, w.m.ret42, nullptr, 0), 42u);
  EXPECT_EQ(w.g->CurModuleFI, 0u);
}

// A server's handler thread runs on a context the script's thread made, on
// the module the script's thread runs. The two threads meet between the
// script thread's store of its prepared frame in the table and its load of
// it (the name-call sequence): the other thread's calls in between write a
// table and a block of their own, so the frame it loads is its own.
std::atomic<int> g_meet_step{0};

PLATFORM_REALIGN_STACK void MeetTheHandlerThread() {
  g_meet_step.store(1, std::memory_order_release);
  while (g_meet_step.load(std::memory_order_acquire) != 2) platform_cpu_relax(0);
}

TEST(CallZAV, AThreadThatDoesNotOwnTheModuleTableCallsOnATableAndABlockOfItsOwn) {
  CallZavWorld w;
  ExecFuncTable* t = w.m.exec->ModuleTable[0].funcTable;
  t->OwnerThread = CurThreadId();  // this thread runs the module
  ThreadContext* handler = AllocTC(0);
  ASSERT_NE(handler, nullptr);
  g_meet_step.store(0);
  exec_test::g_ProtectedMeet = &MeetTheHandlerThread;
  uint64_t table = 0, block = 0, own_block = 0, after = 0;
  std::thread other([&] {
    while (g_meet_step.load(std::memory_order_acquire) != 1) platform_cpu_relax(0);
    SetCurExec(w.m.exec);
    ExecThreadGlobals()->CurModuleFI = 0;
    table = CallZAV(handler, 0, 0, w.m.store, nullptr, 0);
    block = CallZAV(handler, 0, 0, w.m.block, nullptr, 0);
    after = CallZAV(handler, 0, 0, w.m.store, nullptr, 0);
    own_block = W(ExecThreadGlobals());
    SetCurExec(nullptr);
    g_meet_step.store(2, std::memory_order_release);
  });
  EXPECT_EQ(CallZAV(w.c, 0, 0, w.m.prepare, nullptr, 0), 0u);  // its own frame
  other.join();
  exec_test::g_ProtectedMeet = nullptr;
  EXPECT_NE(table, W(t));
  EXPECT_EQ(after, table);  // kept by the thread for its next calls
  EXPECT_EQ(block, own_block);
  EXPECT_NE(block, W(w.g));
  // Between calls the context is as it was made.
  EXPECT_EQ(handler->ExecTable, W(w.g));
  EXPECT_EQ(handler->ThreadObjPtr, W(&w.g->ThreadObject));
  // On the thread that owns the table the call runs on it.
  EXPECT_EQ(CallZAV(handler, 0, 0, w.m.store, nullptr, 0), W(t));
  t->OwnerThread = 0;
}

// A context one thread runs a call on is that thread's until the call
// ends: a second thread calling on it meanwhile runs on a context of its
// own (its frame links to no frame of the first thread's call, and the
// first thread's frame link, result and stack block stay its own), which it
// keeps for its next calls; the first thread's nested call on the context
// runs on it, linked to its running frame. Before, the second thread's call
// ran on the shared context and linked to the other thread's frame.
// The contexts of its own go when the thread ends, and when their
// executive does (one made later at the same address finds none of them).
uint64_t g_nested_link = 0, g_other_link = 0, g_other_again = 0, g_running_link = 0;
uint64_t g_other_thread = 0, g_other_kept = 0, g_kept_before_end = 0, g_kept_after_end = 0;
ThreadContext* g_shared_context = nullptr;
const FuncDescriptor* g_frame_link_fn = nullptr;

PLATFORM_REALIGN_STACK void CallOnTheSharedContextMeanwhile() {
  g_running_link = g_shared_context->FrameLink;
  TScriptExec* exec = GetCurExec();
  std::thread other([exec] {
    SetCurExec(exec);
    ExecThreadGlobals()->CurModuleFI = 0;
    g_other_link = CallZAV(g_shared_context, 0, 0, g_frame_link_fn, nullptr, 0);
    g_other_again = CallZAV(g_shared_context, 0, 0, g_frame_link_fn, nullptr, 0);
    g_other_thread = CurThreadId();
    g_other_kept = exec::ExecOwnContextsForTest(g_other_thread);
    SetCurExec(nullptr);
  });
  other.join();
  std::thread ending([exec] {
    SetCurExec(exec);
    ExecThreadGlobals()->CurModuleFI = 0;
    (void)CallZAV(g_shared_context, 0, 0, g_frame_link_fn, nullptr, 0);
    g_kept_before_end = exec::ExecOwnContextsForTest(CurThreadId());
    exec::ExecForgetOwnContexts(exec);  // as the executive's end does
    g_kept_after_end = exec::ExecOwnContextsForTest(CurThreadId());
    SetCurExec(nullptr);
  });
  ending.join();
  g_nested_link = CallZAV(g_shared_context, 0, 0, g_frame_link_fn, nullptr, 0);
}

TEST(CallZAV, ASecondThreadCallingOnAContextInUseRunsOnAContextOfItsOwn) {
  CallZavWorld w;
  ASSERT_NE(w.c, nullptr);
  g_shared_context = w.c;
  g_frame_link_fn = w.m.frame_link;
  g_nested_link = g_other_link = g_other_again = g_running_link = 1;
  exec_test::g_ProtectedMeet = &CallOnTheSharedContextMeanwhile;
  EXPECT_EQ(CallZAV(w.c, 0, 0, w.m.prepare, nullptr, 0), 0u);
  exec_test::g_ProtectedMeet = nullptr;
  EXPECT_NE(g_running_link, 0u) << "the running call's frame";
  EXPECT_EQ(g_other_link, 0u) << "the other thread's call links to no frame of this one";
  EXPECT_EQ(g_other_again, 0u);
  EXPECT_EQ(g_nested_link, g_running_link) << "a nested call of the same thread runs on the context";
  EXPECT_EQ(g_other_kept, 1u) << "one context of its own, kept for its second call";
  EXPECT_EQ(exec::ExecOwnContextsForTest(g_other_thread), 0u) << "given back as the thread ended";
  EXPECT_EQ(g_kept_before_end, 1u);
  EXPECT_EQ(g_kept_after_end, 0u) << "given back as their executive ends";
  EXPECT_EQ(w.c->FrameLink, 0u);
  // Once the call has ended, any thread runs on the context again.
  w.c->FrameLink = 0x7770;
  uint64_t later = 0;
  std::thread after([&] {
    SetCurExec(w.m.exec);
    ExecThreadGlobals()->CurModuleFI = 0;
    later = CallZAV(w.c, 0, 0, w.m.frame_link, nullptr, 0);
    SetCurExec(nullptr);
  });
  after.join();
  EXPECT_EQ(later, 0x7770u);
  w.c->FrameLink = 0;
}

// The table a thread that does not own a module's table runs its calls on
// is busy from its take to its give-back: a take meanwhile (a call inside
// such a call) gets a table of its own, never the busy one, and only once
// the first is given back is it taken again.
TEST(CallZAV, TheForeignTableIsNotTakenAgainWhileItIsBusy) {
  CallZavWorld w;
  const ModuleRecord& m = w.m.exec->ModuleTable[0];
  uint64_t stack_words[3] = {0, 0, 0};
  ExecFuncTable* first = nullptr;
  ExecFuncTable* inner = nullptr;
  ExecFuncTable* again = nullptr;
  ExecFuncTable* after = nullptr;
  std::thread other([&] {
    SetCurExec(w.m.exec);
    ExecTableBlock* g = ExecThreadGlobals();
    first = exec::TakeForeignTable(w.m.exec, m, 0, 0, stack_words, g, w.c);
    inner = exec::TakeForeignTable(w.m.exec, m, 0, 0, stack_words, g, w.c);
    exec::GiveBackForeignTable(inner);
    again = exec::TakeForeignTable(w.m.exec, m, 0, 0, stack_words, g, w.c);
    exec::GiveBackForeignTable(again);
    exec::GiveBackForeignTable(first);
    after = exec::TakeForeignTable(w.m.exec, m, 0, 0, stack_words, g, w.c);
    exec::GiveBackForeignTable(after);
    SetCurExec(nullptr);
  });
  other.join();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(inner, first);
  EXPECT_NE(again, first);
  EXPECT_EQ(after, first);
}

// ---- Virtual slots -------------------------------------------------------------------------

using exec_test::ClassPlan;
using exec_test::ClassWorld;
using exec_test::MethodPlan;

ClassPlan Methods(std::vector<MethodPlan> methods) {
  ClassPlan s;
  s.name = "Handler";
  s.methods = std::move(methods);
  return s;
}

// The slot word of the method record name in the class's method list.
uint64_t* SlotWord(const ModuleClassRecord* record, const std::string& name) {
  auto* at = reinterpret_cast<uint8_t*>(record->methods);
  uint64_t count;
  std::memcpy(&count, at, 8);
  at += 8;
  for (uint64_t i = 0; i < count; ++i) {
    uint16_t length;
    std::memcpy(&length, at, 2);
    uint8_t* words = at + 2 + length + 1;
    if (name == std::string(reinterpret_cast<const char*>(at + 2), length))
      return reinterpret_cast<uint64_t*>(words + 8);
    at = words + 16;
  }
  return nullptr;
}

TEST(VirtualSlot, NamesMatchWholeAndAMethodWithoutASlotHasNone) {
  ClassWorld w({{Methods({{"runner", 0x10, 5}, {"run", 0x20, 1}, {"plain", 0x30, 0}})}});
  const uint64_t object = w.NewObject(0, 1);
  EXPECT_EQ(GetVirtualSlot(object, "run"), 0);
  EXPECT_EQ(GetVirtualSlot(object, "runner"), 4);
  EXPECT_EQ(GetVirtualSlot(object, "ru"), -1);
  EXPECT_EQ(GetVirtualSlot(object, "Run"), -1);
  EXPECT_EQ(GetVirtualSlot(object, "plain"), -1);
  EXPECT_EQ(GetVirtualSlot(0, "run"), -1);
  uint64_t unnumbered[4] = {};
  EXPECT_EQ(GetVirtualSlot(W(unnumbered), "run"), -1);
}

TEST(VirtualSlotCache, AnswersAreKeptUntilTheCacheIsFullThenLookupsGoUncached) {
  ClassWorld w({{Methods({{"kept", 0x10, 3}, {"late", 0x20, 6}})}});
  const uint64_t object = w.NewObject(0, 1);
  const ModuleClassRecord* record = w.Class(0, 1);
  uint64_t* kept = SlotWord(record, "kept");
  uint64_t* late = SlotWord(record, "late");
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(late, nullptr);

  // A cached answer, -1 included, outlives a change of the class.
  EXPECT_EQ(VObj_GetVirtualSlotCached(object, "kept"), 2);
  EXPECT_EQ(VObj_GetVirtualSlotCached(object, "absent"), -1);
  ImagePutU64(reinterpret_cast<uint64_t>(kept), 8);
  EXPECT_EQ(VObj_GetVirtualSlotCached(object, "kept"), 2);
  EXPECT_EQ(GetVirtualSlot(object, "kept"), 7);

  // Distinct names of the class fill the cache; the first lookup past it
  // prints the message, once.
  std::string out = exec_test::Capture(1, [&] {
    for (int i = 0; i < 1100; ++i)
      EXPECT_EQ(VObj_GetVirtualSlotCached(object, ("m" + std::to_string(i)).c_str()), -1);
    EXPECT_EQ(VObj_GetVirtualSlotCached(object, "late"), 5);
    FlushExecLog(1);
  });
  const std::string line = "VObj_GetVirtualSlotCached: cache full (VSC_MAX=1024) ?????? uncached fallback\n";
  ASSERT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find(line, out.find(line) + 1), std::string::npos) << out;
  EXPECT_EQ(out.size(), line.size()) << out;

  // Past the limit nothing is stored: a change is seen at once.
  ImagePutU64(reinterpret_cast<uint64_t>(late), 10);
  EXPECT_EQ(VObj_GetVirtualSlotCached(object, "late"), 9);
  // The entries made before the limit still answer.
  EXPECT_EQ(VObj_GetVirtualSlotCached(object, "kept"), 2);
  EXPECT_EQ(VObj_GetVirtualSlotCached(object, "absent"), -1);
}

// ---- FatalScriptStop ------------------------------------------------------------------------

struct FaultSwitch {
  explicit FaultSwitch(int64_t value) { ExecFaultSwitch = value; }
  ~FaultSwitch() { ExecFaultSwitch = 0; }
};

TEST(FatalScriptStop, WithoutTheFaultSwitchTheScriptEndsWithExitCode1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FaultSwitch off(0);
  EXPECT_EXIT((void)FatalScriptStop(), ::testing::ExitedWithCode(1), "");
}

TEST(FatalScriptStop, UnderTheFaultSwitchItRaisesAMemoryFaultForTheHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FaultSwitch on(1);
  // No handler: the signal ends the process.
  EXPECT_EXIT(
      {
        (void)platform_signal_default(PLATFORM_SIGNAL_SEGV);
        (void)FatalScriptStop();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  // The fault handler's recovery road resumes the catch of a try block.
  EXPECT_EXIT(
      {
        (void)platform_sigaction_info(PLATFORM_SIGNAL_SEGV, ExecFaultRecover, PLATFORM_SA_ONSTACK);
        ExecTableBlock* g = ExecThreadGlobals();
        g->TryDepth = 0;
        g->CurTryRecord = 0;
        TryRecord* r = TryArmFrom(0, W(__builtin_frame_address(0)), nullptr);
        if (platform_sigsetjmp(&r->Jump, 1) == 0) {
          (void)FatalScriptStop();
          _exit(2);  // raise returned: nobody took the fault
        }
        (void)ZAV_TryDisarm();
        _exit(g->TryDepth == 0 ? 42 : 3);
      },
      ::testing::ExitedWithCode(42), "RECOVER-TO depth=1 ");
}

}  // namespace
