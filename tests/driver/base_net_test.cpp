// The base net of protected calls under the real fault handler, installed
// as the driver installs it: an uncovered fault in called code on a worker
// thread is dropped, and the thread's view and what the call held are put
// back as the normal road leaves them; with the base net off the fault
// takes the crash path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "driver/driver.h"
#include "platform/cpu.h"
#include "tests/exec/exec_test_util.h"
#include "tests/exec/protected_modules.h"

using namespace zav;
using exec_test::ProtectedModules;

namespace {

uint64_t W(const void* p) { return reinterpret_cast<uint64_t>(p); }

alignas(16) char g_AltStack[kSignalAltStackBytes];

void InstallDriverHandlers() {
  static const bool installed = [] {
    DriverServicesReset();  // as the driver module's initialiser leaves them
    InstallSignalHandlers("base_net_test", g_AltStack);
    return true;
  }();
  ASSERT_TRUE(installed);
}

struct BaseNetOn {
  BaseNetOn() {
    BaseNetEnabled = 1;
    BaseNetDrops = 0;
  }
  ~BaseNetOn() { BaseNetEnabled = 0; }
};

volatile uintptr_t g_Zero = 0;

__attribute__((noinline)) void NullWrite() { *reinterpret_cast<volatile uint64_t*>(g_Zero) = 1; }

TScriptExec* g_Exec = nullptr;

// Runs as script code of the protected call: takes the executive semaphore
// for nested operations, moves the call stack, leaves the record of a try
// block whose frame has returned, and writes through null.
PLATFORM_REALIGN_STACK __attribute__((noinline)) void FaultHoldingTheThreadsWords() {
  ExecTableBlock* g = ExecThreadGlobals();
  (void)ExecSemEnter(g_Exec, true, false);
  g->ThrStackTop += kThrFrameBytes;
  (void)TryArmFrom(0, W(__builtin_frame_address(0)) - 0x10000, nullptr);
  NullWrite();
}

TEST(BaseNetUnderTheFaultHandler, ADropPutsTheThreadBackAndReleasesWhatTheCallHeld) {
  InstallDriverHandlers();
  ProtectedModules m;
  g_Exec = m.exec;
  exec_test::g_ProtectedNative = FaultHoldingTheThreadsWords;
  BaseNetOn net;
  exec_test::OnThread([&] {
    ExecTableBlock* g = ExecThreadGlobals();
    SetCurExec(m.exec);
    g->CurFuncTable = 0x1357;
    g->CurModuleFI = 0;
    g->TryDepth = 0;
    g->CurTryRecord = 0;
    const uint64_t height = g->ThrStackTop;
    const uint64_t nesting = g->DontSetSem;
    const uint64_t cached = m.exec->StackCacheCount;
    ThreadContext* before = platform_current_tc();
    // The call's private table will be this one, the free list's head.
    ExecFuncTable* table = AllocExecFuncTable(1);
    FreeExecFuncTable(table);
    uint64_t record[16] = {};
    record[0] = 0x5A;

    std::string err = exec_test::Capture(2, [&] {
      EXPECT_EQ(ExecProtectedCall(m.exec, m.native, nullptr, 0, record, 2, 1, 0), 0u);
    });
    EXPECT_NE(err.find("[TRY-STALE] popped 1 dead try frame(s)"), std::string::npos) << err;
    EXPECT_NE(err.find("RECOVER-TO depth=0 (base-net or none)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Caught-RECOVERED sig=11 (tid="), std::string::npos) << err;
    EXPECT_NE(err.find("ZAVSrc=second.zav FuncOff=0x50 FI=1 -> ZAV catch\n"), std::string::npos) << err;
    EXPECT_NE(err.find("BASE-NET drop #1 (uncovered fault caught; request dropped, DSM alive)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(BaseNetDrops, 1);
    EXPECT_EQ(record[0], 0x5Au);

    // The thread's view as the call found it.
    EXPECT_EQ(g->CurFuncTable, 0x1357u);
    EXPECT_EQ(g->CurExec, W(m.exec));
    EXPECT_EQ(g->CurModuleFI, 0u);
    EXPECT_EQ(g->ThrStackTop, height);
    EXPECT_EQ(g->DontSetSem, nesting);
    EXPECT_EQ(g->TryDepth, 0u);
    EXPECT_EQ(g->CurTryRecord, 0u);
    EXPECT_EQ(g->FrameStart, 0u);
    EXPECT_EQ(g->FrameEnd, 0u);
    EXPECT_EQ(platform_current_tc(), before);
    EXPECT_EQ(g->FaultInHandler, 0u);
    EXPECT_EQ(g->FaultSignal, 0);
    EXPECT_EQ(g->LastCrashSignal, PLATFORM_SIGNAL_SEGV);
    // The executive semaphore that the callee held is free.
    EXPECT_EQ(g->ExecSemHeld, 0u);
    EXPECT_EQ(exec_test::SemRecord(m.exec->Semaphore).iSignaled, 0);
    EXPECT_EQ(exec_test::SemRecord(m.exec->Semaphore).OwnerTid, 0u);

    // What the call held went back: the stack block to the cache, the
    // module data block to the executive's list, the private table with
    // its context and external-location block to the free list.
    EXPECT_EQ(m.exec->StackCacheCount, cached + 1);
    EXPECT_NE(m.exec->ModuleDataFree, 0u);
    EXPECT_EQ(g_ExecState.FuncTableFree, W(table));
    EXPECT_EQ(table->RunContext, 0u);
    EXPECT_EQ(table->ExtLocData, 0u);

    // The thread goes on: a second drop, then a call that completes.
    err = exec_test::Capture(2, [&] {
      EXPECT_EQ(ExecProtectedCall(m.exec, m.fault, nullptr, 0, record, 2, 0, 0), 0u);
    });
    EXPECT_NE(err.find("BASE-NET drop #2 "), std::string::npos) << err;
    EXPECT_EQ(err.find("[TRY-STALE]"), std::string::npos) << err;
    EXPECT_EQ(ExecProtectedCall(m.exec, m.ret42, nullptr, 0, record, 2, 0, 0), 1u);
    EXPECT_EQ(record[0], 42u);
    EXPECT_EQ(g->CurFuncTable, 0x1357u);
    g->CurFuncTable = 0;
    SetCurExec(nullptr);
  });
  EXPECT_EQ(BaseNetDrops, 2);
  exec_test::g_ProtectedNative = nullptr;
}

TEST(BaseNetUnderTheFaultHandler, WithTheBaseNetOffTheFaultTakesTheCrashPath) {
  const std::string dir = std::filesystem::temp_directory_path() / ("zav_base_net_" + std::to_string(getuid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("ZAV_STATE_ROOT", dir.c_str(), 1);
        (void)chdir(dir.c_str());
        InstallDriverHandlers();
        ProtectedModules m;
        BaseNetEnabled = 0;
        exec_test::OnThread([&] {
          uint64_t record[2] = {};
          (void)ExecProtectedCall(m.exec, m.fault, nullptr, 0, record, 2, 0, 0);
        });
        _exit(1);
      },
      ::testing::ExitedWithCode(70), "Caught SIGSEGV \\(11\\)(.|\n)*seg handler _exit\\(70\\)");
  std::filesystem::remove_all(dir);
}

}  // namespace
