// Try records, catch and unwind across modules, protected calls with the
// base net, and the small services. The binary installs the fault
// handler's recovery road (ExecFaultRecover) for SIGSEGV, so a fault here
// resumes at the thread's recovery point.
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "exec/detail/late_binding_internal.h"
#include "exec/detail/object_internal.h"
#include "exec/library_builtins.h"
#include "tests/exec/exec_test_util.h"
#include "tests/exec/image_builder.h"
#include "tests/exec/protected_modules.h"
#include "text/text.h"

using namespace zav;
using exec_test::Bytes;
using exec_test::ImageBuilder;

namespace {

uint64_t W(const void* p) { return reinterpret_cast<uint64_t>(p); }

struct Quiet {
  int64_t saved = EngineQuietFlag;
  Quiet() { EngineQuietFlag = 1; }
  ~Quiet() { EngineQuietFlag = saved; }
};

void InstallRecovery() {
  static const bool installed = [] {
    return platform_sigaction_info(PLATFORM_SIGNAL_SEGV, ExecFaultRecover, PLATFORM_SA_ONSTACK) == 0;
  }();
  ASSERT_TRUE(installed);
}

// Leaves the thread with no try records.
struct CleanTry {
  CleanTry() { Reset(); }
  ~CleanTry() { Reset(); }
  static void Reset() {
    ExecTableBlock* g = ExecThreadGlobals();
    g->TryDepth = 0;
    g->CurTryRecord = 0;
  }
};

volatile uintptr_t g_bad_address = 16;

__attribute__((noinline)) void WriteThroughNull() {
  *reinterpret_cast<volatile uint64_t*>(g_bad_address) = 1;
}

// ---- Try records -----------------------------------------------------------------

TEST(TryRecords, SixteenArmThenTheSeventeenthIsAnErrorInTheInnermost) {
  CleanTry clean;
  ExecTableBlock* g = ExecThreadGlobals();
  TryRecord* first = nullptr;
  // Stack positions of frames that are still running: above this one.
  const uint64_t top = reinterpret_cast<uint64_t>(__builtin_frame_address(0)) + 0x10000;
  for (uint64_t i = 0; i < 16; ++i) {
    TryRecord* r = TryArmFrom(0x1234, top - 0x100 * i, nullptr);
    ASSERT_NE(r, nullptr);
    if (first == nullptr) first = r;
    EXPECT_EQ(W(r), W(first) + 288 * i);
    EXPECT_EQ(g->CurTryRecord, W(r));
    EXPECT_EQ(g->TryDepth, i + 1);
  }
  EXPECT_EQ(first, &g->TryRecords[0]);
  // The seventeenth is a run-time error, a fault in the innermost block: it
  // resumes at that record's jump context with the record still armed, for
  // its catch entry's disarm, and says which limit it met.
  InstallRecovery();
  (void)EnsureSigAltStack();
  TryRecord* innermost = &g->TryRecords[15];
  volatile bool resumed = false;
  std::string err;
  err = exec_test::CaptureBoth([&] {
    if (platform_sigsetjmp(&innermost->Jump, 1) == 0) {
      (void)TryArmFrom(0x1234, top - 0x2000, nullptr);
      ADD_FAILURE() << "the seventeenth arm returned";
    } else {
      resumed = true;
    }
  });
  EXPECT_TRUE(resumed);
  EXPECT_NE(err.find("Run-time error:ZAV-More than 16 nested try blocks"), std::string::npos) << err;
  EXPECT_EQ(g->TryDepth, 16u);
  EXPECT_EQ(ZAV_TryDisarm(), 0u);
  EXPECT_EQ(g->TryDepth, 15u);
  EXPECT_EQ(g->CurTryRecord, W(&g->TryRecords[14]));
}

TEST(TryRecords, DisarmPopsToThePreviousRecordAndIgnoresAnEmptyStack) {
  CleanTry clean;
  ExecTableBlock* g = ExecThreadGlobals();
  g->CurTryRecord = 0x7770;  // an outer recovery point (the base net)
  TryRecord* a = TryArmFrom(0, 0x9000, nullptr);
  TryRecord* b = TryArmFrom(0, 0x8000, nullptr);
  EXPECT_EQ(a->Saved[kTryPrevRecord], 0x7770u);
  EXPECT_EQ(b->Saved[kTryPrevRecord], W(a));
  EXPECT_EQ(ZAV_TryDisarm(), 0u);
  EXPECT_EQ(g->CurTryRecord, W(a));
  ZAV_TryDisarm();
  EXPECT_EQ(g->CurTryRecord, 0x7770u);
  EXPECT_EQ(g->TryDepth, 0u);
  ZAV_TryDisarm();
  EXPECT_EQ(g->CurTryRecord, 0x7770u);
  EXPECT_EQ(g->TryDepth, 0u);
}

TEST(TryRecords, ArmingSavesTheThreadsWordsAndTheTablesStackData) {
  CleanTry clean;
  ExecTableBlock* g = ExecThreadGlobals();
  auto* table = static_cast<ExecFuncTable*>(AllocSFill(sizeof(ExecFuncTable), 0));
  std::memset(table, 0, sizeof(ExecFuncTable));
  ExecPageBlock* block = AllocExecPages(kStackBlockBytes);
  block->Top = 0x40;
  table->StackBlock = W(block);
  g->ThrStackTop = 160;
  g->SiteFI = 3;
  g->SiteCodeOff = 0x55;
  // Through the service entry, with r12 set as generated code holds it.
  const uint64_t r = CallWithFuncTable(reinterpret_cast<uint64_t>(&ZAV_TryArm), table, 0, 0, 0, 0, 0, 0);
  ASSERT_EQ(r, W(&g->TryRecords[0]));
  const TryRecord& rec = g->TryRecords[0];
  EXPECT_EQ(rec.Saved[kTryFuncTable], W(table));
  EXPECT_EQ(rec.Saved[kTryStackData], W(block));
  EXPECT_EQ(rec.Saved[kTryStackDataTop], 0x40u);
  EXPECT_EQ(rec.Saved[kTryThrStackTop], 160u);
  EXPECT_EQ(rec.Saved[kTrySiteFI], 3u);
  EXPECT_EQ(rec.Saved[kTrySiteCodeOff], 0x55u);
  EXPECT_EQ(rec.Saved[kTryContext], W(platform_current_tc()));
  // The caller's stack pointer at the call lies in this frame's region.
  const uint64_t here = W(__builtin_frame_address(0));
  EXPECT_LT(rec.Saved[kTryStackPos], here);
  EXPECT_GT(rec.Saved[kTryStackPos], here - 0x10000);

  // Stack data taken since the arming is given up by the restore.
  block->Top = 0x400;
  EXPECT_EQ(RestoreGuardRecord(&g->TryRecords[0]), 1u);
  EXPECT_EQ(block->Top, 0x40u);
  EXPECT_NE(TryArmFrom(0, 0x10, table), nullptr);
  EXPECT_EQ(RestoreGuardRecord(&g->TryRecords[0]), 0u);  // not the innermost
  EXPECT_EQ(RestoreGuardRecord(&g->TryRecords[1]), 1u);
  g->ThrStackTop = 0;
  g->SiteFI = 0;
  g->SiteCodeOff = 0;
  FreeExecPages(block);
  FreeS(table);
}

TEST(TryRecords, UnwindDropsTheRecordsOfReturnedFrames) {
  CleanTry clean;
  ExecTableBlock* g = ExecThreadGlobals();
  EXPECT_NE(TryArmFrom(0, 0x3000, nullptr), nullptr);
  EXPECT_NE(TryArmFrom(0, 0x2000, nullptr), nullptr);
  EXPECT_NE(TryArmFrom(0, 0x1000, nullptr), nullptr);
  EXPECT_EQ(UnwindTryRecordsBelow(0x800), 0u);
  EXPECT_EQ(g->TryDepth, 3u);
  EXPECT_EQ(UnwindTryRecordsBelow(0x2800), 2u);
  EXPECT_EQ(g->TryDepth, 1u);
  EXPECT_EQ(g->CurTryRecord, W(&g->TryRecords[0]));
  EXPECT_EQ(RestoreGuardRecord(&g->TryRecords[1]), 0u);
  EXPECT_EQ(RestoreGuardRecord(&g->TryRecords[0]), 1u);  // no stack data: nothing to roll back
}

// ---- Catch and unwind ---------------------------------------------------------------

// A thread call stack of frames {kind, ModuleData, ConstBase, 228, FI, 230,
// 251, FptPtr, 227, FrameLink}.
struct CallStack {
  uint64_t words[10 * 8] = {};
  explicit CallStack(ExecTableBlock* g) {
    g->ThrStackBuf = W(words);
    g->ThrStackCap = sizeof words;
    g->ThrStackTop = 0;
  }
  void Push(ExecTableBlock* g, uint64_t kind, uint64_t tag) {
    uint64_t* f = words + g->ThrStackTop / 8;
    f[0] = kind;
    for (uint64_t i = 1; i < 10; ++i) f[i] = kind == 0 ? tag + i : 0;
    g->ThrStackTop += 80;
  }
};

TEST(CatchUnwind, TheFirstModuleSwitchAboveTheTryGivesTheCatchsContext) {
  CleanTry clean;
  ExecTableBlock* g = ExecThreadGlobals();
  const uint64_t saved_buf = g->ThrStackBuf, saved_cap = g->ThrStackCap;
  CallStack stack(g);
  stack.Push(g, 0, 0x100);  // below the try: never looked at
  ThreadContext tc = {};
  auto* table = static_cast<ExecFuncTable*>(AllocSFill(sizeof(ExecFuncTable), 0));
  std::memset(table, 0, sizeof(ExecFuncTable));
  TryRecord* r = TryArmFrom(0, 0x5000, table);
  r->Saved[kTryContext] = W(&tc);
  stack.Push(g, 1, 0);
  stack.Push(g, 0, 0xA00);  // A called B: holds A's context
  stack.Push(g, 0, 0xB00);  // B called C
  g->CurModuleFI = 2;
  g->DontSetSem = 1;
  g->ExecSemHeld = 1;
  table->PushMark = 9;
  const std::string err = exec_test::Capture(2, [] { CatchUnwindModules(); });
  EXPECT_EQ(tc.ModuleData, 0xA01u);
  EXPECT_EQ(tc.ConstBase, 0xA02u);
  EXPECT_EQ(tc.CurFI, 0xA04u);
  EXPECT_EQ(tc.CodeBase, 0xA05u);
  EXPECT_EQ(tc.FptPtr, 0xA07u);
  EXPECT_EQ(tc.FrameLink, 0xA09u);
  EXPECT_EQ(table->ModuleDataBase, 0xA03u);
  EXPECT_EQ(table->ModuleFI, 0xA04u);
  EXPECT_EQ(table->ModuleCodeBase, 0xA05u);
  EXPECT_EQ(table->ExtLocData, 0xA06u);
  EXPECT_EQ(table->ActiveFrame, 0xA08u);
  EXPECT_EQ(table->PushMark, 0u);
  EXPECT_EQ(g->CurModuleFI, 0xA04u);
  EXPECT_EQ(g->ThrStackTop, 80u);
  EXPECT_EQ(g->DontSetSem, 0u);
  EXPECT_EQ(g->ExecSemHeld, 0u);
  EXPECT_NE(err.find("[CATCH-UNWIND diag] TC slots now/old: MODULE "), std::string::npos) << err;
  char line[200];
  std::snprintf(line, sizeof line,
                "[CATCH-UNWIND] cross-FI switch unwound: fault in FI2, catch resumes in FI2564 (tc=%p)\n",
                static_cast<void*>(&tc));
  EXPECT_NE(err.find(line), std::string::npos) << err;
  g->CurModuleFI = 0;
  g->ThrStackBuf = saved_buf;
  g->ThrStackCap = saved_cap;
  g->ThrStackTop = 0;
  FreeS(table);
}

TEST(CatchUnwind, SameModuleFramesOnlyCutTheStackAndNoTryChangesNothing) {
  CleanTry clean;
  ExecTableBlock* g = ExecThreadGlobals();
  const uint64_t saved_buf = g->ThrStackBuf, saved_cap = g->ThrStackCap;
  CallStack stack(g);
  ThreadContext tc = {};
  tc.ModuleData = 0x77;
  TryRecord* r = TryArmFrom(0, 0x5000, nullptr);
  r->Saved[kTryContext] = W(&tc);
  stack.Push(g, 1, 0);
  stack.Push(g, 1, 0);
  g->ExecSemHeld = 1;
  std::string err = exec_test::Capture(2, [] { CatchUnwindModules(); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(tc.ModuleData, 0x77u);
  EXPECT_EQ(g->ThrStackTop, 0u);
  EXPECT_EQ(g->ExecSemHeld, 0u);

  CleanTry::Reset();
  stack.Push(g, 0, 0xA00);
  g->ExecSemHeld = 1;
  CatchUnwindModules();
  EXPECT_EQ(g->ThrStackTop, 80u);
  EXPECT_EQ(g->ExecSemHeld, 1u);
  g->ExecSemHeld = 0;
  g->ThrStackBuf = saved_buf;
  g->ThrStackCap = saved_cap;
  g->ThrStackTop = 0;
}

// A fault caught inside an object window of the thread alone (the window a
// creation or an assignment opens without the semaphore) leaves the window
// open; the unwind closes it, or a thread started later would wait for it.
TEST(CatchUnwind, ClosesTheObjectWindowTheFaultLeftOpen) {
  CleanTry clean;
  ExecTableBlock* g = ExecThreadGlobals();
  const uint64_t saved_buf = g->ThrStackBuf, saved_cap = g->ThrStackCap;
  exec::ObjAloneResetForTest();
  ASSERT_TRUE(exec::ObjAloneEnter(g));  // the alone state claimed, a window open
  ASSERT_EQ(exec::g_ObjAlone.busy, 1u);
  CallStack stack(g);
  ThreadContext tc = {};
  TryRecord* r = TryArmFrom(0, 0x5000, nullptr);
  r->Saved[kTryContext] = W(&tc);
  stack.Push(g, 1, 0);
  CatchUnwindModules();
  EXPECT_EQ(exec::g_ObjAlone.busy, 0u);
  exec::ObjAloneResetForTest();
  g->ThrStackBuf = saved_buf;
  g->ThrStackCap = saved_cap;
  g->ThrStackTop = 0;
}

// ---- Protected calls and the modules they run -----------------------------------------

// The modules of the protected calls: tests/exec/protected_modules.h.
using Modules = exec_test::ProtectedModules;

TEST(ProtectedCall, ResultKindsAndTheThreadsViewAfterTheCall) {
  Modules m;
  ExecTableBlock* g = ExecThreadGlobals();
  uint64_t record[16];
  for (uint64_t& w : record) w = 0x5A;
  EXPECT_EQ(ExecProtectedCall(m.exec, m.ret42, nullptr, 0, record, 0, 0, 0), 1u);
  EXPECT_EQ(record[0], 0x5Au);  // kind 0: nothing copied
  EXPECT_EQ(ExecProtectedCall(m.exec, m.ret42, nullptr, 0, record, 2, 0, 0), 1u);
  EXPECT_EQ(record[0], 42u);
  EXPECT_EQ(record[1], 0x5Au);  // kind 2: one word
  const uint64_t args[1] = {0x1234};
  EXPECT_EQ(ExecProtectedCall(m.exec, m.arg, args, 1, record, 2, 1, 0), 1u);
  EXPECT_EQ(record[0], 0x1234u);
  EXPECT_EQ(g->SiteFI, 1u);
  EXPECT_EQ(g->SiteCodeOff, 32u);
  EXPECT_EQ(g->SiteCodeBase, m.exec->ModuleTable[1].codeBase);
  EXPECT_STREQ(reinterpret_cast<const char*>(g->SiteSource), "second.zav");
  EXPECT_EQ(g->FrameStart, 0u);
  EXPECT_EQ(g->FrameEnd, 0u);
  EXPECT_EQ(ExecProtectedCallByName(m.exec, "ARG", args, 1, 0, 1, 0), 1u);
  EXPECT_EQ(ExecProtectedCallByName(m.exec, "none", args, 1, 0, 1, 0), 0u);
  g->SiteFI = 0;
  g->SiteCodeOff = 0;
  SetCurExec(nullptr);
}

TEST(ProtectedCall, TheBaseNetDropsAnUncoveredFaultOnAWorkerThread) {
  InstallRecovery();
  Modules m;
  BaseNetEnabled = 1;
  BaseNetDrops = 0;
  exec_test::OnThread([&] {
    ExecTableBlock* g = ExecThreadGlobals();
    SetCurExec(m.exec);
    g->CurFuncTable = 0x1357;
    g->CurModuleFI = 0;
    const uint64_t cached = m.exec->StackCacheCount;
    ThreadContext* before = platform_current_tc();
    uint64_t record[16] = {};
    record[0] = 0x5A;
    std::string err = exec_test::Capture(2, [&] {
      EXPECT_EQ(ExecProtectedCall(m.exec, m.fault, nullptr, 0, record, 2, 1, 0), 0u);
    });
    EXPECT_NE(err.find("BASE-NET drop #1 (uncovered fault caught; request dropped, DSM alive)\n"),
              std::string::npos) << err;
    EXPECT_NE(err.find("RECOVER-TO depth=0 (base-net or none)\n"), std::string::npos) << err;
    EXPECT_EQ(record[0], 0x5Au);  // untouched
    EXPECT_EQ(g->CurTryRecord, 0u);
    EXPECT_EQ(g->CurFuncTable, 0x1357u);
    EXPECT_EQ(g->CurExec, W(m.exec));
    EXPECT_EQ(g->CurModuleFI, 0u);
    EXPECT_EQ(g->FrameStart, 0u);
    EXPECT_EQ(platform_current_tc(), before);
    EXPECT_EQ(m.exec->StackCacheCount, cached + 1);  // the block went back
    err = exec_test::Capture(2, [&] { EXPECT_EQ(ExecProtectedCall(m.exec, m.fault, nullptr, 0, record, 2, 0, 0), 0u); });
    EXPECT_NE(err.find("BASE-NET drop #2 "), std::string::npos) << err;
    // The thread goes on with its next request.
    EXPECT_EQ(ExecProtectedCall(m.exec, m.ret42, nullptr, 0, record, 2, 0, 0), 1u);
    EXPECT_EQ(record[0], 42u);
    g->CurFuncTable = 0;
    SetCurExec(nullptr);
  });
  EXPECT_EQ(BaseNetDrops, 2);
  BaseNetEnabled = 0;
}

// A one-thread cell entry, as a store through the executive notes one, and
// whether the thread has any.
void PlantEntry(ExecTableBlock* g) {
  g->ArrAloneNums[5] = 5;
  g->ArrAloneHdrs[5] = 0x1000;
}
bool AnyEntry(const ExecTableBlock* g) {
  for (uint64_t way = 0; way < 8; ++way)
    if (g->ArrAloneNums[way] != ArrAloneNoEntry(way)) return true;
  return false;
}

extern "C" void PlantThenFault() {
  PlantEntry(ExecThreadGlobals());
  ExecRaiseFault();
}

// The net's drop gives the caller's executive back: the entries the dropped
// call noted under the callee's go with it.
TEST(ProtectedCall, TheBaseNetsDropForgetsTheOneThreadEntriesOfTheDroppedCall) {
  InstallRecovery();
  Modules m;
  BaseNetEnabled = 1;
  BaseNetDrops = 0;
  exec_test::g_ProtectedNative = PlantThenFault;
  exec_test::OnThread([&] {
    ExecTableBlock* g = ExecThreadGlobals();
    SetCurExec(m.exec);
    g->CurModuleFI = 0;
    uint64_t record[16] = {};
    const std::string err = exec_test::Capture(2, [&] {
      EXPECT_EQ(ExecProtectedCall(m.exec, m.native, nullptr, 0, record, 2, 1, 0), 0u);
    });
    EXPECT_NE(err.find("BASE-NET drop #1 "), std::string::npos) << err;
    EXPECT_EQ(g->CurExec, W(m.exec));
    EXPECT_FALSE(AnyEntry(g)) << "an entry of the dropped call outlived the drop";
    SetCurExec(nullptr);
  });
  EXPECT_EQ(BaseNetDrops, 1);
  BaseNetEnabled = 0;
  exec_test::g_ProtectedNative = nullptr;
}

// ExitThread leaves a call that never returns: its executive context and
// the block it claimed go back as the call's return would have given them,
// while a block others still use (the executive's shared one, one nobody
// claimed) and a thread's own context stay where they are.
TEST(ProtectedCall, ExitThreadGivesBackTheCallItLeaves) {
  Modules m;
  exec_test::OnThread([&] {
    ThreadContext* own = ExecEnsureThreadContext();
    ASSERT_NE(own, nullptr);
    auto leftCall = [&](ExecPageBlock* block) {
      ThreadContext* tc = NewExecContext(m.exec);
      tc->SelfPtr = reinterpret_cast<uint64_t>(tc);
      tc->EntryExec = reinterpret_cast<uint64_t>(m.exec);
      tc->EntryStackBlock = reinterpret_cast<uint64_t>(block);
      tc->EntryFI = 0;
      return tc;
    };
    ExecPageBlock* block = m.exec->GetStackBlock(1);
    ClaimStackBlock(block);
    const uint64_t cached = m.exec->StackCacheCount;
    ThreadContext* tc = leftCall(block);
    // The private run's table, external-location block and data block.
    ExecFuncTable* table = AllocExecFuncTable(m.exec->GuardedStack);
    ModuleDataBlock* data = m.exec->AllocModuleDataBlock(0, 0, 1);
    ASSERT_NE(data, nullptr);
    table->ExtLocData = reinterpret_cast<uint64_t>(AllocSFill(64, 0));
    table->RunWord = reinterpret_cast<uint64_t>(data->Data());
    table->RunContext = reinterpret_cast<uint64_t>(tc);
    tc->FuncTable = reinterpret_cast<uint64_t>(table);
    EXPECT_EQ(ReleaseLeftCall(tc), 1u);
    EXPECT_EQ(m.exec->StackCacheCount, cached + 1) << "the block went back";
    EXPECT_EQ(tc->SelfPtr, 0u) << "the context went back";
    EXPECT_EQ(m.exec->ModuleDataFree, reinterpret_cast<uint64_t>(data)) << "the data block went back";
    EXPECT_EQ(g_ExecState.FuncTableFree, reinterpret_cast<uint64_t>(table)) << "the table went back";
    EXPECT_EQ(NewExecContext(m.exec), tc) << "the next call takes the context from the cache";

    ExecPageBlock* unclaimed = m.exec->GetStackBlock(1);
    const uint64_t shared = m.exec->StackBlock;
    m.exec->StackBlock = reinterpret_cast<uint64_t>(block = m.exec->GetStackBlock(1));
    ClaimStackBlock(block);
    const uint64_t before = m.exec->StackCacheCount;
    EXPECT_EQ(ReleaseLeftCall(leftCall(block)), 0u) << "the executive's shared block";
    EXPECT_EQ(ReleaseLeftCall(leftCall(unclaimed)), 0u) << "a block no thread claimed";
    EXPECT_EQ(ReleaseLeftCall(own), 0u) << "the thread's own context";
    EXPECT_EQ(ReleaseLeftCall(nullptr), 0u);
    EXPECT_EQ(m.exec->StackCacheCount, before);
    m.exec->StackBlock = shared;
    m.exec->PutStackBlock(block, 1);
    m.exec->PutStackBlock(unclaimed, 1);
  });
}

TEST(ProtectedCall, InsideATryBlockTheFaultResumesInItsCatch) {
  InstallRecovery();
  Modules m;
  BaseNetEnabled = 1;
  BaseNetDrops = 0;
  exec_test::OnThread([&] {
    CleanTry clean;
    SetCurExec(m.exec);
    volatile int caught = 0;
    std::string err = exec_test::Capture(2, [&] {
      TryRecord* r = TryArmFrom(0, W(__builtin_frame_address(0)), nullptr);
      if (platform_sigsetjmp(&r->Jump, 1) == 0) {
        (void)ExecProtectedCall(m.exec, m.fault, nullptr, 0, nullptr, 0, 0, 0);  // the call faults
      } else {
        caught = 1;
        ZAV_TryDisarm();
      }
    });
    EXPECT_EQ(caught, 1);
    EXPECT_EQ(err.find("BASE-NET"), std::string::npos) << err;
    EXPECT_NE(err.find("RECOVER-TO depth=1 try@FI0+0x0 trySp=0x"), std::string::npos) << err;
    EXPECT_NE(err.find(" live\n"), std::string::npos) << err;
    SetCurExec(nullptr);
  });
  EXPECT_EQ(BaseNetDrops, 0);
  BaseNetEnabled = 0;
}

TEST(ProtectedCall, TheBaseNetIsInstalledOnlyOnWorkersWithoutARecoveryPoint) {
  Modules m;
  uint64_t record[16] = {};
  auto seen = [&] {  // the callee's CurTryRecord
    EXPECT_EQ(ExecProtectedCall(m.exec, m.seen, nullptr, 0, record, 2, 0, 0), 1u);
    return record[0];
  };
  BaseNetEnabled = 1;
  EXPECT_EQ(seen(), 0u);  // the main thread is no worker
  exec_test::OnThread([&] {
    CleanTry clean;
    EXPECT_NE(seen(), 0u);
    EXPECT_EQ(ExecThreadGlobals()->CurTryRecord, 0u);  // removed after the call
    ExecThreadGlobals()->CurTryRecord = 0x4440;         // an outer recovery point
    EXPECT_EQ(seen(), 0x4440u);
    ExecThreadGlobals()->CurTryRecord = 0;
    BaseNetEnabled = 0;
    EXPECT_EQ(seen(), 0u);
  });
  SetCurExec(nullptr);
}

TEST(DescribeTryChain, NamesTheInnermostRecordAndWhetherItsFrameIsDead) {
  CleanTry clean;
  char buffer[200];
  DescribeTryChain(buffer, sizeof buffer, 0x5000);
  EXPECT_STREQ(buffer, "depth=0 (base-net or none)");
  ExecTableBlock* g = ExecThreadGlobals();
  g->SiteFI = 2;
  g->SiteCodeOff = 0x40;
  EXPECT_NE(TryArmFrom(0, 0x4000, nullptr), nullptr);
  DescribeTryChain(buffer, sizeof buffer, 0x5000);
  EXPECT_STREQ(buffer, "depth=1 try@FI2+0x40 trySp=0x4000 faultRsp=0x5000 FRAME-DEAD");
  DescribeTryChain(buffer, sizeof buffer, 0x3000);
  EXPECT_STREQ(buffer, "depth=1 try@FI2+0x40 trySp=0x4000 faultRsp=0x3000 live");
  g->SiteFI = 0;
  g->SiteCodeOff = 0;
}

// ---- A fault in one module resumes in another module's catch --------------------------------

TEST(CatchUnwind, AFaultInTheCalledModuleResumesInTheCallersCatch) {
  InstallRecovery();
  Modules m;
  exec_test::OnThread([&] {
    CleanTry clean;
    ExecTableBlock* g = ExecThreadGlobals();
    SetCurExec(m.exec);
    ThreadContext* tc = AllocTC(0);
    ASSERT_NE(tc, nullptr);
    ExecFuncTable* table = m.exec->ModuleTable[0].funcTable;
    const uint64_t module0_data = tc->ModuleData;
    volatile int caught = 0;
    std::string err = exec_test::Capture(2, [&] {
      TryRecord* r = TryArmFrom(0, W(__builtin_frame_address(0)), table);
      r->Saved[kTryContext] = W(tc);
      if (platform_sigsetjmp(&r->Jump, 1) == 0) {
        g->PendingTargetFI = 1;  // the call enters module 1
        ThrCallRegs regs = {W(table), W(tc), 0, tc->ConstBase};
        ThrCallPushRegs(&regs);
        EXPECT_EQ(g->CurModuleFI, 1u);
        EXPECT_EQ(tc->CurFI, 1u);
        WriteThroughNull();
      } else {
        caught = 1;
        ZAV_TryDisarm();
      }
    });
    EXPECT_EQ(caught, 1);
    EXPECT_EQ(g->CurModuleFI, 0u);
    EXPECT_EQ(tc->CurFI, 0u);
    EXPECT_EQ(tc->ModuleData, module0_data);
    EXPECT_EQ(table->ModuleFI, 0u);
    EXPECT_EQ(g->ThrStackTop, 0u);
    EXPECT_EQ(g->TryDepth, 0u);
    char line[160];
    std::snprintf(line, sizeof line,
                  "[CATCH-UNWIND] cross-FI switch unwound: fault in FI1, catch resumes in FI0 (tc=%p)\n",
                  static_cast<void*>(tc));
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_NE(err.find("RECOVER-TO depth=1 "), std::string::npos) << err;
    SetCurExec(nullptr);
  });
}

// ---- Small services ---------------------------------------------------------------------------

TEST(SmallServices, ErrorByCode) {
  uint64_t first = 0, second = 0;
  std::string out = exec_test::Capture(1, [&] {
    first = ReportServiceError(1, 12);
    second = ReportServiceError(1, 0);
  });
  EXPECT_EQ(out, "Error: Variable is not an object, string 12, Halted\nError: Variable is not an object, Halted\n");
  EXPECT_EQ(first, second);
  const auto* v = reinterpret_cast<const Variant*>(first);
  EXPECT_EQ(v->type, kTypeInt);
  EXPECT_EQ(v->value, 0u);
  out = exec_test::Capture(1, [] {
    ReportServiceError(2, 3);
    ReportServiceError(3, 0);
  });
  EXPECT_EQ(out,
            "Error: Incorrect function call, string 3, Halted\n(the value before the dot holds no object)\n"
            "Error: Incorrect cell content, Halted\n");
  // After a refusal the declaration check reported at the line, the call
  // is no second error: only the refusal's note follows, on a line of its
  // own. The note is taken once, and only at its line.
  out = exec_test::Capture(1, [] {
    exec::NoteReportedRefusal(5, "class C and its bases have no method run: the call is not made");
    ReportServiceError(2, 5);
    ReportServiceError(2, 5);
    exec::NoteReportedRefusal(6);
    ReportServiceError(2, 6);
    exec::NoteReportedRefusal(7, "a note of line 7");
    ReportServiceError(2, 8);
  });
  EXPECT_EQ(out,
            "(class C and its bases have no method run: the call is not made)\n"
            "Error: Incorrect function call, string 5, Halted\n(the value before the dot holds no object)\n"
            "Error: Incorrect function call, string 8, Halted\n(the value before the dot holds no object)\n");
  out = exec_test::Capture(1, [] { EXPECT_EQ(ReportServiceError(4, 0), 0u); });
  EXPECT_EQ(out, "");
}

TEST(SmallServices, BlockIntoSlot) {
  uint64_t slot = 0;
  const uint64_t block = AllocIntoSlot(&slot, 64);
  EXPECT_NE(block, 0u);
  EXPECT_EQ(slot, block);
  FreeS(reinterpret_cast<void*>(block));
}

TEST(SmallServices, TheAlternateSignalStackIsInstalledOnceAndNotOverAnEnabledOne) {
  exec_test::OnThread([] {
    void* base = nullptr;
    uint64_t size = 0;
    int32_t flags = 0;
    ASSERT_EQ(platform_sigaltstack_get(&base, &size, &flags), 0);
    EXPECT_NE(flags & PLATFORM_SS_DISABLE, 0);
    EXPECT_EQ(EnsureSigAltStack(), 0);
    ASSERT_EQ(platform_sigaltstack_get(&base, &size, &flags), 0);
    EXPECT_EQ(flags & PLATFORM_SS_DISABLE, 0);
    EXPECT_EQ(size, 0x80000u);
    void* first = base;
    ExecThreadGlobals()->AltStackFlag = 0;  // asked again: the enabled stack stays
    EXPECT_EQ(EnsureSigAltStack(), 0);
    ASSERT_EQ(platform_sigaltstack_get(&base, &size, &flags), 0);
    EXPECT_EQ(base, first);
    EXPECT_EQ(ExecThreadGlobals()->AltStackFlag, 1u);
  });
}

// Each script thread takes its alternate stack when it first enters script
// code; threads started and ended one after another must not leave theirs
// behind, or a process that runs jobs on fresh threads grows by half a
// megabyte (and one mapping) per thread for as long as it runs.
TEST(SmallServices, AnEndedThreadsAlternateSignalStackIsFreed) {
  const uint64_t before = platform_sigaltstack_owned_count();
  for (int i = 0; i < 40; ++i) {
    exec_test::OnThread([&] {
      EXPECT_EQ(EnsureSigAltStack(), 0);
      EXPECT_EQ(platform_sigaltstack_owned_count(), before + 1);
    });
    ASSERT_EQ(platform_sigaltstack_owned_count(), before) << "after thread " << i;
  }
}

}  // namespace

// ---- The plug-in interface and the loader ---------------------------------------------------------

#include <dlfcn.h>
#include <sys/stat.h>

namespace {

TEST(PluginApi, ThirtySevenNamedEntriesInTheirOrderAndTheEndPair) {
  const char* names[] = {"GetArrItem", "GetArrCount", "GetFuncOff", "CallFunc", "GetFileInd",
                         "GetObjFileInd", "ExecThrCallFunc", "ThrCallFunc", "CallZAV", "GetVirtualSlot",
                         "CallZAVBySlot", "AllocTC", "GetWindDescr", "alloc", "free", "alloc_ma", "free_ma",
                         "alloc_buf", "free_buf", "alloc_buf_ma", "free_buf_ma", "realloc",
                         "CorvReadBinData", "CorvWriteBinData", "CorvGetBinSize", "alloc_ch", "realloc_ch",
                         "free_ch", "memcpy", "ExecEq_Variant", "GetCurExec", "SetCurExec",
                         "CeWaitForSemaphore", "CeSetSemaphore", "IncObjRef", "TryToFreeObject",
                         "SetFaultHooks"};
  for (uint64_t i = 0; i < 37; ++i) {
    EXPECT_STREQ(ZavPluginApi[i].name, names[i]) << i;
    EXPECT_NE(ZavPluginApi[i].entry, 0u) << i;
  }
  EXPECT_EQ(ZavPluginApi[37].name, nullptr);
  EXPECT_EQ(ZavPluginApi[37].entry, 0u);
}

template <typename F>
F Entry(const char* name) {
  for (const ZavPluginApiPair* p = ZavPluginApi; p->name != nullptr; ++p)
    if (std::strcmp(p->name, name) == 0) return reinterpret_cast<F>(p->entry);
  return nullptr;
}

TEST(PluginApi, MemoryEntries) {
  auto realloc_fn = Entry<void* (*)(void*, uint64_t)>("realloc");
  auto free_fn = Entry<int64_t (*)(void*)>("free");
  auto* a = static_cast<char*>(realloc_fn(nullptr, 32));
  ASSERT_NE(a, nullptr);
  std::memcpy(a, "abcdefghij", 11);
  auto* b = static_cast<char*>(realloc_fn(a, 4));
  EXPECT_EQ(std::memcmp(b, "abcd", 4), 0);
  auto* c = static_cast<char*>(realloc_fn(b, 0));
  EXPECT_NE(c, nullptr);
  free_fn(c);
  auto memcpy_fn = Entry<void* (*)(void*, const void*, uint64_t)>("memcpy");
  char buf[4] = {'x', 'y', 'z', 0};
  EXPECT_EQ(memcpy_fn(buf, nullptr, 3), buf);
  EXPECT_STREQ(buf, "xyz");
  auto alloc_buf = Entry<void* (*)(uint64_t)>("alloc_buf");
  auto free_buf = Entry<int64_t (*)(void*)>("free_buf");
  void* page = alloc_buf(4096);
  EXPECT_NE(page, nullptr);
  EXPECT_EQ(free_buf(page), 1);
  // The table's SetFaultHooks sets the process's one pair of hook words.
  auto hooks = Entry<uint64_t (*)(void*, void*)>("SetFaultHooks");
  EXPECT_EQ(hooks(reinterpret_cast<void*>(1), reinterpret_cast<void*>(2)), 1u);
  EXPECT_EQ(reinterpret_cast<uint64_t>(g_FaultPreHook), 1u);
  EXPECT_EQ(reinterpret_cast<uint64_t>(g_FaultExitHook), 2u);
  hooks(nullptr, nullptr);
  EXPECT_EQ(g_FaultPreHook, nullptr);
  EXPECT_EQ(g_FaultExitHook, nullptr);
}

TEST(PluginApi, TheCurrentExecutiveIsEnsuredByTheArrayEntries) {
  TScriptExec* exec = exec_test::NewQuietExec();
  TScriptExec* saved = g_ProcessExec;
  g_ProcessExec = exec;
  exec_test::OnThread([&] {
    TScriptExec* cur = reinterpret_cast<TScriptExec*>(1);
    Entry<uint64_t (*)(TScriptExec**)>("GetCurExec")(&cur);
    EXPECT_EQ(cur, nullptr);
    Variant v = {kTypeArray | kVariantLockBit, 0, 0};
    EXPECT_EQ(Entry<uint64_t (*)(const Variant*)>("GetArrCount")(&v), 0u);
    Entry<uint64_t (*)(TScriptExec**)>("GetCurExec")(&cur);
    EXPECT_EQ(cur, exec);
    uint64_t address = 7, type = 7;
    EXPECT_EQ(Entry<uint64_t (*)(const Variant*, int64_t, uint64_t*, uint64_t*)>("GetArrItem")(&v, -1, &address, &type), 0u);
    EXPECT_EQ(address, 7u);
  });
  g_ProcessExec = saved;
}

// Every other writer of the thread's current executive forgets the
// thread's one-thread entries, whether the word changes or not (an
// executive made again at the same address has the same word).
TEST(CurExecWriters, EachWriteForgetsTheOneThreadEntries) {
  TScriptExec* exec = exec_test::NewQuietExec();
  TScriptExec* const saved = g_ProcessExec;
  g_ProcessExec = exec;
  const struct {
    const char* name;
    uint64_t before;  // the word before the write
    std::function<void()> write;
    uint64_t after;
  } cases[] = {
      {"SetCurExec, another executive", 0, [&] { SetCurExec(exec); }, W(exec)},
      {"SetCurExec, the same word", W(exec), [&] { SetCurExec(exec); }, W(exec)},
      {"SetCurExec, none", W(exec), [] { SetCurExec(nullptr); }, 0},
      {"EnsureCurExec with none", 0, [] { (void)EnsureCurExec(); }, W(exec)},
      {"the plug-ins' SetCurExec", 0, [&] { Entry<uint64_t (*)(TScriptExec*)>("SetCurExec")(exec); }, W(exec)},
  };
  exec_test::OnThread([&] {
    ExecTableBlock* g = ExecThreadGlobals();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      g->CurExec = c.before;
      PlantEntry(g);
      c.write();
      EXPECT_EQ(g->CurExec, c.after);
      EXPECT_FALSE(AnyEntry(g));
    }
    // EnsureCurExec with one already leaves the word as it is, and the entries.
    PlantEntry(g);
    EXPECT_EQ(EnsureCurExec(), exec);
    EXPECT_TRUE(AnyEntry(g));
    SetCurExec(nullptr);
  });
  g_ProcessExec = saved;
}

// No writer of the current executive goes around PutCurExec: a scan of the
// engine's sources (C++ and assembly) for a store to the word finds the
// setter's own and nothing else.
TEST(CurExecWriters, NoSourceStoresTheWordButTheSetter) {
  namespace fs = std::filesystem;
  const std::regex cpp_store(R"(CurExec\s*=[^=])");
  const std::regex asm_store(R"((,\s*kGlobCurExec\s*\()|(^\s*st[rp]\w*\s.*kGlobCurExec))");
  std::vector<std::string> found;
  uint64_t scanned = 0;
  for (auto it = fs::recursive_directory_iterator(ZAV_SOURCE_DIR); it != fs::recursive_directory_iterator(); ++it) {
    const fs::directory_entry& e = *it;
    const std::string path = e.path().string();
    const std::string rel = path.substr(std::strlen(ZAV_SOURCE_DIR) + 1);
    // The tests, the build folders and the hidden ones hold no engine source.
    if (rel == "tests" || rel.rfind("build", 0) == 0 || rel.rfind(".", 0) == 0) {
      if (e.is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!e.is_regular_file()) continue;
    const std::string ext = e.path().extension().string();
    const bool is_asm = ext == ".S" || ext == ".s" || ext == ".inc";
    if (!is_asm && ext != ".cpp" && ext != ".h" && ext != ".cc") continue;
    ++scanned;
    std::ifstream in(path);
    std::string line;
    for (uint64_t n = 1; std::getline(in, line); ++n) {
      if (std::regex_search(line, is_asm ? asm_store : cpp_store)) found.push_back(rel + ":" + std::to_string(n) + ": " + line);
    }
  }
  ASSERT_GT(scanned, 0u) << "no sources under " << ZAV_SOURCE_DIR;
  ASSERT_EQ(found.size(), 1u) << ::testing::PrintToString(found);
  EXPECT_NE(found[0].find("exec/executive/process_state.cpp:"), std::string::npos) << found[0];
  EXPECT_NE(found[0].find("g->CurExec = exec;"), std::string::npos) << found[0];
}

// A folder beside a pretend executable with a V_Objects/ tree.
struct PluginFolder {
  std::string root;
  PluginFolder() {
    char tmpl[] = "/tmp/zav_plugins_XXXXXX";
    root = mkdtemp(tmpl);
    root += "/";
    mkdir((root + "V_Objects").c_str(), 0755);
    mkdir((root + "V_Objects/sub").c_str(), 0755);
    mkdir((root + "V_Objects/.hidden").c_str(), 0755);
  }
  void Copy(const std::string& from, const std::string& to) {
    const std::string cmd = "cp " + std::string(ZAV_TEST_PLUGINS) + "/" + from + " " + root + "V_Objects/" + to;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  ~PluginFolder() { (void)std::system(("rm -rf " + root).c_str()); }
};

std::string LoadRegistry(const PluginFolder& folder) {
  SetExeDir(folder.root.c_str());
  g_PluginRegistry = nullptr;
  return exec_test::Capture(1, [] { EXPECT_NE(EnsureExecPluginRegistry(), nullptr); });
}

TEST(PluginLoader, LoadsFromTheFolderAndItsSubfoldersAndRefusesDuplicates) {
  PluginFolder folder;
  folder.Copy("plugin0.so", "first.so");
  folder.Copy("plugin1.so", "sub/second.SO");
  folder.Copy("plugin0.so", ".hidden/never.so");
  folder.Copy("plugin0.so", "notes.txt");
  const BuiltinPluginEntry builtin[] = {{"V_Network", "libV_Network.so", 0, 0, 0}, {nullptr, nullptr, 0, 0, 0}};
  g_BuiltinPlugins = nullptr;
  const std::string out = LoadRegistry(folder);
  auto* registry = static_cast<PluginRegistry*>(g_PluginRegistry);
  uint64_t count = 0;
  bool b = false, c = false;
  for (const PluginClassRecord* r = registry->classes; r != nullptr; r = r->next) {
    ++count;
    if (std::strcmp(r->entry.Name, "V_TestB") == 0) b = r->entry.Constructor == 0x1001;
    if (std::strcmp(r->entry.Name, "V_TestC") == 0) c = true;
  }
  EXPECT_EQ(count, 3u) << out;
  EXPECT_TRUE(b);
  EXPECT_TRUE(c);
  EXPECT_NE(out.find("plugin load: " + folder.root + "V_Objects/sub/second.SO: class V_TestA is already registered; this copy is refused\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("never"), std::string::npos) << out;
  EXPECT_EQ(out.find("notes"), std::string::npos) << out;

  // The executive gets the plug-in classes in front of the built-in ones.
  TScriptExec* exec = exec_test::NewQuietExec();
  const BinaryClassDesc own = {"V_Own", 0, 0, {}, nullptr};
  const BinaryClassDesc* engine[] = {&own, nullptr};
  LoadPlugins(exec, engine);
  EXPECT_NE(exec->FindBinaryClass("V_TestA"), nullptr);
  EXPECT_EQ(exec->FindBinaryClass("V_Own"), &own);

  // A file named like a linked-in plug-in is skipped, whatever it holds.
  PluginFolder second;
  second.Copy("plugin0.so", "libV_Network.so");
  g_BuiltinPlugins = builtin;
  std::string out2;
  {
    SetExeDir(second.root.c_str());
    g_PluginRegistry = nullptr;
    // The built-in entry has no Init: leave it out of the registration.
    static const BuiltinPluginEntry none[] = {{nullptr, "libV_Network.so", 0, 0, 0}};
    (void)none;
    out2 = exec_test::Capture(1, [&] {
      auto* r = static_cast<PluginRegistry*>(AllocSFill(sizeof(PluginRegistry), 0));
      r->classes = nullptr;
      r->cleanups = nullptr;
      r->OnFolderFile((second.root + "V_Objects/").c_str(), "libV_Network.so");
    });
  }
  EXPECT_EQ(out2, "plugin load: " + second.root + "V_Objects/libV_Network.so skipped: linked into this engine\n");
  g_BuiltinPlugins = nullptr;
  g_PluginRegistry = nullptr;
}

TEST(PluginLoader, TheGpuStampRefusals) {
  PluginFolder folder;
  folder.Copy("plugin2.so", "nostamp.so");
  folder.Copy("plugin3.so", "otherstamp.so");
  // Without an engine-side stamp the test is skipped: both register.
  std::string out = LoadRegistry(folder);
  EXPECT_EQ(out.find("REFUSED"), std::string::npos) << out;
  // With GL_GpuAbi in the global scope both are refused.
  void* engine = dlopen((std::string(ZAV_TEST_PLUGINS) + "/plugin4.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(engine, nullptr);
  out = LoadRegistry(folder);
  const std::string p = folder.root + "V_Objects/";
  EXPECT_NE(out.find("plugin load: " + p + "nostamp.so REFUSED: it defines V_GPU but has no GpuAbi stamp (built from an older tree); this engine GPU state layout is version 3, WinGPUState 4096, GLExecutor 512, GLCmdBuffer 256 bytes: rebuild the plugin from this engine tree\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Can't load " + p + "nostamp.so\n"), std::string::npos) << out;
  EXPECT_NE(out.find("plugin load: " + p + "otherstamp.so REFUSED: built against another GPU state layout (engine: version 3, WinGPUState 4096, GLExecutor 512, GLCmdBuffer 256 bytes; plugin: version 3, 4096, 512, 999): rebuild the plugin from this engine tree\n"), std::string::npos) << out;
  EXPECT_EQ(static_cast<PluginRegistry*>(g_PluginRegistry)->classes, nullptr);
  g_PluginRegistry = nullptr;
}

TEST(PluginLoader, APluginSeesTheThirtySevenEntries) {
  void* lib = dlopen((std::string(ZAV_TEST_PLUGINS) + "/plugin0.so").c_str(), RTLD_NOW);
  ASSERT_NE(lib, nullptr);
  auto* r = static_cast<PluginRegistry*>(AllocSFill(sizeof(PluginRegistry), 0));
  r->classes = nullptr;
  r->cleanups = nullptr;
  EXPECT_EQ(r->Register("direct", reinterpret_cast<uint64_t>(dlsym(lib, "Init")),
                        reinterpret_cast<uint64_t>(dlsym(lib, "GetConstructor")),
                        reinterpret_cast<uint64_t>(dlsym(lib, "Cleanup")), nullptr), 1u);
  auto seen = reinterpret_cast<uint64_t (*)()>(dlsym(lib, "TestApiEntries"));
  EXPECT_EQ(seen(), 371u);
  EXPECT_NE(r->cleanups, nullptr);
  r->RunCleanups();
}

}  // namespace
